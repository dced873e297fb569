/* Records of the message-service descriptor tables.
 *
 * A modem client asks a service's accessor for its IdlServiceObject and hands
 * the object to the IDL encoding library. All records are little-endian,
 * 4-byte aligned and hold 32-bit pointers: they are laid out for 32-bit ARM
 * and only ever built there. This header is C and C++. */
#ifndef MODEM_SERVICE_TABLES_IDL_RECORDS_H_
#define MODEM_SERVICE_TABLES_IDL_RECORDS_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Describes one structure: its size in bytes and its encoded description
 * (see modem/service_tables/README.md). A message entry of size 1 with a
 * null description is a message without fields; size 0 with a null
 * description is an unused index. */
typedef struct TypeTableEntry {
  uint32_t size;
  const uint8_t* description;
} TypeTableEntry;

typedef TypeTableEntry MessageTableEntry;

/* The type and message entries of a service (or a shared table), and the
 * tables that its references may select. */
typedef struct IdlTypeTableObject {
  uint16_t type_count;
  uint16_t message_count;
  uint8_t version; /* 1 */
  uint8_t reserved[3];
  const TypeTableEntry* types;       /* null when type_count is 0 */
  const MessageTableEntry* messages; /* null when message_count is 0 */
  /* Entry 0 is this table itself; a null pointer ends the list. */
  const struct IdlTypeTableObject* const* referenced_tables;
  const void* unused; /* null */
} IdlTypeTableObject;

/* A reference selects a table of the referenced-table list (bits 12 to 15)
 * and an entry of that table (bits 0 to 11). */
#define IDL_REFERENCE_TABLE(ref) ((uint16_t)(ref) >> 12)
#define IDL_REFERENCE_INDEX(ref) ((uint16_t)(ref)&0x0FFFu)

/* One message of a service: identifier, reference to its message entry, and
 * the most bytes it encodes to. */
typedef struct ServiceMessageEntry {
  uint16_t message_id;
  uint16_t reference;
  uint16_t max_length;
} ServiceMessageEntry;

typedef struct IdlServiceObject {
  uint32_t format;
  uint32_t major_version;
  uint32_t service_id;
  /* The largest max_length over the three message tables. */
  uint32_t max_message_length;
  uint16_t request_count;
  uint16_t response_count;
  uint16_t indication_count;
  uint16_t zero;
  const ServiceMessageEntry* requests;
  const ServiceMessageEntry* responses;
  const ServiceMessageEntry* indications; /* null when there are none */
  const IdlTypeTableObject* type_table;
  uint32_t minor_version;
  const void* unused; /* null */
} IdlServiceObject;

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
#define IDL_RECORDS_ASSERT(cond, text) static_assert(cond, text)
#else
#define IDL_RECORDS_ASSERT(cond, text) _Static_assert(cond, text)
#endif
IDL_RECORDS_ASSERT(sizeof(TypeTableEntry) == 8, "TypeTableEntry");
IDL_RECORDS_ASSERT(sizeof(ServiceMessageEntry) == 6, "ServiceMessageEntry");
IDL_RECORDS_ASSERT(sizeof(IdlTypeTableObject) == 24, "IdlTypeTableObject");
IDL_RECORDS_ASSERT(offsetof(IdlTypeTableObject, types) == 8, "types");
IDL_RECORDS_ASSERT(offsetof(IdlTypeTableObject, referenced_tables) == 16,
                   "referenced_tables");
IDL_RECORDS_ASSERT(sizeof(IdlServiceObject) == 48, "IdlServiceObject");
IDL_RECORDS_ASSERT(offsetof(IdlServiceObject, request_count) == 16,
                   "request_count");
IDL_RECORDS_ASSERT(offsetof(IdlServiceObject, requests) == 24, "requests");
IDL_RECORDS_ASSERT(offsetof(IdlServiceObject, type_table) == 36, "type_table");
IDL_RECORDS_ASSERT(offsetof(IdlServiceObject, minor_version) == 40,
                   "minor_version");
#undef IDL_RECORDS_ASSERT
#endif

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* MODEM_SERVICE_TABLES_IDL_RECORDS_H_ */
