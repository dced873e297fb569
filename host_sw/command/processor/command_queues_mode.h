// The flag --use_command_queues: whether the host runtime should use command
// queues. ipuctld reads nothing from it; it only accepts and lists it, so the
// same command line serves the host runtime and the daemon.
//
//   --use_command_queues=default|true|false   (ASCII case-insensitive)
#ifndef HOST_SW_COMMAND_PROCESSOR_COMMAND_QUEUES_MODE_H_
#define HOST_SW_COMMAND_PROCESSOR_COMMAND_QUEUES_MODE_H_

#include <string>

#include "absl/flags/declare.h"
#include "absl/strings/string_view.h"

namespace tavik_internal {

enum CommandQueuesMode : int {
  COMMAND_QUEUES_MODE_DEFAULT = 0,
  COMMAND_QUEUES_MODE_TRUE = 1,
  COMMAND_QUEUES_MODE_FALSE = 2,
};

// Accepts "default", "true" and "false" after ASCII lower-casing; anything
// else fails with "unknown value for enumeration" in *error.
bool AbslParseFlag(absl::string_view text, CommandQueuesMode* mode,
                   std::string* error);
// "default", "true" or "false"; any other value as its decimal digits.
std::string AbslUnparseFlag(CommandQueuesMode mode);

}  // namespace tavik_internal

ABSL_DECLARE_FLAG(tavik_internal::CommandQueuesMode, use_command_queues);

#endif  // HOST_SW_COMMAND_PROCESSOR_COMMAND_QUEUES_MODE_H_
