// The ipuctl command line: a table of subcommands, each in its own file.
//
// Adding a subcommand: write `int RunFoo(const Args& args, const Io& io)`
// and its help text in foo_command.cc, declare it in subcommands.h and add
// one row to the table in subcommands.cc. Link options (--port,
// --timeout-ms) are parsed with ParseLinkOption and the link opened with
// OpenLink, so every subcommand spells and reports them alike.
#ifndef TOOLS_IPUCTL_CLI_H_
#define TOOLS_IPUCTL_CLI_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/ipuctl/host_link.h"

namespace ipuctl {

// Exit statuses of every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // link down, time-out, bad answer
inline constexpr int kExitUsage = 2;   // bad arguments or input files

// Where a subcommand writes: results to `out`, messages to `err`.
struct Io {
  FILE* out;
  FILE* err;
};

// The arguments after the subcommand's name.
using Args = std::vector<std::string>;

struct Subcommand {
  const char* name;
  const char* summary;  // one line for the overview
  int (*run)(const Args& args, const Io& io);
};

// Prints "ipuctl: " + `message` + a newline on `io.err`.
void PrintError(const Io& io, const std::string& message);

// How to reach ipuctld.
struct LinkOptions {
  int32_t port = kDefaultPort;
  // Bound of every wait: for ipuctld to serve the port, and for each
  // expected answer.
  int64_t timeout_ms = 5000;
};

// The help lines of the link options, for a subcommand's help text.
extern const char kLinkOptionsHelp[];

enum class OptionResult { kNotMine, kTaken, kError };

// If args[*i] is a link option ("--port N", "--port=N", "--timeout-ms T",
// "--timeout-ms=T"), stores its value, advances *i past it and returns
// kTaken; kError with `*error` for a bad value; kNotMine otherwise.
OptionResult ParseLinkOption(const Args& args, size_t* i, LinkOptions* options,
                             std::string* error);

// Parses a decimal integer in [min, max]; false on anything else.
bool ParseInt64(const std::string& text, int64_t min, int64_t max,
                int64_t* value);

// Opens `link` with `options`; on failure prints why and returns false.
bool OpenLink(const LinkOptions& options, HostLink* link, const Io& io);

// A one-line description of a link result ("link down: ipuctld went away").
std::string DescribeLinkError(int32_t error);

// The whole program: installs the simulated platform when ONDREL_SIM_DIR is
// set, then runs the subcommand named by argv[1]. Returns the exit status.
int Main(int argc, char** argv, const Io& io);

}  // namespace ipuctl

#endif  // TOOLS_IPUCTL_CLI_H_
