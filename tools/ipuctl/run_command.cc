/*
 * Sends user-given command batches to ipuctld and prints the status messages that come back.
 * ParseRunArgs turns the items into RunBatch entries, and LoadBatch reads every file before the
 * link is opened. PlanAnswers predicts which CTRL_FLUSH_STATUSES ipuctld will answer by following
 * its per-queue id rule. RunRun then sends every batch and waits for that many status messages. It
 * matches each arriving message to the oldest unanswered flush on its queue and writes a payload
 * to a --save-payload file when that flush was its batch's last expected answer.
 */
#include "tools/ipuctl/run_command.h"

#include <errno.h>

#include <map>

#include "tools/ipuctl/batch_file.h"
#include "tools/ipuctl/host_link.h"
#include "tools/ipuctl/subcommands.h"

namespace ipuctl {
namespace {

// ipuctld serves queue ids 0 to 31.
constexpr uint32_t kQueueCount = 32;

constexpr char kHelpHead[] =
    "usage: ipuctl run [--port N] [--timeout-ms T] ITEM...\n"
    "\n"
    "Sends command batches to ipuctld over one link connection, in the order\n"
    "given, and prints every status message that comes back.\n"
    "\n"
    "Each ITEM is one batch, optionally with a payload:\n"
    "  [--payload FILE] BATCH [--save-payload FILE]\n"
    "  [--payload FILE] --raw FILE [--save-payload FILE]\n"
    "\n"
    "  BATCH              a file holding one ipu.CommandMessages in protobuf\n"
    "                     text format\n"
    "  --raw FILE         send FILE's bytes unchanged as the batch body (for\n"
    "                     example a malformed batch, on purpose)\n"
    "  --payload FILE     FILE's bytes go as the DMA payload of the next\n"
    "                     batch (what a BUFFER_WRITE in it reads)\n"
    "  --save-payload FILE\n"
    "                     write the payload that comes back with the status\n"
    "                     message answering this batch's last\n"
    "                     CTRL_FLUSH_STATUSES (a BUFFER_READ's contents) to\n"
    "                     FILE\n"
    "\n"
    "Options:\n";

constexpr char kHelpTail[] =
    "  -h, --help         this help\n"
    "\n"
    "ipuctld collects one status per command and sends a queue's statuses as\n"
    "one ipu.CommandStatusMessages when that queue runs CTRL_FLUSH_STATUSES;\n"
    "so end a batch with a flush to see its statuses. ipuctl waits for one\n"
    "status message per flush that ipuctld will execute and prints each in\n"
    "protobuf text format followed by an empty line, in the order they\n"
    "arrive. Flushes ipuctld will not execute (queue id 32 or more, a command\n"
    "id not above the last one accepted on its queue in this connection, a\n"
    "raw body that does not parse) are not waited for; a note on stderr says\n"
    "so. Command ids must rise on each queue across all batches of a run.\n"
    "\n"
    "A batch (examples in tools/ipuctl/examples/):\n"
    "  queue_id: 0\n"
    "  commands { id: 1 type: CTRL_GET_TIMESTAMP }\n"
    "  commands { id: 2 type: CTRL_FLUSH_STATUSES }\n"
    "\n"
    "Examples:\n"
    "  ipuctl run timestamp.txtpb\n"
    "  ipuctl run --timeout-ms 20000 init.txtpb --payload in.raw write.txtpb "
    "\\\n"
    "      read.txtpb --save-payload out.raw\n"
    "\n"
    "Exit status: 0 when every batch was sent and every expected status\n"
    "message arrived; 1 when the link failed, went down or timed out, or a\n"
    "payload could not be saved; 2 for bad arguments or a batch file that\n"
    "cannot be read or parsed (with its line and column).\n";

void PrintHelp(FILE* f) {
  fputs(kHelpHead, f);
  fputs(kLinkOptionsHelp, f);
  fputs(kHelpTail, f);
}

// The name used in notes and errors; raw batches keep their "--raw" prefix so they stay distinct
// from text batches.
std::string Describe(const RunBatch& b) {
  return b.raw ? "--raw " + b.path : b.path;
}

}  // namespace

// A pending --payload waits for the next batch and attaches to it. after_batch is true only right
// after a batch is added, so a link option or --payload in between makes the next --save-payload
// an error.
bool ParseRunArgs(const Args& args, RunArgs* out, std::string* error) {
  *out = RunArgs();
  std::string pending_payload;
  // --save-payload is accepted right after a batch only.
  bool after_batch = false;
  for (size_t i = 0; i < args.size();) {
    // `a` is bound before ParseLinkOption may advance `i`. It is read only on kNotMine, where `i`
    // has not moved.
    const std::string& a = args[i];
    switch (ParseLinkOption(args, &i, &out->link, error)) {
      case OptionResult::kTaken:
        after_batch = false;
        continue;
      case OptionResult::kError:
        return false;
      case OptionResult::kNotMine:
        break;
    }
    if (a == "-h" || a == "--help") {
      out->help = true;
      return true;
    }
    const bool takes_file =
        a == "--payload" || a == "--raw" || a == "--save-payload";
    // Checked before any branch below reads args[i + 1].
    if (takes_file && i + 1 >= args.size()) {
      *error = a + " needs a file name";
      return false;
    }
    if (a == "--payload") {
      if (!pending_payload.empty()) {
        *error = "--payload " + args[i + 1] + " follows --payload " +
                 pending_payload + " without a batch between them";
        return false;
      }
      pending_payload = args[i + 1];
      after_batch = false;
      i += 2;
    } else if (a == "--save-payload") {
      if (!after_batch) {
        *error = "--save-payload " + args[i + 1] +
                 " must come right after the batch whose answer it saves";
        return false;
      }
      // back() is safe here: after_batch is true only just after a push_back.
      out->batches.back().save_path = args[i + 1];
      after_batch = false;
      i += 2;
    } else if (a == "--raw" || a.empty() || a[0] != '-') {
      RunBatch b;
      b.raw = a == "--raw";
      b.path = b.raw ? args[i + 1] : a;
      b.payload_path = pending_payload;
      pending_payload.clear();
      out->batches.push_back(b);
      after_batch = true;
      i += b.raw ? 2 : 1;
    } else {
      *error = "unknown option " + a;
      return false;
    }
  }
  if (!pending_payload.empty()) {
    *error = "--payload " + pending_payload + " is not followed by a batch";
    return false;
  }
  if (out->batches.empty()) {
    *error = "no batch given";
    return false;
  }
  return true;
}

// A raw body that fails to parse is not an error. It is still sent, and `parsed` = false only
// tells PlanAnswers to expect nothing from it. A text batch that fails to parse is an error that
// carries its position.
bool LoadBatch(const RunBatch& entry, LoadedBatch* out, std::string* error) {
  *out = LoadedBatch();
  out->entry = entry;
  std::string bytes;
  if (!ReadFile(entry.path, &bytes, error)) return false;
  if (entry.raw) {
    out->parsed = ParseBatchBytes(bytes, &out->batch);
    out->raw_body = std::move(bytes);
  } else {
    if (!ParseBatchText(entry.path, bytes, &out->batch, error)) return false;
    out->parsed = true;
  }
  if (!entry.payload_path.empty()) {
    if (!ReadFile(entry.payload_path, &out->payload, error)) return false;
    if (out->payload.empty()) {
      *error =
          entry.payload_path + ": empty; a payload needs at least one byte";
      return false;
    }
  }
  return true;
}

// Predicts the answers from ipuctld's rule: a command is accepted only if its id is above the last
// accepted id on its queue, and each accepted flush yields one status message. For example, batch
// 0 on queue 0 with ids 1 and 2 (flush) expects one answer. A later queue 0 batch with flush id 2
// gets a note and nothing is expected for it.
std::vector<ExpectedAnswer> PlanAnswers(const std::vector<LoadedBatch>& batches,
                                        std::vector<std::string>* notes) {
  std::vector<ExpectedAnswer> answers;
  // Ids start again with every connection, so at 0 for this run.
  uint64_t last_id[kQueueCount] = {};
  for (size_t b = 0; b < batches.size(); ++b) {
    const LoadedBatch& batch = batches[b];
    const std::string name = Describe(batch.entry);
    if (!batch.parsed) {
      notes->push_back(name +
                       " does not parse as ipu.CommandMessages; ipuctld drops "
                       "it without statuses");
      continue;
    }
    const uint32_t queue = batch.batch.queue_id();
    if (queue >= kQueueCount) {
      notes->push_back(name + " is for queue " + std::to_string(queue) +
                       "; ipuctld drops batches for queues 32 and above "
                       "without statuses");
      continue;
    }
    for (const ipu::CommandMessage& c : batch.batch.commands()) {
      const bool flush = c.type() == ipu::CommandMessage::CTRL_FLUSH_STATUSES;
      // A non-flush command with a stale id is skipped without a note, and last_id does not
      // change. Since last_id starts at 0, id 0 is never accepted.
      if (c.id() > last_id[queue]) {
        last_id[queue] = c.id();
        if (flush) answers.push_back({queue, b});
      } else if (flush) {
        notes->push_back(name + ": CTRL_FLUSH_STATUSES id " +
                         std::to_string(c.id()) + " is not above " +
                         std::to_string(last_id[queue]) + " on queue " +
                         std::to_string(queue) +
                         "; ipuctld refuses it and sends nothing for it");
      }
    }
  }
  return answers;
}

int RunRun(const Args& args, const Io& io) {
  RunArgs run;
  std::string error;
  if (!ParseRunArgs(args, &run, &error)) {
    PrintError(io, "run: " + error + " (see ipuctl run --help)");
    return kExitUsage;
  }
  if (run.help) {
    PrintHelp(io.out);
    return kExitOk;
  }

  // Every file is read before anything is sent.
  std::vector<LoadedBatch> batches(run.batches.size());
  // A file that cannot be read or parsed exits with status 2 before the link is opened.
  for (size_t b = 0; b < run.batches.size(); ++b) {
    if (!LoadBatch(run.batches[b], &batches[b], &error)) {
      PrintError(io, error);
      return kExitUsage;
    }
  }
  std::vector<std::string> notes;
  std::vector<ExpectedAnswer> expected = PlanAnswers(batches, &notes);
  for (const std::string& note : notes) PrintError(io, "note: " + note);
  // Each --save-payload takes the payload of its batch's last answer.
  constexpr size_t kNone = static_cast<size_t>(-1);
  // If batch 1's flushes are expected answers 0 and 1, last_answer[1] = 1. The save then takes the
  // payload of answer 1 only.
  std::vector<size_t> last_answer(batches.size(), kNone);
  for (size_t a = 0; a < expected.size(); ++a) {
    last_answer[expected[a].batch] = a;
  }
  std::map<size_t, size_t> save_answer;  // answer index -> batch
  for (size_t b = 0; b < batches.size(); ++b) {
    const RunBatch& entry = batches[b].entry;
    if (entry.save_path.empty()) continue;
    if (last_answer[b] == kNone) {
      PrintError(io, "--save-payload " + entry.save_path + ": " +
                         Describe(entry) +
                         " has no CTRL_FLUSH_STATUSES that ipuctld answers");
      return kExitUsage;
    }
    // Keyed by answer index, so the wait loop can look up in one step whether the answer it just
    // matched must be saved.
    save_answer[last_answer[b]] = b;
  }

  HostLink link;
  // The link is opened only after every file and --save-payload check has passed.
  if (!OpenLink(run.link, &link, io)) return kExitFailed;

  // Every batch is sent before any answer is awaited. The first failed send ends the run, and the
  // later batches are not sent.
  for (const LoadedBatch& batch : batches) {
    const std::string* payload =
        batch.entry.payload_path.empty() ? nullptr : &batch.payload;
    const int32_t ret = batch.entry.raw ? link.SendRaw(batch.raw_body, payload)
                                        : link.SendBatch(batch.batch, payload);
    if (ret != 0) {
      PrintError(
          io, "sending " + Describe(batch.entry) + " failed: " +
                  (ret == -E2BIG ? std::string("batch too large to travel "
                                               "with a payload (at most 12272 "
                                               "bytes)")
                                 : DescribeLinkError(ret)));
      return kExitFailed;
    }
  }

  std::vector<bool> answered(expected.size(), false);
  // Runs until every expected answer has matched. A status message nobody asked for gets a note
  // and does not count.
  for (size_t remaining = expected.size(); remaining > 0;) {
    StatusReply reply;
    const int32_t ret = link.WaitForAnyStatus(run.link.timeout_ms, &reply);
    if (ret != 0) {
      size_t first = 0;
      while (answered[first]) ++first;
      const ExpectedAnswer& e = expected[first];
      std::string what = DescribeLinkError(ret);
      if (ret == -ETIME) {
        what = "time-out: no status message within " +
               std::to_string(run.link.timeout_ms) + " ms";
      }
      PrintError(io, what + " while waiting for queue " +
                         std::to_string(e.queue_id) + "'s answer to " +
                         Describe(batches[e.batch].entry) + " (" +
                         std::to_string(expected.size() - remaining) + " of " +
                         std::to_string(expected.size()) + " arrived)");
      return kExitFailed;
    }
    fputs(StatusText(reply.statuses).c_str(), io.out);
    fputs("\n", io.out);
    fflush(io.out);

    // The oldest unanswered flush of that queue.
    size_t a = 0;
    while (a < expected.size() &&
           (answered[a] || expected[a].queue_id != reply.statuses.queue_id())) {
      ++a;
    }
    if (a == expected.size()) {
      PrintError(io, "note: a status message for queue " +
                         std::to_string(reply.statuses.queue_id()) +
                         " that no flush of this run asked for");
      continue;
    }
    answered[a] = true;
    --remaining;
    auto save = save_answer.find(a);
    if (save == save_answer.end()) continue;
    const RunBatch& entry = batches[save->second].entry;
    // A saved answer must carry a payload. Without one, the run fails instead of writing an empty
    // file.
    if (!reply.payload) {
      PrintError(io, "--save-payload " + entry.save_path +
                         ": no payload came back with the answer to " +
                         Describe(entry));
      return kExitFailed;
    }
    if (!WriteFile(entry.save_path, reply.payload->GetAddress(),
                   reply.payload->GetSize(), &error)) {
      PrintError(io, "--save-payload " + error);
      return kExitFailed;
    }
  }
  link.Close();
  return kExitOk;
}

}  // namespace ipuctl
