// This program defines every service object and shared table itself (and
// exports them, -rdynamic). The library reaches its objects through their
// exported names, so once loaded its accessors hand out these definitions and
// its tables list these shared tables: the first definition in the process.
#include <dlfcn.h>

#include <string>

#include "gtest/gtest.h"
#include "modem/service_tables/idl_records.h"

// prefix, version, accepted major, minor, format
#define MSGSVC_TEST_SERVICES(X) \
  X(voice, 2, 2, 37, 6)         \
  X(wds, 1, 1, 41, 6)           \
  X(wda, 1, 1, 13, 6)           \
  X(wms, 1, 1, 20, 6)           \
  X(dms, 1, 1, 31, 6)           \
  X(nas, 1, 1, 90, 6)           \
  X(uim, 1, 1, 37, 6)           \
  X(cat, 2, 2, 23, 6)           \
  X(pbm, 1, 1, 14, 5)           \
  X(svs, 1, 1, 1, 2)            \
  X(sar, 1, 1, 3, 6)            \
  X(ctl, 1, 1, 11, 6)           \
  X(ims_ovra, 1, 1, 1, 2)       \
  X(tethra, 1, 1, 6, 6)         \
  X(csvt, 1, 1, 6, 6)           \
  X(imsvt, 1, 1, 2, 5)          \
  X(imsp, 1, 1, 1, 5)           \
  X(cxm, 1, 1, 0, 2)            \
  X(imss, 1, 1, 15, 6)          \
  X(rfrpe, 1, 1, 0, 5)          \
  X(imsa, 1, 1, 5, 6)           \
  X(imsrtp, 1, 1, 16, 6)        \
  X(imsdcm, 1, 1, 3, 6)         \
  X(dsd, 1, 1, 11, 6)           \
  X(dpm, 1, 1, 0, 6)            \
  X(pdc, 1, 1, 5, 6)

// Our own objects: recognisable by a service id no real service has.
constexpr uint32_t kOwnServiceId = 0xC0FFEE;

// Each object is zero apart from its service id, so an accessor's result can be told apart from
// the library's copy. The extern "C" linkage keeps the names unmangled, identical to the library's
// exported names.
#define DEFINE_OBJECT(prefix, version, major, minor, format) \
  extern "C" const IdlServiceObject                          \
      prefix##_ovra_idl_service_object_v0##version = {       \
          0, 0,       kOwnServiceId, 0,       0,       0, 0, \
          0, nullptr, nullptr,       nullptr, nullptr, 0, nullptr};
// One object per service row.
MSGSVC_TEST_SERVICES(DEFINE_OBJECT)

extern "C" const IdlTypeTableObject common_ovra_idl_type_table_object_v01;
// Declared ahead so that kOwnCommonList can point at the common table, whose definition in turn
// points at the list.
extern "C" const IdlTypeTableObject
    voice_service_common_ovra_idl_type_table_object_v02;
extern "C" const IdlTypeTableObject data_common_ovra_idl_type_table_object_v01;
const IdlTypeTableObject* const kOwnCommonList[] = {
    &common_ovra_idl_type_table_object_v01, nullptr};
// Mirrors the library's common table, whose list starts with itself. Because the library's
// reference to this name binds to this definition, the library's own common table lists this one
// as entry 0.
extern "C" const IdlTypeTableObject common_ovra_idl_type_table_object_v01 = {
    0, 0, 1, {0, 0, 0}, nullptr, nullptr, kOwnCommonList, nullptr};
// The other two shared tables need no list; only their addresses are compared.
extern "C" const IdlTypeTableObject
    voice_service_common_ovra_idl_type_table_object_v02 = {
        0, 0, 1, {0, 0, 0}, nullptr, nullptr, nullptr, nullptr};
extern "C" const IdlTypeTableObject data_common_ovra_idl_type_table_object_v01 =
    {0, 0, 1, {0, 0, 0}, nullptr, nullptr, nullptr, nullptr};

namespace {

using Accessor = const IdlServiceObject* (*)(int32_t, int32_t, int32_t);

// accessor and object are the exported symbol names looked up in the library; own is this
// program's definition of the same object.
struct Service {
  const char* prefix;
  std::string accessor, object;
  int32_t major, minor, format;
  const IdlServiceObject* own;
};

// Stringises the row: voice with version 2 gives voice_get_service_object_internal_v02 and
// voice_ovra_idl_service_object_v02.
#define SERVICE_ROW(prefix, version, major, minor, format) \
  {#prefix,                                                \
   #prefix "_get_service_object_internal_v0" #version,     \
   #prefix "_ovra_idl_service_object_v0" #version,         \
   major,                                                  \
   minor,                                                  \
   format,                                                 \
   &prefix##_ovra_idl_service_object_v0##version},
const Service kServices[] = {MSGSVC_TEST_SERVICES(SERVICE_ROW)};

// Opened once, and the function-local static keeps the handle for both tests. A failed dlopen
// stays null, and each test reports it.
void* Library() {
  static void* handle = dlopen(MSGSVC_TABLES_PATH, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

TEST(Interposition, AccessorsReturnTheProgramsDefinitions) {
  void* library = Library();
  ASSERT_NE(library, nullptr) << dlerror();
  for (const Service& s : kServices) {
    SCOPED_TRACE(s.prefix);
    auto accessor =
        reinterpret_cast<Accessor>(dlsym(library, s.accessor.c_str()));
    ASSERT_NE(accessor, nullptr);
    // Called with the triple that the service accepts; the result must be this program's object,
    // not the library's.
    EXPECT_EQ(accessor(s.major, s.minor, s.format), s.own);
    EXPECT_EQ(accessor(s.major, s.minor, s.format)->service_id, kOwnServiceId);
    // The library still carries its own definition; nothing reaches it
    // through the accessor.
    const void* library_object = dlsym(library, s.object.c_str());
    ASSERT_NE(library_object, nullptr);
    EXPECT_NE(library_object, s.own);
  }
}

TEST(Interposition, TablesListTheProgramsSharedTables) {
  void* library = Library();
  ASSERT_NE(library, nullptr) << dlerror();
  for (const Service& s : kServices) {
    SCOPED_TRACE(s.prefix);
    auto object =
        static_cast<const IdlServiceObject*>(dlsym(library, s.object.c_str()));
    ASSERT_NE(object, nullptr);
    // Reached through the library's own object, because this program's objects have no type table.
    const IdlTypeTableObject* const* list =
        object->type_table->referenced_tables;
    EXPECT_EQ(list[0], object->type_table);
    // Entry 1 must be the program's common table even though the library defines one of its own.
    EXPECT_EQ(list[1], &common_ovra_idl_type_table_object_v01);
    std::string prefix = s.prefix;
    // Only voice, wda and dpm are checked for a third entry.
    if (prefix == "voice") {
      EXPECT_EQ(list[2], &voice_service_common_ovra_idl_type_table_object_v02);
    } else if (prefix == "wda" || prefix == "dpm") {
      EXPECT_EQ(list[2], &data_common_ovra_idl_type_table_object_v01);
    }
  }
  // The library's own common table lists, as itself, the first definition.
  auto library_common = static_cast<const IdlTypeTableObject*>(
      dlsym(library, "common_ovra_idl_type_table_object_v01"));
  ASSERT_NE(library_common, nullptr);
  EXPECT_NE(library_common, &common_ovra_idl_type_table_object_v01);
  EXPECT_EQ(library_common->referenced_tables[0],
            &common_ovra_idl_type_table_object_v01);
}

}  // namespace
