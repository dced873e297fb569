/*
 * Builds the fixed batch of `ipuctl info`, sends it over a HostLink, waits for the answer on queue
 * 0 and turns it into a printed summary. RunInfo leaves the link options to ParseLinkOption and
 * takes --device itself. It then opens the link, sends InfoBatch and waits within the option's
 * timeout. SummarizeInfo checks that the answer holds one OK status per entry of kCommands, in
 * order and with matching ids, before it reads the hardware configuration and the timestamp from
 * their fixed positions. Failures print an error and return kExitFailed; bad arguments return
 * kExitUsage.
 */
#include "tools/ipuctl/info_command.h"

#include <errno.h>

#include <cstdio>
#include <string>

#include "tools/ipuctl/cli.h"
#include "tools/ipuctl/host_link.h"
#include "tools/ipuctl/subcommands.h"

namespace ipuctl {
namespace {

using ipu::CommandMessage;
using ipu::CommandStatusMessage;

// The batch and the wait both use this queue, and the answer must report it back.
constexpr uint32_t kQueue = 0;

// The commands of InfoBatch, in order; command i has id i + 1.
constexpr CommandMessage::Type kCommands[] = {
    CommandMessage::IPU_INIT,
    CommandMessage::IPU_GET_HW_CONFIG,
    CommandMessage::CTRL_GET_TIMESTAMP,
    CommandMessage::IPU_CLEANUP,
    CommandMessage::CTRL_FLUSH_STATUSES,
};
// These are the positions of IPU_GET_HW_CONFIG and CTRL_GET_TIMESTAMP. They also index the
// answer's statuses, because SummarizeInfo requires the statuses in command order.
constexpr int kHwConfig = 1, kTimestamp = 2;  // indexes into kCommands
// Five entries, so the batch's ids run from 1 to 5.
constexpr int kNumCommands = sizeof(kCommands) / sizeof(kCommands[0]);

constexpr char kHelp[] =
    "usage: ipuctl info [--device PATH] [--port N] [--timeout-ms T]\n"
    "\n"
    "Initialises the IPU, reads its hardware configuration and the\n"
    "coprocessor's clock, prints a short summary and cleans up again: one\n"
    "batch on queue 0 (IPU_INIT, IPU_GET_HW_CONFIG, CTRL_GET_TIMESTAMP,\n"
    "IPU_CLEANUP, CTRL_FLUSH_STATUSES).\n"
    "\n"
    "Options:\n"
    "  --device PATH   the IPU device node ipuctld opens (/dev/ipu or\n"
    "                  /dev/tolvane); by default ipuctld chooses. ipuctld\n"
    "                  sets the hardware up once in its life: later inits\n"
    "                  reuse that set-up whatever the path\n";

// Printed after kLinkOptionsHelp, which RunInfo puts between kHelp and this tail.
constexpr char kHelpTail[] =
    "  -h, --help      this help\n"
    "\n"
    "Example:\n"
    "  $ ipuctl info\n"
    "  hardware id:   11\n"
    "  version:       2.1.0\n"
    "  STPs:          14\n"
    "  ...\n"
    "\n"
    "Exit status: 0 with the summary printed; 1 when the link failed or a\n"
    "command failed (ipuctld's log says why); 2 for bad arguments.\n";

// The enum name of command i, used in error messages; index 0 gives "IPU_INIT".
std::string CommandName(int i) {
  return CommandMessage::Type_Name(kCommands[i]);
}

std::string Line(const char* name, const std::string& value) {
  std::string line = std::string(name) + ":";
  // Pads the name and colon with spaces to 15 characters so the values line up. "hardware id:" is
  // 12 characters, so three spaces follow, giving "hardware id:   11". A name and colon of 15 or
  // more characters would be cut to 15, leaving no gap.
  line.resize(15, ' ');
  return line + value + "\n";
}

}  // namespace

ipu::CommandMessages InfoBatch(const std::string& device) {
  ipu::CommandMessages batch;
  batch.set_queue_id(kQueue);
  for (int i = 0; i < kNumCommands; ++i) {
    CommandMessage* command = batch.add_commands();
    command->set_id(i + 1);
    command->set_type(kCommands[i]);
    // Only IPU_INIT carries the device path, and an empty `device` is passed through as it is.
    if (kCommands[i] == CommandMessage::IPU_INIT) {
      command->mutable_ipu_init()->set_cfg_or_dev_path(device);
    }
  }
  return batch;
}

bool SummarizeInfo(const ipu::CommandStatusMessages& answer,
                   std::string* summary, std::string* error) {
  // Only exactly five statuses on queue 0 can match the batch. Any other count or queue is
  // reported with both numbers, for example "6 statuses on queue 0".
  if (answer.queue_id() != kQueue || answer.statuses_size() != kNumCommands) {
    *error = "unexpected answer from ipuctld: " +
             std::to_string(answer.statuses_size()) + " statuses on queue " +
             std::to_string(answer.queue_id());
    return false;
  }
  for (int i = 0; i < kNumCommands; ++i) {
    const CommandStatusMessage& status = answer.statuses(i);
    // The i-th status must answer command i, whose id is i + 1.
    if (status.id() != static_cast<uint64_t>(i + 1)) {
      *error = "unexpected answer from ipuctld: status " +
               std::to_string(i + 1) + " has id " + std::to_string(status.id());
      return false;
    }
    // The loop stops at the first failed command, so a failing IPU_INIT is reported ahead of
    // anything later.
    if (status.status() != CommandStatusMessage::OK) {
      *error = CommandName(i) + " failed with status " +
               CommandStatusMessage::Status_Name(status.status()) +
               " (ipuctld's log says why)";
      return false;
    }
  }
  // Even with every status OK, both result bodies must be present. Reading an absent submessage
  // would yield default values rather than an error.
  if (!answer.statuses(kHwConfig).has_hw_config() ||
      !answer.statuses(kTimestamp).has_ctrl_get_timestamp()) {
    *error =
        "unexpected answer from ipuctld: no hardware configuration or "
        "no timestamp";
    return false;
  }
  const proto::HardwareConfig& c = answer.statuses(kHwConfig).hw_config();
  // The summary replaces any earlier contents instead of being appended to them.
  summary->clear();
  *summary += Line("hardware id", std::to_string(c.hardware_id()));
  *summary +=
      Line("version", std::to_string(c.hardware_version_major()) + "." +
                          std::to_string(c.hardware_version_minor()) + "." +
                          std::to_string(c.hardware_version_patch()));
  *summary += Line("STPs", std::to_string(c.num_stps()));
  *summary += Line("LBPs", std::to_string(c.num_lbps()));
  *summary +=
      Line("DMA channels", std::to_string(c.dma_config().num_channels()));
  *summary +=
      Line("interrupts",
           std::to_string(c.interrupt_controller_config().num_interrupts()));
  *summary += Line("NOC model", c.noc_config().model());
  *summary += Line("clock period", std::to_string(c.clock_period()) + " ps");
  *summary += Line(
      "time",
      std::to_string(
          answer.statuses(kTimestamp).ctrl_get_timestamp().timestamp_ns()) +
          " ns");
  return true;
}

int RunInfo(const Args& args, const Io& io) {
  LinkOptions link_options;
  std::string device;
  std::string error;
  // The loop has no increment of its own: ParseLinkOption moves i when it takes an option, and the
  // --device branches move it by one or two.
  for (size_t i = 0; i < args.size();) {
    switch (ParseLinkOption(args, &i, &link_options, &error)) {
      case OptionResult::kTaken:
        // ParseLinkOption has already moved i past the option, so the loop goes straight on to the
        // next argument.
        continue;
      case OptionResult::kError:
        PrintError(io, "info: " + error + " (see ipuctl info --help)");
        return kExitUsage;
      case OptionResult::kNotMine:
        break;
    }
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      fputs(kHelp, io.out);
      fputs(kLinkOptionsHelp, io.out);
      fputs(kHelpTail, io.out);
      return kExitOk;
    }
    // The two-word form needs a following argument. A trailing bare --device falls to the error
    // below, "--device needs a path".
    if (a == "--device" && i + 1 < args.size()) {
      device = args[i + 1];
      i += 2;
    } else if (a.rfind("--device=", 0) == 0) {
      // 9 is the length of "--device=", so "--device=/dev/ipu" gives "/dev/ipu".
      device = a.substr(9);
      ++i;
    } else {
      PrintError(io, "info: " +
                         (a == "--device" ? std::string("--device needs a path")
                                          : "unknown argument " + a) +
                         " (see ipuctl info --help)");
      return kExitUsage;
    }
  }

  HostLink link;
  if (!OpenLink(link_options, &link, io)) return kExitFailed;
  int32_t ret = link.SendBatch(InfoBatch(device), nullptr);
  if (ret != 0) {
    PrintError(io, "sending the info batch failed: " + DescribeLinkError(ret));
    return kExitFailed;
  }
  StatusReply reply;
  // The wait is only for queue 0. The batch's final CTRL_FLUSH_STATUSES is what brings its
  // statuses back.
  ret = link.WaitForStatus(kQueue, link_options.timeout_ms, &reply);
  if (ret != 0) {
    PrintError(
        io, (ret == -ETIME ? "time-out: no answer within " +
                                 std::to_string(link_options.timeout_ms) + " ms"
                           : DescribeLinkError(ret)));
    return kExitFailed;
  }
  // Closing here lets ipuctld serve the port again; the answer is already held in `reply`.
  link.Close();
  std::string summary;
  if (!SummarizeInfo(reply.statuses, &summary, &error)) {
    PrintError(io, "info: " + error);
    return kExitFailed;
  }
  // Only a complete summary is printed. On any failure stdout stays empty, as the RunInfo test
  // checks.
  fputs(summary.c_str(), io.out);
  return kExitOk;
}

}  // namespace ipuctl
