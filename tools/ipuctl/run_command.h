// ipuctl run: sends batches over one connection and prints the status
// messages that answer them. The pieces below are what RunRun is made of.
#ifndef TOOLS_IPUCTL_RUN_COMMAND_H_
#define TOOLS_IPUCTL_RUN_COMMAND_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/ipu.pb.h"
#include "tools/ipuctl/cli.h"

namespace ipuctl {

// One batch as given on the command line.
struct RunBatch {
  std::string path;          // the BATCH file, or the --raw FILE
  bool raw = false;          // send the file's bytes unchanged
  std::string payload_path;  // --payload before it, empty when none
  std::string save_path;     // --save-payload after it, empty when none
};

struct RunArgs {
  LinkOptions link;
  std::vector<RunBatch> batches;
  bool help = false;
};

// Parses the arguments of `ipuctl run`. False with `*error` on a mistake.
bool ParseRunArgs(const Args& args, RunArgs* out, std::string* error);

// A batch with its files read.
struct LoadedBatch {
  RunBatch entry;
  std::string raw_body;  // the bytes of a --raw file
  // Whether `batch` is what ipuctld will read: always for a text batch; for
  // a raw body only when it parses as ipuctld parses it.
  bool parsed = false;
  ipu::CommandMessages batch;
  std::string payload;  // the --payload file's bytes
};

// Reads and parses the files of `entry`. False with `*error` naming the file
// (and, for a text batch, the line and column of the first mistake).
bool LoadBatch(const RunBatch& entry, LoadedBatch* out, std::string* error);

// One status message ipuctld will send: the answer to one
// CTRL_FLUSH_STATUSES that it executes.
struct ExpectedAnswer {
  uint32_t queue_id;
  size_t batch;  // index into the batches
};

// Works out, from the rules ipuctld follows, which flushes will be answered
// and in which order per queue: a batch for a queue id of 32 or more is
// dropped, a body that does not parse is dropped, and a command whose id is
// not above the last id accepted on its queue (in this connection) is
// refused without running. Adds a note for every flush that will not be
// answered.
std::vector<ExpectedAnswer> PlanAnswers(const std::vector<LoadedBatch>& batches,
                                        std::vector<std::string>* notes);

}  // namespace ipuctl

#endif  // TOOLS_IPUCTL_RUN_COMMAND_H_
