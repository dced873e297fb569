// Android system properties. On Android builds the system library provides
// property_get; elsewhere platform/android/properties_stub.cc stands in: a
// value comes from an override set in this process (property_set), else from
// the properties file named by the environment variable ONDREL_PROPERTIES
// (lines "key=value"; '#' starts a comment), else the default.
#ifndef PLATFORM_ANDROID_PROPERTIES_H_
#define PLATFORM_ANDROID_PROPERTIES_H_

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif

// Copies the value of `key` (or `default_value`, or "" when that is null) into
// `value`, which holds PROPERTY_VALUE_MAX bytes; returns the value's length.
int property_get(const char* key, char* value, const char* default_value);
// Sets `key` for this process; returns 0, or -1 for a null key or a value
// too long.
int property_set(const char* key, const char* value);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_ANDROID_PROPERTIES_H_
