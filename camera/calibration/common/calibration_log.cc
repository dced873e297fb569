/*
 * Computes the library's log verbosity from two system properties and caches it. sdk_getLoglevel
 * reads the properties once through LogVerbosity, and every later call, including each CALIB_LOG
 * check, returns the cached number.
 */
#include "camera/calibration/common/calibration_log.h"

#include <atomic>
#include <climits>
#include <cstdlib>

#include "platform/android/properties.h"

namespace calibration {
namespace {

// Not yet read.
constexpr int kUnknownVerbosity = -1;
// LogVerbosity only yields 1 or a value at least as large as a global of 0 to 6, so the -1
// sentinel can never be mistaken for a level read from the properties.
std::atomic<int> cached_verbosity{kUnknownVerbosity};

int ToInt(const char* text) {
  long value = strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

int LogVerbosity(const char* global_debug, const char* sensor_debug) {
  int global = ToInt(global_debug);
  int sensor = ToInt(sensor_debug);
  // Example: global "9" gives 1 whatever the sensor value is; global "2" with sensor "5" gives 5,
  // and with sensor "-3" gives 2.
  if (global < 0 || global > 6) return 1;
  return global > sensor ? global : sensor;
}

int sdk_getLoglevel() {
  int verbosity = cached_verbosity.load(std::memory_order_relaxed);
  if (verbosity != kUnknownVerbosity) return verbosity;
  char global[PROPERTY_VALUE_MAX];
  char sensor[PROPERTY_VALUE_MAX];
  property_get("persist.camera.global.debug", global, "0");
  property_get("persist.camera.sensor.debug", sensor, "0");
  verbosity = LogVerbosity(global, sensor);
  cached_verbosity.store(verbosity, std::memory_order_relaxed);
  return verbosity;
}

}  // namespace calibration
