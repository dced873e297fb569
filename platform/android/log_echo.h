// Which entries the stand-in log library echoes to stderr. On the device the
// log goes to the system log, never to a terminal; a host tool that talks to
// a person on stderr (ipuctl) keeps the link's log lines off it unless asked.
#ifndef PLATFORM_ANDROID_LOG_ECHO_H_
#define PLATFORM_ANDROID_LOG_ECHO_H_

namespace platform {

// Entries with a priority below `priority` are no longer echoed to stderr
// (a live LogCapture still records them). The default echoes everything.
void SetLogEchoPriority(int priority);

}  // namespace platform

#endif  // PLATFORM_ANDROID_LOG_ECHO_H_
