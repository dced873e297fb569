/* Stand-in of the IDL encoding library (libidl) that modem clients hand the
 * service descriptor objects to. It reads the encoded descriptions of the
 * tables (format in modem/service_tables/README.md): the layout of a described
 * structure, the most bytes it encodes to, and its text notation. The
 * descriptor-table library lists it as needed but calls none of it. */
#ifndef MODEM_SERVICE_TABLES_IDL_STUB_IDL_H_
#define MODEM_SERVICE_TABLES_IDL_STUB_IDL_H_

#include <stddef.h>
#include <stdint.h>

#include "modem/service_tables/idl_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A described structure: its size and alignment in memory, and the most bytes
 * it encodes to (for a message: every field present, each behind its 3-byte
 * tag and length). */
typedef struct IdlLayout {
  uint32_t size;
  uint32_t alignment;
  uint32_t max_encoded_length;
} IdlLayout;

/* Finds the table that bits 12 to 15 of `reference` select in the
 * referenced-table list of `table`; null when the list is shorter. */
const IdlTypeTableObject* idl_referenced_table(const IdlTypeTableObject* table,
                                               uint16_t reference);

/* Lays out the message or type that `reference` names from `table`.
 * Returns 0, -ENOENT when the reference names no entry (or an unused message
 * index), -EINVAL for a malformed description, -ELOOP when types nest too
 * deep, -EOVERFLOW when a size passes 32 bits. A message without fields lays
 * out as size 1, encoding to 0 bytes. */
int idl_message_layout(const IdlTypeTableObject* table, uint16_t reference,
                       IdlLayout* out);
int idl_type_layout(const IdlTypeTableObject* table, uint16_t reference,
                    IdlLayout* out);

/* Writes the text notation of the description ("-" for a message without
 * fields, "unused" for an unused index) like snprintf: returns the length of
 * the whole text, or a negative errno as above. */
int idl_format_message(const IdlTypeTableObject* table, uint16_t reference,
                       char* buffer, size_t size);
int idl_format_type(const IdlTypeTableObject* table, uint16_t reference,
                    char* buffer, size_t size);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* MODEM_SERVICE_TABLES_IDL_STUB_IDL_H_ */
