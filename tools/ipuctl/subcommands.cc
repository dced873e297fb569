/*
 * Lists ipuctl's subcommands with their one-line descriptions and entry functions.
 */
#include "tools/ipuctl/subcommands.h"

namespace ipuctl {

const std::vector<Subcommand>& Subcommands() {
  // Allocated once and never freed, so the list stays usable even during static destruction.
  static const std::vector<Subcommand>* commands = new std::vector<Subcommand>{
      {"run", "send command batches, print the statuses that come back",
       &RunRun},
      {"info",
       "initialise the IPU and print a summary of its hardware configuration",
       &RunInfo},
      {"roundtrip", "move a buffer's contents to ipuctld and back, timed",
       &RunRoundtrip},
  };
  return *commands;
}

}  // namespace ipuctl
