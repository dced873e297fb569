// Log lines of the calibration libraries.
//
// Every line goes to the Android log with tag "strobix" and reads
//   "<SENSOR><  LOW> function: line: message\n"   priority 3, verbosity >= 4
//   "<SENSOR>< HIGH> function: line: message\n"   priority 3, verbosity >= 3
//   "<SENSOR><ERROR> function: line: message\n"   priority 6, always
// where function is the reporting step (the enclosing function's name).
//
//   CALIB_LOG_LOW("OTP: total bytes: %d", size);
#ifndef CAMERA_CALIBRATION_COMMON_CALIBRATION_LOG_H_
#define CAMERA_CALIBRATION_COMMON_CALIBRATION_LOG_H_

#include "platform/android/log.h"

namespace calibration {

inline constexpr char kLogTag[] = "strobix";
// The least verbosity at which HIGH and LOW lines are written.
inline constexpr int kHighVerbosity = 3;
inline constexpr int kLowVerbosity = 4;

// The verbosity for the values of the properties
// "persist.camera.global.debug" and "persist.camera.sensor.debug": the larger
// of the two numbers when the global one is 0 to 6, else 1. A value that is
// not a number counts as 0.
int LogVerbosity(const char* global_debug, const char* sensor_debug);

// The verbosity of this library: read from the two properties (default "0")
// by the first call and kept for as long as the library stays loaded.
int sdk_getLoglevel();

}  // namespace calibration

#define CALIB_LOG_LOW(fmt, ...) CALIB_LOG_LOW_IN(__func__, fmt, ##__VA_ARGS__)
#define CALIB_LOG_HIGH(fmt, ...) CALIB_LOG_HIGH_IN(__func__, fmt, ##__VA_ARGS__)
#define CALIB_LOG_ERROR(fmt, ...) \
  CALIB_LOG_ERROR_IN(__func__, fmt, ##__VA_ARGS__)

// The same for code shared by several steps, which names its step.
#define CALIB_LOG_LOW_IN(step, fmt, ...)                         \
  CALIB_LOG_AT_(::calibration::kLowVerbosity, ANDROID_LOG_DEBUG, \
                "<SENSOR><  LOW> ", step, fmt, ##__VA_ARGS__)
#define CALIB_LOG_HIGH_IN(step, fmt, ...)                         \
  CALIB_LOG_AT_(::calibration::kHighVerbosity, ANDROID_LOG_DEBUG, \
                "<SENSOR>< HIGH> ", step, fmt, ##__VA_ARGS__)
#define CALIB_LOG_ERROR_IN(step, fmt, ...)                           \
  CALIB_LOG_AT_(0, ANDROID_LOG_ERROR, "<SENSOR><ERROR> ", step, fmt, \
                ##__VA_ARGS__)

#define CALIB_LOG_AT_(verbosity, priority, prefix, step, fmt, ...)             \
  do {                                                                         \
    if ((verbosity) == 0 || ::calibration::sdk_getLoglevel() >= (verbosity)) { \
      __android_log_print((priority), ::calibration::kLogTag,                  \
                          prefix "%s: %d: " fmt "\n", (step), __LINE__,        \
                          ##__VA_ARGS__);                                      \
    }                                                                          \
  } while (0)

// True when LOW lines are written; lets a caller skip work done only for
// them.
#define CALIB_LOG_LOW_ON() \
  (::calibration::sdk_getLoglevel() >= ::calibration::kLowVerbosity)

#endif  // CAMERA_CALIBRATION_COMMON_CALIBRATION_LOG_H_
