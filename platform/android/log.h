// Android log interface of the platform. On Android builds the system's log
// library provides these; elsewhere platform/android/log_stub.cc stands in
// and writes logcat-style lines to stderr (and to a test capture, see
// log_capture.h).
#ifndef PLATFORM_ANDROID_LOG_H_
#define PLATFORM_ANDROID_LOG_H_

#ifdef __cplusplus
extern "C" {
#endif

typedef enum android_LogPriority {
  ANDROID_LOG_UNKNOWN = 0,
  ANDROID_LOG_DEFAULT,
  ANDROID_LOG_VERBOSE,  // 2
  ANDROID_LOG_DEBUG,    // 3
  ANDROID_LOG_INFO,     // 4
  ANDROID_LOG_WARN,     // 5
  ANDROID_LOG_ERROR,    // 6
  ANDROID_LOG_FATAL,    // 7
  ANDROID_LOG_SILENT,
} android_LogPriority;

int __android_log_write(int prio, const char* tag, const char* text);
int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_ANDROID_LOG_H_
