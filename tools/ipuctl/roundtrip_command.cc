/*
 * Runs one buffer through ipuctld and back and checks it. ParseRoundtripArgs fills a
 * RoundtripArgs. RunRoundtrip opens the link and drives a Session, which sends each group of
 * commands as one batch ending in CTRL_FLUSH_STATUSES and then waits for that queue's statuses.
 * The buffer is allocated first. Each round then writes RoundtripPattern as the payload and reads
 * it back, and FirstDifference compares the bytes that return. The buffer is freed at the end
 * unless the link itself failed. Only the time spent inside the rounds' Run calls counts toward
 * the printed throughput.
 */
#include "tools/ipuctl/roundtrip_command.h"

#include <errno.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "system/comm/brennet_comm_hardware_buffer.h"
#include "tools/ipuctl/host_link.h"
#include "tools/ipuctl/subcommands.h"

namespace ipuctl {
namespace {

using ipu::CommandMessage;
using ipu::CommandMessages;
using ipu::CommandStatusMessage;

constexpr char kHelpHead[] =
    "usage: ipuctl roundtrip --size N [--repeat K] [--queue Q] [--port N]\n"
    "                        [--timeout-ms T]\n"
    "\n"
    "Moves a buffer's contents to ipuctld and back: allocates a buffer of N\n"
    "bytes (BUFFER_ALLOC), then K times writes N bytes of a known pattern\n"
    "into it as a payload (BUFFER_WRITE), reads them back through a flush\n"
    "(BUFFER_READ, CTRL_FLUSH_STATUSES) and compares, and frees the buffer\n"
    "(BUFFER_FREE). Each round writes a different pattern.\n"
    "\n"
    "Options:\n"
    "  --size N        bytes per transfer, 1 to 4294967295 (the link of the\n"
    "                  simulated platform carries at most 256 MiB at once)\n"
    "  --repeat K      round trips (default 1)\n"
    "  --queue Q       command queue to use, 0 to 31 (default 0)\n";

constexpr char kHelpTail[] =
    "  -h, --help      this help\n"
    "\n"
    "Prints the buffer's handle, the bytes moved (both ways) and the\n"
    "throughput over the round trips.\n"
    "\n"
    "Exit status: 0 when every round came back equal; 1 when the link\n"
    "failed or timed out, ipuctld refused a command, or a byte came back\n"
    "different (its offset is printed); 2 for bad arguments.\n";

// The shared link options help goes between the head and the tail, so it lands in the middle of
// this subcommand's Options list.
void PrintHelp(FILE* f) {
  fputs(kHelpHead, f);
  fputs(kLinkOptionsHelp, f);
  fputs(kHelpTail, f);
}

// Gives a name for an error message. Any status value other than these four prints UNKNOWN instead
// of failing.
const char* StatusName(CommandStatusMessage::Status status) {
  switch (status) {
    case CommandStatusMessage::OK:
      return "OK";
    case CommandStatusMessage::ERROR:
      return "ERROR";
    case CommandStatusMessage::FAILED:
      return "FAILED";
    case CommandStatusMessage::INVALID_ARGUMENT:
      return "INVALID_ARGUMENT";
    default:
      return "UNKNOWN";
  }
}

// One conversation with ipuctld on one queue; command ids rise from 1.
class Session {
 public:
  // Keeps references to `args` and `io`, so both must outlive the Session. RunRoundtrip keeps all
  // three on its own stack.
  Session(HostLink* link, const RoundtripArgs& args, const Io& io)
      : link_(link), args_(args), io_(io) {}

  // Sends `commands` and a flush, with `payload` (may be null), and waits
  // for the answer. False (reported) unless every command was answered OK.
  bool Run(std::vector<CommandMessage> commands, const std::string* payload,
           StatusReply* reply) {
    // Ids are given in the order the commands are sent, and the flush comes last. On a fresh
    // Session the allocation batch gets ids 1 (BUFFER_ALLOC) and 2 (flush), and the first round
    // gets ids 3, 4 and 5 (write, read, flush).
    CommandMessages batch;
    batch.set_queue_id(args_.queue);
    for (CommandMessage& c : commands) {
      c.set_id(next_id_++);
      *batch.add_commands() = c;
    }
    CommandMessage* flush = batch.add_commands();
    flush->set_id(next_id_++);
    flush->set_type(CommandMessage::CTRL_FLUSH_STATUSES);
    int32_t ret = link_->SendBatch(batch, payload);
    // A payload refused for its size sets no link_failed_. This is what lets RunRoundtrip still
    // send BUFFER_FREE after an oversized round. Without a payload, -E2BIG takes the general path
    // below and marks the link failed.
    if (ret == -E2BIG && payload != nullptr) {
      // Refused before anything was sent: the link stays usable.
      PrintError(io_, "roundtrip: the link cannot carry a payload of " +
                          std::to_string(payload->size()) + " bytes");
      return false;
    }
    // The wait happens only after a successful send. A send error goes straight to the failure
    // report below.
    if (ret == 0) {
      ret = link_->WaitForStatus(args_.queue, args_.link.timeout_ms, reply);
    }
    if (ret != 0) {
      link_failed_ = true;
      std::string what = DescribeLinkError(ret);
      if (ret == -ETIME) {
        what = "time-out: no answer within " +
               std::to_string(args_.link.timeout_ms) + " ms";
      }
      PrintError(io_, "roundtrip: " + what);
      return false;
    }
    // The count includes the flush itself: a write, read and flush batch expects exactly 3
    // statuses.
    if (reply->statuses.statuses_size() != batch.commands_size()) {
      PrintError(io_, "roundtrip: ipuctld answered " +
                          std::to_string(reply->statuses.statuses_size()) +
                          " commands of " +
                          std::to_string(batch.commands_size()));
      return false;
    }
    // Statuses are matched to commands by position: status i is taken as the answer to command i.
    // The first status that is not OK ends the check. Its message names the command type from the
    // batch and the id from the status.
    for (int i = 0; i < batch.commands_size(); ++i) {
      const CommandStatusMessage& status = reply->statuses.statuses(i);
      if (status.status() != CommandStatusMessage::OK) {
        PrintError(io_,
                   "roundtrip: ipuctld answered " +
                       CommandMessage::Type_Name(batch.commands(i).type()) +
                       " (id " + std::to_string(status.id()) + ") with " +
                       StatusName(status.status()));
        return false;
      }
    }
    return true;
  }

  // Whether a send or a wait failed: nothing more can be asked.
  bool link_failed() const { return link_failed_; }

 private:
  HostLink* link_;
  const RoundtripArgs& args_;
  const Io& io_;
  // Kept across Run calls, so ids keep rising over the whole connection and never repeat on the
  // queue.
  uint64_t next_id_ = 1;
  bool link_failed_ = false;
};

// The handle is ignored for BUFFER_ALLOC and the size for BUFFER_FREE. Any type not listed here
// builds a buf_free. The uint32_t cast loses nothing for the sizes RoundtripArgs can hold.
CommandMessage BufferCommand(CommandMessage::Type type, int32_t handle,
                             uint64_t size) {
  CommandMessage c;
  c.set_type(type);
  switch (type) {
    case CommandMessage::BUFFER_ALLOC:
      c.mutable_buf_alloc()->set_size(static_cast<uint32_t>(size));
      break;
    case CommandMessage::BUFFER_WRITE:
      c.mutable_buf_write()->set_handle(handle);
      c.mutable_buf_write()->set_size(size);
      break;
    case CommandMessage::BUFFER_READ:
      c.mutable_buf_read()->set_handle(handle);
      c.mutable_buf_read()->set_size(size);
      break;
    default:
      c.mutable_buf_free()->set_handle(handle);
      break;
  }
  return c;
}

}  // namespace

// At each position the shared link options get the first try; on kTaken they have already advanced
// `i`. "-h" returns at once, whatever follows it. Each numeric option takes "--name V" or
// "--name=V", and a repeated option overrides the earlier value.
bool ParseRoundtripArgs(const Args& args, RoundtripArgs* out,
                        std::string* error) {
  *out = RoundtripArgs();
  bool have_size = false;
  for (size_t i = 0; i < args.size();) {
    switch (ParseLinkOption(args, &i, &out->link, error)) {
      case OptionResult::kTaken:
        continue;
      case OptionResult::kError:
        return false;
      case OptionResult::kNotMine:
        break;
    }
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      out->help = true;
      return true;
    }
    struct Numeric {
      const char* name;
      int64_t min;
      int64_t max;
      uint32_t* value;
    };
    // The bounds are checked as int64_t by ParseInt64 before the narrowing store. So "4294967296"
    // is refused here and never wraps to 0.
    const Numeric numerics[] = {
        {"--size", 1, 4294967295, &out->size},
        {"--repeat", 1, 4294967295, &out->repeat},
        {"--queue", 0, 31, &out->queue},
    };
    const Numeric* matched = nullptr;
    std::string text;
    for (const Numeric& n : numerics) {
      const std::string name = n.name;
      if (a == name) {
        if (i + 1 >= args.size()) {
          *error = name + " needs a value";
          return false;
        }
        text = args[i + 1];
        i += 2;
      } else if (a.compare(0, name.size() + 1, name + "=") == 0) {
        text = a.substr(name.size() + 1);
        i += 1;
      } else {
        continue;
      }
      matched = &n;
      break;
    }
    if (matched == nullptr) {
      *error = "unknown argument " + a;
      return false;
    }
    int64_t value;
    if (!ParseInt64(text, matched->min, matched->max, &value)) {
      *error = std::string(matched->name) + " " + text + ": expected " +
               std::to_string(matched->min) + " to " +
               std::to_string(matched->max);
      return false;
    }
    *matched->value = static_cast<uint32_t>(value);
    // The option is identified by its target field, because only --size has no usable default.
    if (matched->value == &out->size) have_size = true;
  }
  if (!have_size) {
    *error = "--size is required";
    return false;
  }
  return true;
}

// Each round adds 29 to every byte, modulo 256. Since 29 is odd, consecutive rounds differ at
// every offset. The i * 131 term alone repeats every 256 bytes, so a 4096-byte shift would match.
// The (i >> 11) term adds 2 per 4096 bytes, which breaks that repetition.
std::string RoundtripPattern(uint32_t size, uint32_t round) {
  std::string bytes(size, '\0');
  for (uint32_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>(i * 131u + (i >> 11) + round * 29u + 7u);
  }
  return bytes;
}

// memcmp does the fast whole-range check, and the byte loop runs only when it finds a difference.
// When the common prefix is equal but the lengths differ, the result is the shorter length:
// "abcde" against "abcdef" gives 5.
int64_t FirstDifference(const void* got, size_t got_size,
                        const std::string& want) {
  const auto* g = static_cast<const uint8_t*>(got);
  const size_t common = std::min(got_size, want.size());
  if (common > 0 && std::memcmp(g, want.data(), common) != 0) {
    for (size_t i = 0; i < common; ++i) {
      if (g[i] != static_cast<uint8_t>(want[i])) return static_cast<int64_t>(i);
    }
  }
  return got_size == want.size() ? -1 : static_cast<int64_t>(common);
}

int RunRoundtrip(const Args& args, const Io& io) {
  RoundtripArgs rt;
  std::string error;
  if (!ParseRoundtripArgs(args, &rt, &error)) {
    PrintError(io, "roundtrip: " + error + " (see ipuctl roundtrip --help)");
    return kExitUsage;
  }
  if (rt.help) {
    PrintHelp(io.out);
    return kExitOk;
  }

  HostLink link;
  if (!OpenLink(rt.link, &link, io)) return kExitFailed;
  Session session(&link, rt, io);

  StatusReply reply;
  // Ids 1 and 2 go to BUFFER_ALLOC and its flush, so statuses(0) is the allocation's answer and
  // carries the handle.
  if (!session.Run({BufferCommand(CommandMessage::BUFFER_ALLOC, 0, rt.size)},
                   nullptr, &reply)) {
    return kExitFailed;
  }
  if (!reply.statuses.statuses(0).has_buf_alloc()) {
    PrintError(io, "roundtrip: ipuctld answered BUFFER_ALLOC without a handle");
    return kExitFailed;
  }
  const int32_t handle = reply.statuses.statuses(0).buf_alloc().handle();
  fprintf(io.out, "buffer %d: %u bytes, %u round trips\n", handle, rt.size,
          rt.repeat);
  fflush(io.out);

  bool ok = true;
  std::chrono::steady_clock::duration elapsed{};
  // The loop stops at the first round that fails. `elapsed` covers only the Run calls, not
  // building the pattern or comparing it.
  for (uint32_t round = 0; ok && round < rt.repeat; ++round) {
    const std::string pattern = RoundtripPattern(rt.size, round);
    const auto start = std::chrono::steady_clock::now();
    ok = session.Run(
        {BufferCommand(CommandMessage::BUFFER_WRITE, handle, rt.size),
         BufferCommand(CommandMessage::BUFFER_READ, handle, rt.size)},
        &pattern, &reply);
    elapsed += std::chrono::steady_clock::now() - start;
    if (!ok) break;
    // The bytes read back by BUFFER_READ come as the payload attached to the flush's status
    // message.
    if (reply.payload == nullptr) {
      PrintError(io, "roundtrip: round " + std::to_string(round + 1) +
                         ": the flush came back without the buffer");
      ok = false;
      break;
    }
    const int64_t at = FirstDifference(reply.payload->GetAddress(),
                                       reply.payload->GetSize(), pattern);
    if (at >= 0) {
      PrintError(io, "roundtrip: round " + std::to_string(round + 1) + ": " +
                         std::to_string(reply.payload->GetSize()) +
                         " bytes came back, first difference at byte " +
                         std::to_string(at));
      ok = false;
    }
  }

  // Free the buffer whatever happened, if the link still stands.
  if (session.link_failed()) return kExitFailed;
  // The free runs after a refused command or a mismatch as well. Only a failed send or wait,
  // checked just above, skips it.
  StatusReply freed;
  const bool free_ok = session.Run(
      {BufferCommand(CommandMessage::BUFFER_FREE, handle, 0)}, nullptr, &freed);
  if (!ok || !free_ok) return kExitFailed;

  const double seconds = std::chrono::duration<double>(elapsed).count();
  // Widened to 64 bits before multiplying. For example, size 100000 with repeat 3 gives 300000
  // bytes each way and 600000 printed as moved; MB/s uses 1e6 bytes.
  const uint64_t each_way = uint64_t{rt.size} * rt.repeat;
  fprintf(
      io.out,
      "moved %llu bytes (%llu each way) in %.6f s: %.1f MB/s, "
      "%.1f us per round trip\n",
      static_cast<unsigned long long>(2 * each_way),
      static_cast<unsigned long long>(each_way), seconds,
      seconds > 0 ? 2.0 * static_cast<double>(each_way) / seconds / 1e6 : 0.0,
      seconds * 1e6 / rt.repeat);
  return kExitOk;
}

}  // namespace ipuctl
