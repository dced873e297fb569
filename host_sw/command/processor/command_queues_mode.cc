/*
 * Registers --use_command_queues together with the parse and unparse functions that Abseil finds
 * for CommandQueuesMode by argument-dependent lookup. Parsing lower-cases the text first, so
 * "TRUE" becomes COMMAND_QUEUES_MODE_TRUE. Unparsing maps each enumerator back to its lower-case
 * name.
 */
#include "host_sw/command/processor/command_queues_mode.h"

#include "absl/flags/flag.h"
#include "absl/strings/ascii.h"

ABSL_FLAG(tavik_internal::CommandQueuesMode, use_command_queues,
          tavik_internal::COMMAND_QUEUES_MODE_DEFAULT,
          "Use command queues in tavik runtime");

namespace tavik_internal {

bool AbslParseFlag(absl::string_view text, CommandQueuesMode* mode,
                   std::string* error) {
  const std::string lower = absl::AsciiStrToLower(text);
  if (lower == "default") {
    *mode = COMMAND_QUEUES_MODE_DEFAULT;
  } else if (lower == "true") {
    *mode = COMMAND_QUEUES_MODE_TRUE;
  } else if (lower == "false") {
    *mode = COMMAND_QUEUES_MODE_FALSE;
  } else {
    *error = "unknown value for enumeration";
    return false;
  }
  return true;
}

std::string AbslUnparseFlag(CommandQueuesMode mode) {
  switch (mode) {
    case COMMAND_QUEUES_MODE_DEFAULT:
      return "default";
    case COMMAND_QUEUES_MODE_TRUE:
      return "true";
    case COMMAND_QUEUES_MODE_FALSE:
      return "false";
  }
  // Reached only for a value outside the three enumerators: a mode cast from 7 gives "7".
  return std::to_string(static_cast<int>(mode));
}

}  // namespace tavik_internal
