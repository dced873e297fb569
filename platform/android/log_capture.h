// Test capture of Android log entries written through the stand-in log
// library. While a LogCapture lives, every entry is recorded (and still echoed
// to stderr unless the capture is quiet).
#ifndef PLATFORM_ANDROID_LOG_CAPTURE_H_
#define PLATFORM_ANDROID_LOG_CAPTURE_H_

#include <string>
#include <vector>

namespace platform {

struct LogEntry {
  int priority;
  std::string tag;
  std::string text;
};

class LogCapture {
 public:
  // Starts capturing. Captures do not nest: a second live capture replaces the
  // first until it ends.
  explicit LogCapture(bool quiet = true);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything captured so far, in order.
  std::vector<LogEntry> Entries() const;
  // Texts of the captured entries with `priority` (any priority when -1).
  std::vector<std::string> Texts(int priority = -1) const;
  // Texts with any "path:line " prefix removed: what the call site wrote.
  std::vector<std::string> Messages(int priority = -1) const;
  // True when some entry's text contains `needle`.
  bool Contains(const std::string& needle) const;
  void Clear();
};

}  // namespace platform

#endif  // PLATFORM_ANDROID_LOG_CAPTURE_H_
