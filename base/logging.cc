/*
 * Formats the log lines declared in logging.h and writes them to the Android log. A LogMessage
 * collects streamed text and writes it when destroyed, at the end of the LOG, VLOG or CHECK
 * statement. The verbosity is one process-wide atomic, read from ONDREL_VLOG on first use and
 * changed by SetVlogLevel. LogMessageFatal writes its own line, then the stack trace and
 * "terminating.\n", and aborts.
 */
#include "base/logging.h"

#include <execinfo.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>

#include "platform/android/log.h"

namespace base {
namespace {

int InitialVlogLevel() {
  const char* env = getenv("ONDREL_VLOG");
  // A value atoi cannot read gives 0, so only VLOG(0) and below are shown.
  return env != nullptr ? atoi(env) : 0;
}

std::atomic<int>& VlogLevel() {
  static std::atomic<int> level{InitialVlogLevel()};
  return level;
}

}  // namespace

int GetVlogLevel() { return VlogLevel().load(std::memory_order_relaxed); }
void SetVlogLevel(int level) { VlogLevel().store(level); }

std::string ComponentOfFile(const char* file) {
  std::string path(file != nullptr ? file : "");
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot != std::string::npos &&
      (slash == std::string::npos || dot > slash)) {
    path.resize(dot);
  }
  return path;
}

namespace internal {

LogMessage::LogMessage(const char* file, int line, int priority)
    : file_(file), line_(line), priority_(priority) {}

LogMessage::~LogMessage() {
  if (priority_ == kLogPriorityFatal) return;  // LogMessageFatal writes it
  std::string text = ComponentOfFile(file_) + ":" + std::to_string(line_) +
                     " " + stream_.str();
  __android_log_write(priority_, kLogTag, text.c_str());
}

LogMessageFatal::LogMessageFatal(const char* file, int line)
    : LogMessage(file, line, kLogPriorityFatal) {}

LogMessageFatal::LogMessageFatal(const char* file, int line,
                                 const char* condition)
    : LogMessage(file, line, kLogPriorityFatal) {
  stream_ << "Check failed: " << condition << " ";
  // Recorded so the destructor can tell whether anything was streamed after the prefix.
  check_prefix_length_ = stream_.str().size();
}

LogMessageFatal::~LogMessageFatal() {
  std::string message = stream_.str();
  // A check without a message ends in the blank that would separate the two.
  if (check_prefix_length_ != 0 && message.size() == check_prefix_length_) {
    message.pop_back();
  }
  std::string text =
      ComponentOfFile(file_) + ":" + std::to_string(line_) + " " + message;
  __android_log_write(kLogPriorityFatal, kLogTag, text.c_str());

  std::string trace = "*** Check failure stack trace: ***";
  void* frames[64];
  int n = backtrace(frames, 64);
  // backtrace_symbols returns one malloc'd block, freed below; if it returns null, each frame
  // prints as "?".
  char** symbols = backtrace_symbols(frames, n);
  for (int i = 0; i < n; ++i) {
    trace += "\n    @ ";
    trace += symbols != nullptr ? symbols[i] : "?";
  }
  free(symbols);
  __android_log_write(kLogPriorityFatal, kLogTag, trace.c_str());
  __android_log_write(kLogPriorityFatal, kLogTag, "terminating.\n");
  abort();
}

}  // namespace internal
}  // namespace base
