// The subcommands of ipuctl, one file each.
#ifndef TOOLS_IPUCTL_SUBCOMMANDS_H_
#define TOOLS_IPUCTL_SUBCOMMANDS_H_

#include <vector>

#include "tools/ipuctl/cli.h"

namespace ipuctl {

// Every subcommand, in the order the overview lists them.
const std::vector<Subcommand>& Subcommands();

// run_command.cc
int RunRun(const Args& args, const Io& io);
// info_command.cc
int RunInfo(const Args& args, const Io& io);
// roundtrip_command.cc
int RunRoundtrip(const Args& args, const Io& io);

}  // namespace ipuctl

#endif  // TOOLS_IPUCTL_SUBCOMMANDS_H_
