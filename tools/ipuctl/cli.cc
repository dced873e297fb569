/*
 * Implements the ipuctl front end. Main reads the global options (-v, -h) that come before the
 * command name, looks the command up in the Subcommands() table, sets how much of the link's log
 * echoes to stderr, installs the simulated platform when built with it, and hands the remaining
 * arguments to the command's run function. Subcommands share the rest of this code:
 * ParseLinkOption and ParseInt64 for --port and --timeout-ms, OpenLink to open a HostLink with one
 * set of messages, and DescribeLinkError to word negative errno results.
 */
#include "tools/ipuctl/cli.h"

#include <errno.h>
#include <string.h>

#include <cstdlib>

#include "platform/android/log.h"
#include "platform/android/log_echo.h"
#include "system/comm/brennet_comm_driver.h"
#include "tools/ipuctl/subcommands.h"
#if IPU_WITH_SIMULATOR
#include "platform/sim/install.h"
#endif

namespace ipuctl {
namespace {

// Printed before the command list, which PrintUsage builds from the Subcommands() table, with
// kUsageTail after it.
constexpr char kUsage[] =
    "usage: ipuctl [-v] COMMAND [ARGS...]\n"
    "\n"
    "Drives ipuctld, the command processor of the Ondrel coprocessor, over\n"
    "the brennet link: sends command batches and shows what comes back.\n"
    "\n"
    "Commands:\n";

constexpr char kUsageTail[] =
    "\n"
    "Options:\n"
    "  -v, --verbose  also show the link's own log lines on stderr\n"
    "  -h, --help     this help; 'ipuctl COMMAND --help' explains a command\n"
    "\n"
    "Environment:\n"
    "  ONDREL_SIM_DIR  talk to ipuctld on the simulated Ondrel platform whose\n"
    "                  link sockets live in this directory (start ipuctld\n"
    "                  with the same setting)\n"
    "\n"
    "Exit status: 0 success; 1 the link failed, timed out or ipuctld did not\n"
    "answer as expected; 2 bad arguments or an unreadable input file.\n";

// Goes to stdout for --help and to stderr when no command is given. Names are padded to 10
// columns.
void PrintUsage(FILE* f) {
  fputs(kUsage, f);
  for (const Subcommand& c : Subcommands()) {
    fprintf(f, "  %-10s %s\n", c.name, c.summary);
  }
  fputs(kUsageTail, f);
}

// A value given as "--name V" or "--name=V".
bool TakeValue(const Args& args, size_t* i, const std::string& name,
               std::string* value, bool* missing) {
  // Returns true whenever args[*i] names this option, even when the value is missing, so the
  // caller reports the missing value instead of trying other options. *i moves only when a value
  // was taken.
  const std::string& a = args[*i];
  *missing = false;
  if (a == name) {
    if (*i + 1 >= args.size()) {
      *missing = true;
      return true;
    }
    *value = args[*i + 1];
    *i += 2;
    return true;
  }
  // The compared prefix includes the '=', so "--portable" does not match "--port". "--port="
  // yields an empty value, which ParseInt64 rejects.
  if (a.compare(0, name.size() + 1, name + "=") == 0) {
    *value = a.substr(name.size() + 1);
    *i += 1;
    return true;
  }
  return false;
}

}  // namespace

const char kLinkOptionsHelp[] =
    "  --port N        link port ipuctld serves (default 13, as ipuctld's\n"
    "                  --brennet_comm_port)\n"
    "  --timeout-ms T  bound of every wait, in milliseconds: for ipuctld to\n"
    "                  serve the port, and for each expected answer\n"
    "                  (default 5000)\n";

void PrintError(const Io& io, const std::string& message) {
  fprintf(io.err, "ipuctl: %s\n", message.c_str());
  fflush(io.err);
}

bool ParseInt64(const std::string& text, int64_t min, int64_t max,
                int64_t* value) {
  // The 20-character cap is the length of INT64_MIN written out: '-' plus 19 digits. The digit
  // check below rejects what strtoll alone would accept, such as leading spaces, a '+' sign or
  // trailing text.
  if (text.empty() || text.size() > 20) return false;
  size_t start = text[0] == '-' ? 1 : 0;
  // A lone "-" has no digits.
  if (start == text.size()) return false;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(text.c_str(), &end, 10);
  // errno catches values beyond long long, e.g. "99999999999999999999" sets ERANGE. The comparison
  // then enforces the caller's [min, max].
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *value = v;
  return true;
}

OptionResult ParseLinkOption(const Args& args, size_t* i, LinkOptions* options,
                             std::string* error) {
  std::string value;
  bool missing = false;
  int64_t number = 0;
  if (TakeValue(args, i, "--port", &value, &missing)) {
    if (missing) {
      *error = "--port needs a port number";
      return OptionResult::kError;
    }
    // Limiting the port to 0..INT32_MAX means the cast below cannot truncate.
    if (!ParseInt64(value, 0, INT32_MAX, &number)) {
      *error = "--port \"" + value + "\": expected a number from 0 to " +
               std::to_string(INT32_MAX);
      return OptionResult::kError;
    }
    options->port = static_cast<int32_t>(number);
    return OptionResult::kTaken;
  }
  if (TakeValue(args, i, "--timeout-ms", &value, &missing)) {
    // A day is more than any job needs and keeps deadlines far from overflow.
    constexpr int64_t kMaxTimeoutMs = 24 * 3600 * 1000;
    if (missing) {
      *error = "--timeout-ms needs a number of milliseconds";
      return OptionResult::kError;
    }
    if (!ParseInt64(value, 0, kMaxTimeoutMs, &number)) {
      *error = "--timeout-ms \"" + value +
               "\": expected milliseconds from 0 to " +
               std::to_string(kMaxTimeoutMs);
      return OptionResult::kError;
    }
    options->timeout_ms = number;
    return OptionResult::kTaken;
  }
  // *i is left unchanged, so the caller can try its own options on the same argument.
  return OptionResult::kNotMine;
}

// Link results are negative errno values, hence the negation: -ETIME becomes "time-out", and codes
// without their own case fall back to strerror.
std::string DescribeLinkError(int32_t error) {
  switch (-error) {
    case ESHUTDOWN:
      return "link down: ipuctld went away";
    case ETIME:
      return "time-out";
    case EBADMSG:
      return "ipuctld sent a message that is not an ipu.CommandStatusMessages";
    case ENOTCONN:
      return "the link is not open";
    default:
      return std::string("link error: ") + strerror(-error);
  }
}

// Turns the negative errno from HostLink::Open into one message on err. -ETIME and -EBUSY get
// their own wording; anything else shows the client node and strerror.
bool OpenLink(const LinkOptions& options, HostLink* link, const Io& io) {
  const int32_t ret = link->Open(options.port, options.timeout_ms);
  if (ret == 0) return true;
  const std::string port = std::to_string(options.port);
  if (ret == -ETIME) {
    PrintError(io, "no ipuctld serves link port " + port + " (waited " +
                       std::to_string(options.timeout_ms) + " ms)");
  } else if (ret == -EBUSY) {
    PrintError(io, "link port " + port + " is taken by another host");
  } else {
    PrintError(io, "cannot open link port " + port + " (" +
                       brennet::kClientNode + "): " + strerror(-ret));
  }
  return false;
}

int Main(int argc, char** argv, const Io& io) {
  // With argc 0 the range is empty rather than starting past argv.
  Args args(argv + (argc > 0 ? 1 : 0), argv + argc);
  bool verbose = false;
  size_t i = 0;
  // Options are read only up to the first argument that does not start with '-'. Later ones, even
  // -v, belong to the subcommand.
  for (; i < args.size() && !args[i].empty() && args[i][0] == '-'; ++i) {
    if (args[i] == "-v" || args[i] == "--verbose") {
      verbose = true;
    } else if (args[i] == "-h" || args[i] == "--help") {
      PrintUsage(io.out);
      return kExitOk;
    } else {
      PrintError(io, "unknown option " + args[i] + " (see ipuctl --help)");
      return kExitUsage;
    }
  }
  // No command after the options: the usage goes to stderr with status 2.
  if (i == args.size()) {
    PrintUsage(io.err);
    return kExitUsage;
  }
  const std::string name = args[i];
  const Subcommand* command = nullptr;
  // Linear search; if two rows shared a name, the last one would win.
  for (const Subcommand& c : Subcommands()) {
    if (name == c.name) command = &c;
  }
  if (command == nullptr) {
    PrintError(io, "unknown command \"" + name + "\" (see ipuctl --help)");
    return kExitUsage;
  }

  // On the device the link's log lines go to the system log; here they would
  // land on the terminal between ipuctl's own messages.
  platform::SetLogEchoPriority(verbose ? ANDROID_LOG_UNKNOWN
                                       : ANDROID_LOG_FATAL);
#if IPU_WITH_SIMULATOR
  std::string error;
  // Runs after the command is chosen and before it runs. A failure to install is reported as a
  // usage error (status 2).
  if (!platform::sim::InstallFromEnvironment(&error)) {
    PrintError(io, error);
    return kExitUsage;
  }
#endif
  // The command sees only the arguments after its own name.
  return command->run(Args(args.begin() + i + 1, args.end()), io);
}

}  // namespace ipuctl
