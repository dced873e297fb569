// Stand-in for Android system properties on non-Android builds.

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "platform/android/properties.h"

namespace {

// Guards only the override map; file lookups take no lock.
std::mutex& Mu() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

std::map<std::string, std::string>& Overrides() {
  static auto* overrides = new std::map<std::string, std::string>;
  return *overrides;
}

bool LookUpFile(const std::string& key, std::string* value) {
  const char* path = getenv("ONDREL_PROPERTIES");
  // An unset or empty variable means there is no file. An unreadable file yields no lines and so
  // no match.
  if (path == nullptr || *path == '\0') return false;
  std::ifstream in(path);
  std::string line;
  bool found = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // A line matches only when the text before its first '=' equals the key exactly, so "ab=1"
    // does not match key "a". Values keep any whitespace, and the file is reread on every call.
    if (line.compare(0, eq, key) == 0 && eq == key.size()) {
      *value = line.substr(eq + 1);
      found = true;  // the last definition wins
    }
  }
  return found;
}

int CopyOut(const std::string& v, char* value) {
  // Truncates to 91 bytes plus the terminator, so a PROPERTY_VALUE_MAX buffer is never overrun.
  // The returned length is the truncated one.
  size_t n = v.size() < PROPERTY_VALUE_MAX - 1 ? v.size() : PROPERTY_VALUE_MAX - 1;
  memcpy(value, v.data(), n);
  value[n] = '\0';
  return static_cast<int>(n);
}

}  // namespace

extern "C" int property_get(const char* key, char* value,
                            const char* default_value) {
  std::string found;
  {
    std::lock_guard<std::mutex> lock(Mu());
    auto it = Overrides().find(key);
    // An override shadows both the file and the default, even when it was set to the empty string.
    if (it != Overrides().end()) return CopyOut(it->second, value);
  }
  if (LookUpFile(key, &found)) return CopyOut(found, value);
  return CopyOut(default_value != nullptr ? default_value : "", value);
}

extern "C" int property_set(const char* key, const char* value) {
  if (key == nullptr) return -1;
  if (value == nullptr) value = "";
  // Values of 92 or more bytes are refused rather than truncated, so every stored override passes
  // back through CopyOut whole.
  if (strlen(value) >= PROPERTY_VALUE_MAX) return -1;
  std::lock_guard<std::mutex> lock(Mu());
  Overrides()[key] = value;
  return 0;
}
