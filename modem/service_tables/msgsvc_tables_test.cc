// Loads libmsgsvc_tables.so with dlopen, as a modem client does, and checks
// the catalogue it hands out against the figures the tables must carry.
#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modem/service_tables/idl_records.h"
#include "modem/service_tables/idl_stub/idl.h"

namespace {

using Accessor = const IdlServiceObject* (*)(int32_t, int32_t, int32_t);

// Exported names of the three shared tables that service tables list after themselves.
constexpr char kCommon[] = "common_ovra_idl_type_table_object_v01";
constexpr char kVoiceCommon[] =
    "voice_service_common_ovra_idl_type_table_object_v02";
constexpr char kDataCommon[] = "data_common_ovra_idl_type_table_object_v01";

// One service: its name parts, the triple its accessor accepts, and the figures its object and
// type table must hold.
struct CatalogueRow {
  const char* prefix;
  int version;
  int32_t accepts[3];  // major, minor, format
  // Fields stored in the object, which need not equal the accepted triple. For example, svs
  // accepts minor 1 but stores 0, and wds accepts format 6 but stores 5.
  uint32_t format, major, minor, service_id, max_length;
  // Row counts per direction, then the counts of types and messages in the service's own type
  // table.
  uint16_t requests, responses, indications, types, messages;
  const char* extra;  // extra referenced table, or null
};

// The catalogue, in accessor order.
const CatalogueRow kCatalogue[] = {
    {"voice",
     2,
     {2, 37, 6},
     6,
     2,
     37,
     9,
     9093,
     40,
     40,
     24,
     64,
     100,
     kVoiceCommon},
    {"wds", 1, {1, 41, 6}, 5, 1, 41, 1, 13531, 85, 85, 11, 55, 177, nullptr},
    {"wda", 1, {1, 13, 6}, 6, 1, 13, 26, 8204, 15, 15, 0, 1, 26, kDataCommon},
    {"wms", 1, {1, 20, 6}, 6, 1, 20, 5, 8204, 49, 49, 12, 30, 106, nullptr},
    {"dms", 1, {1, 31, 6}, 6, 1, 31, 2, 8204, 53, 53, 1, 24, 103, nullptr},
    {"nas", 1, {1, 90, 6}, 6, 1, 90, 3, 36643, 83, 83, 25, 144, 187, nullptr},
    {"uim", 1, {1, 37, 6}, 6, 1, 37, 11, 8204, 42, 42, 19, 46, 99, nullptr},
    {"cat", 2, {2, 23, 6}, 5, 2, 23, 10, 65535, 19, 19, 4, 107, 38, nullptr},
    {"pbm", 1, {1, 14, 5}, 5, 1, 14, 12, 58343, 24, 24, 12, 58, 60, nullptr},
    {"svs", 1, {1, 1, 2}, 2, 1, 0, 227, 7, 1, 1, 0, 0, 2, nullptr},
    {"sar", 1, {1, 3, 6}, 5, 1, 3, 17, 8204, 5, 5, 0, 0, 6, nullptr},
    {"ctl", 1, {1, 11, 6}, 6, 1, 11, 0, 2821, 16, 16, 5, 7, 37, nullptr},
    {"ims_ovra", 1, {1, 1, 2}, 2, 1, 0, 19, 370, 4, 4, 1, 5, 9, nullptr},
    {"tethra", 1, {1, 6, 6}, 5, 1, 6, 30, 8204, 37, 37, 3, 10, 73, nullptr},
    {"csvt", 1, {1, 6, 6}, 6, 1, 6, 29, 8204, 17, 17, 7, 4, 37, nullptr},
    {"imsvt", 1, {1, 2, 5}, 5, 1, 2, 32, 651, 17, 17, 15, 12, 33, nullptr},
    {"imsp", 1, {1, 1, 5}, 4, 1, 0, 31, 4107, 11, 11, 10, 9, 32, nullptr},
    {"cxm", 1, {1, 0, 2}, 2, 1, 0, 1, 88, 6, 6, 3, 7, 12, nullptr},
    {"imss", 1, {1, 15, 6}, 6, 1, 15, 18, 8204, 30, 30, 12, 3, 68, nullptr},
    {"rfrpe", 1, {1, 0, 5}, 5, 1, 0, 41, 146, 3, 3, 0, 0, 6, nullptr},
    {"imsa", 1, {1, 5, 6}, 6, 1, 5, 33, 8204, 5, 5, 2, 0, 8, nullptr},
    {"imsrtp", 1, {1, 16, 6}, 5, 1, 16, 40, 1755, 30, 30, 17, 21, 77, nullptr},
    {"imsdcm", 1, {1, 3, 6}, 5, 1, 3, 770, 127, 7, 7, 4, 3, 18, nullptr},
    {"dsd", 1, {1, 11, 6}, 6, 1, 11, 42, 5385, 23, 23, 2, 6, 48, nullptr},
    {"dpm", 1, {1, 0, 6}, 6, 1, 0, 47, 3148, 2, 2, 0, 5, 4, kDataCommon},
    {"pdc", 1, {1, 5, 6}, 6, 1, 5, 36, 32913, 14, 14, 11, 3, 35, nullptr},
};

// Builds names such as voice_get_service_object_internal_v02. The version follows a literal 0, so
// the name reads v0N only for a single-digit version.
std::string AccessorName(const CatalogueRow& row) {
  return std::string(row.prefix) + "_get_service_object_internal_v0" +
         std::to_string(row.version);
}

std::string ObjectName(const CatalogueRow& row) {
  return std::string(row.prefix) + "_ovra_idl_service_object_v0" +
         std::to_string(row.version);
}

// The library, loaded once for the whole test program.
class Tables {
 public:
  // Function-local static: the library is opened on first use and stays open for the rest of the
  // program.
  static Tables& Get() {
    static Tables tables;
    return tables;
  }

  bool loaded() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }

  void* Symbol(const std::string& name) const {
    return dlsym(handle_, name.c_str());
  }
  Accessor AccessorOf(const CatalogueRow& row) const {
    return reinterpret_cast<Accessor>(Symbol(AccessorName(row)));
  }
  const IdlServiceObject* ObjectOf(const CatalogueRow& row) const {
    return static_cast<const IdlServiceObject*>(Symbol(ObjectName(row)));
  }
  const IdlTypeTableObject* SharedTable(const char* name) const {
    return static_cast<const IdlTypeTableObject*>(Symbol(name));
  }

 private:
  Tables() {
    handle_ = dlopen(MSGSVC_TABLES_PATH, RTLD_NOW | RTLD_LOCAL);
    // dlerror is read right away, because a later dl call would replace its message.
    if (handle_ == nullptr) error_ = dlerror();
  }
  void* handle_ = nullptr;
  std::string error_;
};

class TablesTest : public ::testing::Test {
 protected:
  // Every TEST_F stops at once if the library failed to load, printing the saved dlerror text.
  void SetUp() override { ASSERT_TRUE(tables().loaded()) << tables().error(); }
  static Tables& tables() { return Tables::Get(); }

  // Every service's object, in catalogue order.
  static std::vector<const IdlServiceObject*> Objects() {
    // An entry is null for any object name the library does not export; callers assert before
    // using it.
    std::vector<const IdlServiceObject*> objects;
    for (const CatalogueRow& row : kCatalogue) {
      objects.push_back(tables().ObjectOf(row));
    }
    return objects;
  }
  // Linear search by prefix; returns null for an unknown prefix or a missing symbol.
  static const IdlServiceObject* Service(const char* prefix) {
    for (const CatalogueRow& row : kCatalogue) {
      if (std::strcmp(row.prefix, prefix) == 0) return tables().ObjectOf(row);
    }
    return nullptr;
  }
};

// One direction's records: a label for messages, the array, and its count.
struct Rows {
  const char* direction;
  const ServiceMessageEntry* rows;
  uint16_t count;
};

// The order is requests, responses, indications, and VoiceRows indexes the vector by that
// position. A service without indications gives a null array with count 0, which the loops skip.
std::vector<Rows> AllRows(const IdlServiceObject* s) {
  return {{"requests", s->requests, s->request_count},
          {"responses", s->responses, s->response_count},
          {"indications", s->indications, s->indication_count}};
}

TEST_F(TablesTest, EveryServiceMatchesItsCatalogueRow) {
  const IdlTypeTableObject* common = tables().SharedTable(kCommon);
  ASSERT_NE(common, nullptr);
  for (const CatalogueRow& row : kCatalogue) {
    SCOPED_TRACE(row.prefix);
    Accessor accessor = tables().AccessorOf(row);
    const IdlServiceObject* object = tables().ObjectOf(row);
    ASSERT_NE(accessor, nullptr);
    ASSERT_NE(object, nullptr);
    // The accessor must return the exported object itself, not some other copy.
    EXPECT_EQ(accessor(row.accepts[0], row.accepts[1], row.accepts[2]), object);
    EXPECT_EQ(object->format, row.format);
    EXPECT_EQ(object->major_version, row.major);
    EXPECT_EQ(object->minor_version, row.minor);
    EXPECT_EQ(object->service_id, row.service_id);
    EXPECT_EQ(object->max_message_length, row.max_length);
    EXPECT_EQ(object->request_count, row.requests);
    EXPECT_EQ(object->response_count, row.responses);
    EXPECT_EQ(object->indication_count, row.indications);
    EXPECT_EQ(object->zero, 0);
    EXPECT_NE(object->requests, nullptr);
    EXPECT_NE(object->responses, nullptr);
    // Indications are null exactly when the row has none.
    EXPECT_EQ(object->indications == nullptr, row.indications == 0);
    for (const void* records :
         {static_cast<const void*>(object->requests),
          static_cast<const void*>(object->responses),
          static_cast<const void*>(object->indications)}) {
      // Record arrays must be 4-byte aligned; a null pointer also passes, since 0 is a multiple of
      // 4.
      EXPECT_EQ(reinterpret_cast<uintptr_t>(records) % 4, 0u);
    }
    EXPECT_EQ(object->unused, nullptr);

    const IdlTypeTableObject* table = object->type_table;
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->type_count, row.types);
    EXPECT_EQ(table->message_count, row.messages);
    EXPECT_EQ(table->version, 1);
    EXPECT_THAT(table->reserved, ::testing::ElementsAre(0, 0, 0));
    EXPECT_EQ(table->types == nullptr, row.types == 0);
    EXPECT_EQ(table->messages == nullptr, row.messages == 0);
    EXPECT_EQ(table->unused, nullptr);
    ASSERT_NE(table->referenced_tables, nullptr);
    // Each list starts with the table itself, then the common table, then at most one extra table,
    // then the null that idl_referenced_table stops at.
    EXPECT_EQ(table->referenced_tables[0], table);
    EXPECT_EQ(table->referenced_tables[1], common);
    if (row.extra != nullptr) {
      const IdlTypeTableObject* extra = tables().SharedTable(row.extra);
      ASSERT_NE(extra, nullptr);
      EXPECT_EQ(table->referenced_tables[2], extra);
      EXPECT_EQ(table->referenced_tables[3], nullptr);
    } else {
      EXPECT_EQ(table->referenced_tables[2], nullptr);
    }
  }
}

// Six variants per service, each moving one of major, minor or format by one, plus all zeros; none
// may return an object.
TEST_F(TablesTest, AccessorsRefuseEveryTripleOneOff) {
  for (const CatalogueRow& row : kCatalogue) {
    SCOPED_TRACE(row.prefix);
    Accessor accessor = tables().AccessorOf(row);
    ASSERT_NE(accessor, nullptr);
    for (int position = 0; position < 3; ++position) {
      for (int delta : {-1, +1}) {
        int32_t triple[3] = {row.accepts[0], row.accepts[1], row.accepts[2]};
        triple[position] += delta;
        EXPECT_EQ(accessor(triple[0], triple[1], triple[2]), nullptr)
            << triple[0] << ", " << triple[1] << ", " << triple[2];
      }
    }
    EXPECT_EQ(accessor(0, 0, 0), nullptr);
  }
}

// Sums over every service table plus the three shared tables.
TEST_F(TablesTest, TotalsOverAllTables) {
  unsigned types = 0, messages = 0;
  for (const IdlServiceObject* s : Objects()) {
    ASSERT_NE(s, nullptr);
    types += s->type_table->type_count;
    messages += s->type_table->message_count;
  }
  for (const char* name : {kCommon, kVoiceCommon, kDataCommon}) {
    const IdlTypeTableObject* t = tables().SharedTable(name);
    ASSERT_NE(t, nullptr) << name;
    types += t->type_count;
    messages += t->message_count;
  }
  EXPECT_EQ(types, 626u);
  EXPECT_EQ(messages, 1405u);
}

// Identifiers rise strictly within each direction, and requests and responses pair up by position:
// row i of both carries the same id.
TEST_F(TablesTest, IdentifiersAscendAndRequestsMatchResponses) {
  for (const CatalogueRow& row : kCatalogue) {
    SCOPED_TRACE(row.prefix);
    const IdlServiceObject* s = tables().ObjectOf(row);
    ASSERT_NE(s, nullptr);
    for (const Rows& rows : AllRows(s)) {
      for (int i = 1; i < rows.count; ++i) {
        EXPECT_LT(rows.rows[i - 1].message_id, rows.rows[i].message_id)
            << rows.direction << " row " << i;
      }
    }
    ASSERT_EQ(s->request_count, s->response_count);
    for (int i = 0; i < s->request_count; ++i) {
      EXPECT_EQ(s->requests[i].message_id, s->responses[i].message_id)
          << "row " << i;
    }
  }
}

// The object's largest length must equal the largest row length across all three directions, not
// merely exceed it.
TEST_F(TablesTest, LargestLengthIsTheLongestRow) {
  for (const CatalogueRow& row : kCatalogue) {
    SCOPED_TRACE(row.prefix);
    const IdlServiceObject* s = tables().ObjectOf(row);
    ASSERT_NE(s, nullptr);
    uint32_t longest = 0;
    for (const Rows& rows : AllRows(s)) {
      for (int i = 0; i < rows.count; ++i) {
        longest = std::max<uint32_t>(longest, rows.rows[i].max_length);
      }
    }
    EXPECT_EQ(longest, s->max_message_length);
  }
}

// Every row names an existing message, and that message's description
// encodes to at most the row's length (lengths stop at the 16-bit limit);
// every entry's size is the size its description lays out.
TEST_F(TablesTest, RowsAndEntriesAgreeWithTheirDescriptions) {
  for (const CatalogueRow& row : kCatalogue) {
    SCOPED_TRACE(row.prefix);
    const IdlServiceObject* s = tables().ObjectOf(row);
    ASSERT_NE(s, nullptr);
    const IdlTypeTableObject* table = s->type_table;
    for (const Rows& rows : AllRows(s)) {
      for (int i = 0; i < rows.count; ++i) {
        const ServiceMessageEntry& r = rows.rows[i];
        IdlLayout layout{};
        // References resolve from the service's own table, so table-1 references reach the common
        // table through its list.
        ASSERT_EQ(idl_message_layout(table, r.reference, &layout), 0)
            << rows.direction << " row " << i << " reference " << r.reference;
        // For example, common message 1 encodes to 8204, which is the length its response rows
        // must carry.
        EXPECT_EQ(std::min<uint32_t>(layout.max_encoded_length, 0xFFFF),
                  r.max_length)
            << rows.direction << " row " << i;
      }
    }
    for (uint16_t i = 0; i < table->type_count; ++i) {
      IdlLayout layout{};
      ASSERT_EQ(idl_type_layout(table, i, &layout), 0) << "type " << i;
      // Every type's stored size must match what its description lays out.
      EXPECT_EQ(layout.size, table->types[i].size) << "type " << i;
    }
    for (uint16_t i = 0; i < table->message_count; ++i) {
      IdlLayout layout{};
      // idl_message_layout returns -ENOENT for unused indices, so they are skipped instead of
      // failing the assert.
      if (table->messages[i].size == 0) continue;  // unused index
      ASSERT_EQ(idl_message_layout(table, i, &layout), 0) << "message " << i;
      EXPECT_EQ(layout.size, table->messages[i].size) << "message " << i;
    }
  }
}

// Rows whose reference selects referenced table 1, the common table, must be exactly these four in
// each of the fourteen services, and no other service may have any.
TEST_F(TablesTest, FourteenServicesCarryTheCommonMessages) {
  const std::set<std::string> expected = {
      "voice", "wds", "wda",    "wms",  "dms",  "nas",  "uim",
      "cat",   "sar", "tethra", "csvt", "imss", "imsa", "pdc"};
  struct Common {
    bool request;
    uint16_t id, reference, length;
  };
  // The lengths follow from the common descriptions. Message 0 has none and encodes to 0, and
  // message 2 is a u16, 2 + 3 = 5. Message 3 lays out type<0> (4 + 3), opt u64 (8 + 3) and opt
  // u8[..93] (1 + 93 + 3), 115 in all.
  const Common common[] = {{true, 0x1E, 0x1000, 0},
                           {false, 0x1E, 0x1001, 8204},
                           {true, 0x1F, 0x1002, 5},
                           {false, 0x1F, 0x1003, 115}};
  std::set<std::string> users;
  for (const CatalogueRow& row : kCatalogue) {
    SCOPED_TRACE(row.prefix);
    const IdlServiceObject* s = tables().ObjectOf(row);
    ASSERT_NE(s, nullptr);
    std::vector<std::string> common_rows;
    for (const Rows& rows : AllRows(s)) {
      for (int i = 0; i < rows.count; ++i) {
        const ServiceMessageEntry& r = rows.rows[i];
        if (IDL_REFERENCE_TABLE(r.reference) == 1) {
          // Rows are flattened to strings so that the comparison ignores their order and prints
          // readable mismatches.
          common_rows.push_back(std::string(rows.direction) + " " +
                                std::to_string(r.message_id) + " " +
                                std::to_string(r.reference) + " " +
                                std::to_string(r.max_length));
        }
      }
    }
    // A service with no common rows is not a user and gets no further check.
    if (common_rows.empty()) continue;
    users.insert(row.prefix);
    std::vector<std::string> want;
    for (const Common& c : common) {
      want.push_back(std::string(c.request ? "requests" : "responses") + " " +
                     std::to_string(c.id) + " " + std::to_string(c.reference) +
                     " " + std::to_string(c.length));
    }
    EXPECT_THAT(common_rows, ::testing::UnorderedElementsAreArray(want));
  }
  // The set of users must match exactly, which catches both missing and extra services.
  EXPECT_EQ(users, expected);
}

// Linear search by id; returns null when absent.
const ServiceMessageEntry* FindRow(const ServiceMessageEntry* rows,
                                   uint16_t count, uint16_t id) {
  for (uint16_t i = 0; i < count; ++i) {
    if (rows[i].message_id == id) return &rows[i];
  }
  return nullptr;
}

TEST_F(TablesTest, VoiceRows) {
  const IdlServiceObject* voice = Service("voice");
  ASSERT_NE(voice, nullptr);
  const struct {
    int direction;  // 0 requests, 1 responses, 2 indications
    uint16_t id, reference, length;
  } quoted[] = {
      {0, 0x0003, 0x0000, 68},   {0, 0x001E, 0x1000, 0},
      {0, 0x001F, 0x1002, 5},    {0, 0x0020, 0x0002, 2094},
      {1, 0x0003, 0x0001, 7},    {1, 0x001E, 0x1001, 8204},
      {1, 0x0020, 0x0003, 212},  {2, 0x0025, 0x000A, 5},
      {2, 0x0026, 0x000B, 1101},
  };
  // Rows are looked up by id, not by position.
  std::vector<Rows> all = AllRows(voice);
  for (const auto& q : quoted) {
    SCOPED_TRACE(std::string(all[q.direction].direction) + " " +
                 std::to_string(q.id));
    const ServiceMessageEntry* r =
        FindRow(all[q.direction].rows, all[q.direction].count, q.id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->reference, q.reference);
    EXPECT_EQ(r->max_length, q.length);
  }
  // The service's largest length comes from an indication.
  const ServiceMessageEntry* longest = nullptr;
  for (const Rows& rows : all) {
    for (int i = 0; i < rows.count; ++i) {
      // Any row of length 9093, voice's largest, counts; the last one found is kept.
      if (rows.rows[i].max_length == 9093) longest = &rows.rows[i];
    }
  }
  ASSERT_NE(longest, nullptr);
  // Pointer range check: the row must lie inside the indications array.
  EXPECT_GE(longest, voice->indications);
  EXPECT_LT(longest, voice->indications + voice->indication_count);

  EXPECT_EQ(voice->type_table->messages[0].size, 34u);
  EXPECT_EQ(voice->type_table->types[0].size, 140u);
}

TEST_F(TablesTest, SharedTables) {
  const struct {
    const char* name;
    uint16_t types, messages;
  } shared[] = {{kCommon, 1, 4}, {kVoiceCommon, 0, 0}, {kDataCommon, 1, 0}};
  for (const auto& s : shared) {
    SCOPED_TRACE(s.name);
    const IdlTypeTableObject* t = tables().SharedTable(s.name);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->type_count, s.types);
    EXPECT_EQ(t->message_count, s.messages);
    EXPECT_EQ(t->version, 1);
    EXPECT_EQ(t->types == nullptr, s.types == 0);
    EXPECT_EQ(t->messages == nullptr, s.messages == 0);
    EXPECT_EQ(t->referenced_tables[0], t);
    EXPECT_EQ(t->referenced_tables[1], nullptr);
    EXPECT_EQ(t->unused, nullptr);
  }
  const IdlTypeTableObject* common = tables().SharedTable(kCommon);
  ASSERT_NE(common, nullptr);
  // Sizes of common messages 0 to 3: 1 for the message without fields, then 8208, 2 and 128 as
  // laid out from their descriptions.
  const uint32_t sizes[] = {1, 8208, 2, 128};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(common->messages[i].size, sizes[i]) << "message " << i;
  }
  EXPECT_EQ(common->messages[0].description, nullptr);
}

TEST_F(TablesTest, LargestStructureIsOneCatMessage) {
  uint32_t largest = 0;
  std::vector<std::string> holders;
  // Tracks the maximum size and every entry that holds it: a new maximum clears the list, and an
  // equal size appends to it.
  auto consider = [&](const std::string& where, const TypeTableEntry* entries,
                      uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) {
      if (entries[i].size > largest) {
        largest = entries[i].size;
        holders.clear();
      }
      if (entries[i].size == largest) {
        holders.push_back(where + " " + std::to_string(i));
      }
    }
  };
  for (const CatalogueRow& row : kCatalogue) {
    const IdlTypeTableObject* t = tables().ObjectOf(row)->type_table;
    consider(std::string(row.prefix) + " type", t->types, t->type_count);
    consider(std::string(row.prefix) + " message", t->messages,
             t->message_count);
  }
  for (const char* name : {kCommon, kVoiceCommon, kDataCommon}) {
    const IdlTypeTableObject* t = tables().SharedTable(name);
    consider(std::string(name) + " type", t->types, t->type_count);
    consider(std::string(name) + " message", t->messages, t->message_count);
  }
  // A single cat message must be the largest of all types and messages, with no tie.
  EXPECT_EQ(largest, 111800u);
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_THAT(holders[0], ::testing::StartsWith("cat message "));
}

// Reads the records as raw words at their fixed offsets.
uint32_t Word(const void* base, size_t offset) {
  uint32_t value;
  // memcpy avoids an unaligned or type-punned read.
  std::memcpy(&value, static_cast<const uint8_t*>(base) + offset, 4);
  return value;
}
// Reads a 4-byte word as an address, so these offsets hold only where pointers are 32 bits, as the
// library's ELF class check requires.
const uint8_t* Pointer(const void* base, size_t offset) {
  return reinterpret_cast<const uint8_t*>(
      static_cast<uintptr_t>(Word(base, offset)));
}
std::vector<uint8_t> Bytes(const void* base, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(base);
  return std::vector<uint8_t>(p, p + size);
}

TEST_F(TablesTest, GoldenBytesOfTheVoiceObject) {
  const IdlServiceObject* voice = Service("voice");
  ASSERT_NE(voice, nullptr);
  // Little-endian words: format 6, major version 2, service id 9 and largest length 0x2385 = 9093.
  // Then come the 16-bit counts 40, 40 and 24 and a zero half-word.
  EXPECT_THAT(Bytes(voice, 24),
              ::testing::ElementsAre(6, 0, 0, 0, 2, 0, 0, 0, 9, 0, 0, 0,  //
                                     0x85, 0x23, 0, 0,                    //
                                     40, 0, 40, 0, 24, 0, 0, 0));
  // The minor version, 37, sits after the four pointers at 24, 28, 32 and 36; the word at 44 is
  // the unused pointer.
  EXPECT_EQ(Word(voice, 40), 37u);
  EXPECT_EQ(Word(voice, 44), 0u);
  // First rows of requests, responses and indications: id, reference, length.
  EXPECT_THAT(Bytes(Pointer(voice, 24), 12),
              ::testing::ElementsAre(0x03, 0, 0x00, 0x00, 68, 0,  //
                                     0x1E, 0, 0x00, 0x10, 0, 0));
  EXPECT_THAT(Bytes(Pointer(voice, 28), 6),
              ::testing::ElementsAre(0x03, 0, 0x01, 0x00, 7, 0));
  // Each row is 6 bytes: id, reference and length, 16 bits each. The second indication's length
  // bytes, 0x4D 0x04, read as 1101, the value quoted in VoiceRows.
  EXPECT_THAT(Bytes(Pointer(voice, 32), 12),
              ::testing::ElementsAre(0x25, 0, 0x0A, 0, 5, 0,  //
                                     0x26, 0, 0x0B, 0, 0x4D, 0x04));
  // Its type table: 64 types, 100 messages, version 1, list starting with
  // the table itself.
  const uint8_t* table = Pointer(voice, 36);
  EXPECT_THAT(Bytes(table, 8),
              ::testing::ElementsAre(64, 0, 100, 0, 1, 0, 0, 0));
  // The first entry of the list at offset 16 points back at the table, and the word at 20 is its
  // unused field.
  EXPECT_EQ(Pointer(Pointer(table, 16), 0), table);
  EXPECT_EQ(Word(table, 20), 0u);
  // Entries start with a 32-bit size: type 0 is 140 bytes and message 0 is 34.
  EXPECT_EQ(Word(Pointer(table, 8), 0), 140u);  // type 0
  EXPECT_EQ(Word(Pointer(table, 12), 0), 34u);  // message 0
}

TEST_F(TablesTest, GoldenBytesOfTheCommonTable) {
  const IdlTypeTableObject* common = tables().SharedTable(kCommon);
  ASSERT_NE(common, nullptr);
  // 1 type and 4 messages, then version 1 and three zero reserved bytes.
  EXPECT_THAT(Bytes(common, 8), ::testing::ElementsAre(1, 0, 4, 0, 1, 0, 0, 0));
  // Each entry is 8 bytes, a size word followed by a description pointer.
  const uint8_t* types = Pointer(common, 8);
  EXPECT_EQ(Word(types, 0), 8u);
  EXPECT_THAT(Bytes(Pointer(types, 4), 3),
              ::testing::ElementsAre(2, 0x0A, 0x0A));  // e16, e16
  const uint8_t* messages = Pointer(common, 12);
  // Message 0 has size 1 and a null description: the message without fields.
  EXPECT_THAT(Bytes(messages, 8),
              ::testing::ElementsAre(1, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(Word(messages, 8), 8208u);
  // type<0>, opt u8[..8192]
  EXPECT_THAT(Bytes(Pointer(messages, 12), 9),
              ::testing::ElementsAre(2, 0x0D, 0x01, 0x00, 0x00, 0x51, 0x10,
                                     0x00, 0x20));
  EXPECT_EQ(Word(messages, 16), 2u);
  EXPECT_THAT(Bytes(Pointer(messages, 20), 3),
              ::testing::ElementsAre(1, 0x02, 0x01));  // u16
  EXPECT_EQ(Word(messages, 24), 128u);
  // type<0>, opt u64, opt u8[..93]
  EXPECT_THAT(Bytes(Pointer(messages, 28), 11),
              ::testing::ElementsAre(3, 0x0D, 0x01, 0x00, 0x00, 0x14, 0x10,
                                     0x51, 0x11, 0x5D, 0x00));
  EXPECT_EQ(Pointer(Pointer(common, 16), 0),
            reinterpret_cast<const uint8_t*>(common));
  // The list ends right after the table itself.
  EXPECT_EQ(Word(Pointer(common, 16), 4), 0u);
}

// The shared object file itself, read as ELF.
struct ElfFile {
  std::vector<uint8_t> data;
  Elf32_Ehdr header{};
  std::map<std::string, Elf32_Sym> defined;  // global dynamic symbols
  std::vector<std::string> needed;
  std::vector<Elf32_Dyn> dynamic;
};

bool ReadElf(const char* path, ElfFile* elf) {
  // Reads the whole file; a missing file gives empty data and fails the size check below.
  std::ifstream in(path, std::ios::binary);
  elf->data.assign(std::istreambuf_iterator<char>(in),
                   std::istreambuf_iterator<char>());
  if (elf->data.size() < sizeof(Elf32_Ehdr)) return false;
  std::memcpy(&elf->header, elf->data.data(), sizeof(Elf32_Ehdr));
  if (std::memcmp(elf->header.e_ident, ELFMAG, SELFMAG) != 0) return false;
  // A 64-bit file counts as read but is left unparsed, so the class expectation in the caller
  // fails with a clear message instead of the 32-bit structures being misread.
  if (elf->header.e_ident[EI_CLASS] != ELFCLASS32) return true;
  std::vector<Elf32_Shdr> sections(elf->header.e_shnum);
  std::memcpy(sections.data(), elf->data.data() + elf->header.e_shoff,
              sections.size() * sizeof(Elf32_Shdr));
  for (const Elf32_Shdr& s : sections) {
    // Each section's sh_link is taken as its string table. For the dynamic symbol and dynamic
    // sections that is the dynamic string table; other sections never use the pointer.
    const char* strings = reinterpret_cast<const char*>(
        elf->data.data() + sections[s.sh_link].sh_offset);
    if (s.sh_type == SHT_DYNSYM) {
      for (size_t off = 0; off + sizeof(Elf32_Sym) <= s.sh_size;
           off += sizeof(Elf32_Sym)) {
        Elf32_Sym sym;
        std::memcpy(&sym, elf->data.data() + s.sh_offset + off, sizeof(sym));
        // Keeps only symbols the file defines and exports, dropping undefined imports and locals.
        if (sym.st_shndx != SHN_UNDEF &&
            ELF32_ST_BIND(sym.st_info) != STB_LOCAL) {
          elf->defined[strings + sym.st_name] = sym;
        }
      }
    } else if (s.sh_type == SHT_DYNAMIC) {
      for (size_t off = 0; off + sizeof(Elf32_Dyn) <= s.sh_size;
           off += sizeof(Elf32_Dyn)) {
        Elf32_Dyn dyn;
        std::memcpy(&dyn, elf->data.data() + s.sh_offset + off, sizeof(dyn));
        // The dynamic array ends at DT_NULL; any entries after it are not read.
        if (dyn.d_tag == DT_NULL) break;
        elf->dynamic.push_back(dyn);
        if (dyn.d_tag == DT_NEEDED) {
          elf->needed.push_back(strings + dyn.d_un.d_val);
        }
      }
    }
  }
  return true;
}

TEST(LibraryFile, Is32BitArmPositionIndependentAndNeedsLibidl) {
  ElfFile elf;
  ASSERT_TRUE(ReadElf(MSGSVC_TABLES_PATH, &elf));
  EXPECT_EQ(elf.header.e_ident[EI_CLASS], ELFCLASS32);
  EXPECT_EQ(elf.header.e_ident[EI_DATA], ELFDATA2LSB);
  EXPECT_EQ(elf.header.e_machine, EM_ARM);
  EXPECT_EQ(elf.header.e_type, ET_DYN);
  EXPECT_THAT(elf.needed, ::testing::Contains("libidl.so"));
  // DT_SYMBOLIC would bind the library's references to its own definitions first, which would
  // break what interposition_test checks. Text relocations would need writable code at load.
  for (const Elf32_Dyn& dyn : elf.dynamic) {
    EXPECT_NE(dyn.d_tag, DT_TEXTREL) << "text relocations";
    EXPECT_NE(dyn.d_tag, DT_SYMBOLIC) << "references bound inside";
    if (dyn.d_tag == DT_FLAGS) {
      EXPECT_EQ(dyn.d_un.d_val & (DF_TEXTREL | DF_SYMBOLIC), 0u);
    }
  }
}

TEST(LibraryFile, ExportsExactlyTheCatalogueNames) {
  ElfFile elf;
  ASSERT_TRUE(ReadElf(MSGSVC_TABLES_PATH, &elf));
  std::map<std::string, std::pair<int, uint32_t>> expected;  // type, size
  for (const CatalogueRow& row : kCatalogue) {
    // Function sizes are not compared; each object must be 48 bytes and each shared table 24.
    expected[AccessorName(row)] = {STT_FUNC, 0};
    expected[ObjectName(row)] = {STT_OBJECT, 48};
  }
  for (const char* name : {kCommon, kVoiceCommon, kDataCommon}) {
    expected[name] = {STT_OBJECT, 24};
  }
  std::vector<std::string> exported, wanted;
  for (const auto& [name, sym] : elf.defined) exported.push_back(name);
  for (const auto& [name, kind] : expected) wanted.push_back(name);
  // Both name lists come from std::map keys, so they are sorted and compare as sets: any extra or
  // missing export fails.
  EXPECT_EQ(exported, wanted);
  for (const auto& [name, kind] : expected) {
    auto it = elf.defined.find(name);
    // A missing name is already reported by the list comparison.
    if (it == elf.defined.end()) continue;
    EXPECT_EQ(ELF32_ST_TYPE(it->second.st_info), kind.first) << name;
    EXPECT_EQ(ELF32_ST_BIND(it->second.st_info), STB_GLOBAL) << name;
    if (kind.first == STT_OBJECT) {
      EXPECT_EQ(it->second.st_size, kind.second) << name;
    }
  }
}

}  // namespace
