// Stand-in for the Android log library on non-Android builds.

#include <stdarg.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/android/log.h"
#include "platform/android/log_capture.h"
#include "platform/android/log_echo.h"

namespace platform {
namespace {

// Process-wide state shared by every LogCapture and by the C entry points; each field is read and
// written only under mu. echo_priority starts at ANDROID_LOG_UNKNOWN (0), so every priority passes
// the echo test until SetLogEchoPriority raises it.
struct CaptureState {
  std::mutex mu;
  bool active = false;
  bool quiet = false;
  int echo_priority = ANDROID_LOG_UNKNOWN;
  std::vector<LogEntry> entries;
};

CaptureState& State() {
  // Allocated once and never deleted, so the state outlives static destruction and logging late in
  // shutdown still finds a live mutex.
  static CaptureState* state = new CaptureState;
  return *state;
}

char PriorityLetter(int prio) {
  // Indexed by priority: 2 gives 'V' and 6 gives 'E'. Values outside 0..ANDROID_LOG_SILENT fall
  // back to '?'.
  static const char kLetters[] = "??VDIWEFS";
  return (prio >= 0 && prio <= ANDROID_LOG_SILENT) ? kLetters[prio] : '?';
}

// Removes a leading "some/path:123 " prefix.
std::string StripLocation(const std::string& text) {
  size_t colon = text.find(':');
  size_t space = text.find(' ');
  // The first ':' must come before the first space, with at least one character between them, and
  // all of those must be digits. "a:12 went wrong" becomes "went wrong", while "fn: 7: x=3" stays
  // whole because its colon is directly followed by the space.
  if (colon == std::string::npos || space == std::string::npos ||
      colon > space || colon + 1 == space) {
    return text;
  }
  for (size_t i = colon + 1; i < space; ++i) {
    if (text[i] < '0' || text[i] > '9') return text;
  }
  return text.substr(space + 1);
}

}  // namespace

LogCapture::LogCapture(bool quiet) {
  CaptureState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.active = true;
  s.quiet = quiet;
  // A new capture starts empty, discarding whatever an earlier live capture recorded.
  s.entries.clear();
}

LogCapture::~LogCapture() {
  CaptureState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  // Ending any capture stops recording and drops the entries, even if another capture had replaced
  // it.
  s.active = false;
  s.quiet = false;
  s.entries.clear();
}

std::vector<LogEntry> LogCapture::Entries() const {
  CaptureState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  // Returns a copy taken under the lock, so the helpers below iterate without holding mu.
  return s.entries;
}

std::vector<std::string> LogCapture::Texts(int priority) const {
  std::vector<std::string> out;
  for (const LogEntry& e : Entries()) {
    if (priority == -1 || e.priority == priority) out.push_back(e.text);
  }
  return out;
}

std::vector<std::string> LogCapture::Messages(int priority) const {
  std::vector<std::string> out;
  for (const std::string& t : Texts(priority)) out.push_back(StripLocation(t));
  return out;
}

bool LogCapture::Contains(const std::string& needle) const {
  for (const LogEntry& e : Entries()) {
    if (e.text.find(needle) != std::string::npos) return true;
  }
  return false;
}

void SetLogEchoPriority(int priority) {
  CaptureState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.echo_priority = priority;
}

void LogCapture::Clear() {
  CaptureState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.entries.clear();
}

}  // namespace platform

extern "C" int __android_log_write(int prio, const char* tag,
                                   const char* text) {
  if (tag == nullptr) tag = "";
  if (text == nullptr) text = "";
  platform::CaptureState& s = platform::State();
  bool echo = true;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    // The echo decision is made under the lock, but the formatting and the write to stderr happen
    // after the lock is released.
    echo = prio >= s.echo_priority;
    if (s.active) {
      s.entries.push_back(platform::LogEntry{prio, tag, text});
      // A quiet capture suppresses the echo whatever the echo priority is. A non-quiet capture
      // still obeys the echo priority.
      echo = echo && !s.quiet;
    }
  }
  if (!echo) return 1;
  // logcat's "threadtime" shape: date time pid tid priority tag: text
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm_local;
  localtime_r(&tv.tv_sec, &tm_local);
  char stamp[32];
  strftime(stamp, sizeof(stamp), "%m-%d %H:%M:%S", &tm_local);
  std::string body(text);
  while (!body.empty() && body.back() == '\n') body.pop_back();
  fprintf(stderr, "%s.%03ld %5d %5ld %c %s: %s\n", stamp,
          static_cast<long>(tv.tv_usec / 1000), static_cast<int>(getpid()),
          static_cast<long>(syscall(SYS_gettid)),
          platform::PriorityLetter(prio), tag, body.c_str());
  return 1;
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt,
                                   ...) {
  char small[1024];
  va_list ap;
  va_start(ap, fmt);
  // vsnprintf returns the full length needed, not counting the terminator, so an n below 1024
  // means small already holds the whole text.
  int n = vsnprintf(small, sizeof(small), fmt, ap);
  va_end(ap);
  if (n < 0) return n;
  if (static_cast<size_t>(n) < sizeof(small)) {
    return __android_log_write(prio, tag, small);
  }
  // For example, a 5002-character result allocates 5003 bytes and formats again with a fresh
  // va_list. The resize then trims the terminator off the string's size.
  std::string big(static_cast<size_t>(n) + 1, '\0');
  va_start(ap, fmt);
  vsnprintf(&big[0], big.size(), fmt, ap);
  va_end(ap);
  big.resize(static_cast<size_t>(n));
  return __android_log_write(prio, tag, big.c_str());
}
