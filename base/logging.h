// Logging and fatal checks of ipuctld.
//
// Every line goes to the Android log with tag "native". Its text is the
// source file (relative to the tree, without extension), a colon, the line
// number, a blank and the message:
//
//   LOG(ERROR) << "IpuCleanup failed: not initialized.";
//   -> priority 6, "host_sw/command/processor/command_processor:412 IpuCleanup
//      failed: not initialized."
//
// INFO, WARNING, ERROR and FATAL map to priorities 4, 5, 6 and 7; VLOG(1) to
// 3 and VLOG(2) and above to 2. VLOG lines are written when their level is at
// most the verbosity (SetVlogLevel, or the environment variable ONDREL_VLOG).
//
// A failed CHECK logs "Check failed: " + the condition as written + the
// streamed message at FATAL priority, then "*** Check failure stack trace: ***"
// with the stack, then a FATAL entry "terminating.\n", and aborts. LOG(FATAL)
// ends the same way.
#ifndef BASE_LOGGING_H_
#define BASE_LOGGING_H_

#include <sstream>
#include <string>

// The source file a log line names: the file that logs, unless that file
// defines IPU_LOG_FILE before its first include. Code split off from a
// component into files of its own does that to log as the component, for
// example the command processor's handlers:
//   #define IPU_LOG_FILE "host_sw/command/processor/command_processor.cc"
#ifndef IPU_LOG_FILE
#define IPU_LOG_FILE __FILE__
#endif

namespace base {

constexpr int kLogPriorityVerbose = 2;
constexpr int kLogPriorityDebug = 3;
constexpr int kLogPriorityInfo = 4;
constexpr int kLogPriorityWarning = 5;
constexpr int kLogPriorityError = 6;
constexpr int kLogPriorityFatal = 7;

// The tag of every ipuctld log line.
inline constexpr char kLogTag[] = "native";

int GetVlogLevel();
void SetVlogLevel(int level);

// "dir/file.cc" -> "dir/file".
std::string ComponentOfFile(const char* file);

namespace internal {

class LogMessage {
 public:
  LogMessage(const char* file, int line, int priority);
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  std::ostream& stream() { return stream_; }

 protected:
  const char* file_;
  int line_;
  int priority_;
  std::ostringstream stream_;
};

// Logs at FATAL priority, writes the stack trace and "terminating.\n", aborts.
class LogMessageFatal : public LogMessage {
 public:
  LogMessageFatal(const char* file, int line);
  // Starts the text with "Check failed: <condition> ".
  LogMessageFatal(const char* file, int line, const char* condition);
  [[noreturn]] ~LogMessageFatal();

 private:
  // Length of "Check failed: <condition> "; the blank is dropped when no
  // message follows it.
  size_t check_prefix_length_ = 0;
};

// Makes `cond ? (void)0 : stream` type-check.
struct Voidify {
  void operator&(std::ostream&) {}
};

}  // namespace internal
}  // namespace base

#define IPU_LOG_INFO \
  ::base::internal::LogMessage(IPU_LOG_FILE, __LINE__, ::base::kLogPriorityInfo)
#define IPU_LOG_WARNING                                \
  ::base::internal::LogMessage(IPU_LOG_FILE, __LINE__, \
                               ::base::kLogPriorityWarning)
#define IPU_LOG_ERROR                                  \
  ::base::internal::LogMessage(IPU_LOG_FILE, __LINE__, \
                               ::base::kLogPriorityError)
#define IPU_LOG_FATAL ::base::internal::LogMessageFatal(IPU_LOG_FILE, __LINE__)

#define LOG(severity) IPU_LOG_##severity.stream()

#define VLOG_IS_ON(level) ((level) <= ::base::GetVlogLevel())
#define VLOG(level)                                                        \
  !VLOG_IS_ON(level) ? (void)0                                             \
                     : ::base::internal::Voidify() &                       \
                           ::base::internal::LogMessage(                   \
                               IPU_LOG_FILE, __LINE__,                     \
                               (level) <= 1 ? ::base::kLogPriorityDebug    \
                                            : ::base::kLogPriorityVerbose) \
                               .stream()

#define CHECK(condition)                                                      \
  (condition)                                                                 \
      ? (void)0                                                               \
      : ::base::internal::Voidify() & ::base::internal::LogMessageFatal(      \
                                          IPU_LOG_FILE, __LINE__, #condition) \
                                          .stream()

// Comparison forms print the condition as written, for example
// CHECK_EQ(ret, 0) fails with "Check failed: ret == 0".
#define IPU_CHECK_OP(a, op, b)                                               \
  ((a)op(b)) ? (void)0                                                       \
             : ::base::internal::Voidify() &                                 \
                   ::base::internal::LogMessageFatal(IPU_LOG_FILE, __LINE__, \
                                                     #a " " #op " " #b)      \
                       .stream()
#define CHECK_EQ(a, b) IPU_CHECK_OP(a, ==, b)
#define CHECK_NE(a, b) IPU_CHECK_OP(a, !=, b)
#define CHECK_LT(a, b) IPU_CHECK_OP(a, <, b)
#define CHECK_LE(a, b) IPU_CHECK_OP(a, <=, b)
#define CHECK_GT(a, b) IPU_CHECK_OP(a, >, b)
#define CHECK_GE(a, b) IPU_CHECK_OP(a, >=, b)

#ifndef NDEBUG
#define DCHECK(condition) CHECK(condition)
#else
#define DCHECK(condition) \
  while (false) CHECK(condition)
#endif

#endif  // BASE_LOGGING_H_
