// msgsvc_dump: shows what libmsgsvc_tables.so hands out.
//
//   msgsvc_dump [--json]                 one line per service
//   msgsvc_dump [--json] SERVICE...      the tables of the named services
//
// Each service is looked up through its accessor with its accepted triple,
// as a modem client does; descriptions are read with libidl.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "modem/service_tables/idl_records.h"
#include "modem/service_tables/idl_stub/idl.h"
#include "modem/service_tables/msgsvc_tables.h"

namespace {

using Accessor = const IdlServiceObject* (*)(int32_t, int32_t, int32_t);

// One catalogue entry: the strings are the macro arguments spelled out, and accessor is called
// with the major, minor and format listed beside it.
struct ServiceInfo {
  const char* prefix;
  const char* accessor_name;
  const char* object_name;
  Accessor accessor;
  int32_t major, minor, format;
};

// Built by including the catalogue with MSGSVC_SERVICE producing an entry and MSGSVC_SHARED_TABLE
// producing nothing. kShared below includes it the other way round, so the two arrays split one
// list.
const ServiceInfo kServices[] = {
#define MSGSVC_SERVICE(prefix, accessor, object, major, minor, format) \
  {#prefix, #accessor, #object, &accessor, major, minor, format},
#define MSGSVC_SHARED_TABLE(key, object)
#include "modem/service_tables/msgsvc_catalogue.inc"
#undef MSGSVC_SERVICE
#undef MSGSVC_SHARED_TABLE
};

struct SharedInfo {
  const char* name;
  const IdlTypeTableObject* table;
};

const SharedInfo kShared[] = {
#define MSGSVC_SERVICE(prefix, accessor, object, major, minor, format)
#define MSGSVC_SHARED_TABLE(key, object) {#object, &object},
#include "modem/service_tables/msgsvc_catalogue.inc"
#undef MSGSVC_SERVICE
#undef MSGSVC_SHARED_TABLE
};

// Indexed by the direction numbers that Rows takes: 0, 1 and 2.
const char* const kDirections[] = {"requests", "responses", "indications"};

// Escapes only double quotes and backslashes; every other byte is copied as it is.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Name of a table of a referenced-table list.
std::string TableName(const IdlTypeTableObject* table,
                      const IdlTypeTableObject* own) {
  // Tables are told apart by address: the service's own table first, then the shared ones from the
  // catalogue, and "?" for a table that neither matches.
  if (table == own) return "own";
  for (const SharedInfo& s : kShared) {
    if (s.table == table) return s.name;
  }
  return "?";
}

std::string Description(const IdlTypeTableObject* table, uint16_t index,
                        bool message) {
  char text[4096];
  // A negative result is read as a negated errno. A result at or above the buffer size, such as
  // 5000, gets ... appended to the text that fit.
  int n = message ? idl_format_message(table, index, text, sizeof(text))
                  : idl_format_type(table, index, text, sizeof(text));
  if (n < 0) return "<unreadable: " + std::string(std::strerror(-n)) + ">";
  if (static_cast<size_t>(n) >= sizeof(text)) return std::string(text) + "...";
  return text;
}

// Direction 0 gives the request rows, 1 the response rows, and any other value the indication
// rows, with the row count written through count.
const ServiceMessageEntry* Rows(const IdlServiceObject* s, int direction,
                                uint16_t* count) {
  switch (direction) {
    case 0:
      *count = s->request_count;
      return s->requests;
    case 1:
      *count = s->response_count;
      return s->responses;
    default:
      *count = s->indication_count;
      return s->indications;
  }
}

// Prints the triple from the catalogue entry next to the values read from the returned object. The
// JSON form has no surrounding braces, so DumpJson can append more fields before closing it;
// snprintf cuts either form to 511 characters.
std::string Summary(const ServiceInfo& info, const IdlServiceObject* s,
                    bool json) {
  const IdlTypeTableObject* t = s->type_table;
  char line[512];
  if (json) {
    std::snprintf(
        line, sizeof(line),
        "\"service\": \"%s\", \"accessor\": \"%s\", \"object\": \"%s\", "
        "\"accepts\": [%" PRId32 ", %" PRId32 ", %" PRId32
        "], \"format\": %" PRIu32 ", \"major\": %" PRIu32
        ", \"minor\": %" PRIu32 ", \"service_id\": %" PRIu32
        ", \"max_length\": %" PRIu32
        ", \"counts\": {\"requests\": %u, \"responses\": %u, "
        "\"indications\": %u, \"types\": %u, \"messages\": %u}",
        info.prefix, info.accessor_name, info.object_name, info.major,
        info.minor, info.format, s->format, s->major_version, s->minor_version,
        s->service_id, s->max_message_length, s->request_count,
        s->response_count, s->indication_count, t->type_count,
        t->message_count);
  } else {
    // 40 bytes fit three int32_t values even at their longest: 3 × 11 characters, 2 dots and a
    // terminator make 36.
    char triple[40];
    std::snprintf(triple, sizeof(triple), "%" PRId32 ".%" PRId32 ".%" PRId32,
                  info.major, info.minor, info.format);
    std::snprintf(
        line, sizeof(line),
        "%-9s %-42s accepts %-7s format %" PRIu32 "  id %3" PRIu32
        "  req/resp/ind %2u/%2u/%2u  types/msgs %3u/%3u  max %5" PRIu32,
        info.prefix, info.accessor_name, triple, s->format, s->service_id,
        s->request_count, s->response_count, s->indication_count, t->type_count,
        t->message_count, s->max_message_length);
  }
  return line;
}

void DumpText(const ServiceInfo& info, const IdlServiceObject* s) {
  const IdlTypeTableObject* t = s->type_table;
  std::printf("service %s: %s(%" PRId32 ", %" PRId32 ", %" PRId32 ") -> %s\n",
              info.prefix, info.accessor_name, info.major, info.minor,
              info.format, info.object_name);
  std::printf("  format %" PRIu32 ", major %" PRIu32 ", minor %" PRIu32
              ", service id %" PRIu32 ", largest length %" PRIu32 "\n",
              s->format, s->major_version, s->minor_version, s->service_id,
              s->max_message_length);
  std::printf("  referenced tables:");
  // referenced_tables ends with a null pointer, and the printed index is the position in that
  // list.
  for (int i = 0; t->referenced_tables[i] != nullptr; ++i) {
    std::printf(" %d=%s", i, TableName(t->referenced_tables[i], t).c_str());
  }
  std::printf("\n");
  for (int d = 0; d < 3; ++d) {
    uint16_t count = 0;
    const ServiceMessageEntry* rows = Rows(s, d, &count);
    std::printf("%s (%u):\n", kDirections[d], count);
    // Each row prints its message id and reference in hex, its maximum length, and the description
    // found by using reference as a message index into the service's own table.
    for (uint16_t i = 0; i < count; ++i) {
      std::printf("  0x%04X  0x%04X  %5u  %s\n", rows[i].message_id,
                  rows[i].reference, rows[i].max_length,
                  Description(t, rows[i].reference, true).c_str());
    }
  }
  std::printf("types (%u):\n", t->type_count);
  for (uint16_t i = 0; i < t->type_count; ++i) {
    std::printf("  %4u  %6" PRIu32 "  %s\n", i, t->types[i].size,
                Description(t, i, false).c_str());
  }
  std::printf("messages (%u):\n", t->message_count);
  for (uint16_t i = 0; i < t->message_count; ++i) {
    std::printf("  %4u  %6" PRIu32 "  %s\n", i, t->messages[i].size,
                Description(t, i, true).c_str());
  }
}

// Writes one JSON object with no trailing newline: the summary fields, the table names, the rows
// of each direction as [message_id, reference, max_length], then the types and messages with their
// sizes and descriptions.
void DumpJson(const ServiceInfo& info, const IdlServiceObject* s) {
  const IdlTypeTableObject* t = s->type_table;
  std::printf("{%s, \"referenced_tables\": [", Summary(info, s, true).c_str());
  for (int i = 0; t->referenced_tables[i] != nullptr; ++i) {
    std::printf("%s%s", i ? ", " : "",
                JsonString(TableName(t->referenced_tables[i], t)).c_str());
  }
  std::printf("], \"rows\": {");
  for (int d = 0; d < 3; ++d) {
    uint16_t count = 0;
    const ServiceMessageEntry* rows = Rows(s, d, &count);
    std::printf("%s\"%s\": [", d ? ", " : "", kDirections[d]);
    for (uint16_t i = 0; i < count; ++i) {
      std::printf("%s[%u, %u, %u]", i ? ", " : "", rows[i].message_id,
                  rows[i].reference, rows[i].max_length);
    }
    std::printf("]");
  }
  std::printf("}");
  // Pass 0 lists types and pass 1 lists messages; message also picks which idl formatter
  // Description calls.
  for (int message = 0; message < 2; ++message) {
    uint16_t count = message ? t->message_count : t->type_count;
    const TypeTableEntry* entries = message ? t->messages : t->types;
    std::printf(", \"%s\": [", message ? "messages" : "types");
    for (uint16_t i = 0; i < count; ++i) {
      std::printf("%s{\"size\": %" PRIu32 ", \"description\": %s}",
                  i ? ", " : "", entries[i].size,
                  JsonString(Description(t, i, message)).c_str());
    }
    std::printf("]");
  }
  std::printf("}");
}

// Exit status 2 is shared with an unknown service name, while a refused accessor gives 1.
int Usage() {
  std::fprintf(stderr,
               "usage: msgsvc_dump [--json] [SERVICE...]\n"
               "  without SERVICE: list every service\n"
               "  with SERVICE: dump its tables\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  std::vector<const ServiceInfo*> chosen;
  // --json may appear anywhere. Any other argument starting with - is a usage error, and the rest
  // are service prefixes.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) {
      json = true;
      continue;
    }
    if (argv[i][0] == '-') return Usage();
    const ServiceInfo* found = nullptr;
    // The search does not stop at a match, so with a repeated prefix the last entry wins; a
    // service named twice is dumped twice.
    for (const ServiceInfo& s : kServices) {
      if (std::strcmp(s.prefix, argv[i]) == 0) found = &s;
    }
    if (found == nullptr) {
      std::fprintf(stderr,
                   "msgsvc_dump: no service \"%s\"; services:", argv[i]);
      for (const ServiceInfo& s : kServices) {
        std::fprintf(stderr, " %s", s.prefix);
      }
      std::fprintf(stderr, "\n");
      return 2;
    }
    chosen.push_back(found);
  }
  // Named services get full dumps; with none named, every catalogue service gets one summary line.
  const bool details = !chosen.empty();
  if (!details) {
    for (const ServiceInfo& s : kServices) chosen.push_back(&s);
  }

  int status = 0;
  if (json) std::printf("{\"services\": [");
  bool first = true;
  for (const ServiceInfo* info : chosen) {
    // A null result is reported and sets exit status 1, and the remaining services still run.
    const IdlServiceObject* s =
        info->accessor(info->major, info->minor, info->format);
    if (s == nullptr) {
      std::fprintf(stderr,
                   "msgsvc_dump: %s refused %" PRId32 ", %" PRId32 ", %" PRId32
                   "\n",
                   info->accessor_name, info->major, info->minor, info->format);
      status = 1;
      continue;
    }
    if (json) {
      // The comma goes before every printed entry except the first. first is cleared only after
      // printing, so a refused service leaves no stray comma.
      std::printf("%s\n  ", first ? "" : ",");
      if (details) {
        DumpJson(*info, s);
      } else {
        std::printf("{%s}", Summary(*info, s, true).c_str());
      }
    } else if (details) {
      DumpText(*info, s);
    } else {
      std::printf("%s\n", Summary(*info, s, false).c_str());
    }
    first = false;
  }
  // Closes the array and the outer object even when every service was refused.
  if (json) std::printf("\n]}\n");
  return status;
}
