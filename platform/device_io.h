// The device seam: every device node of the coprocessor is reached through
// DeviceIo. Its operations keep the C library's contract exactly (-1 with
// errno set on failure), so code above it reads like ordinary Linux code.
//
// One instance is installed per process, before any thread exists; the
// default forwards to the C library.
#ifndef PLATFORM_DEVICE_IO_H_
#define PLATFORM_DEVICE_IO_H_

#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

class DeviceIo {
 public:
  virtual ~DeviceIo() = default;

  virtual int Open(const char* path, int flags, mode_t mode) = 0;
  virtual int Close(int fd) = 0;
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual int Stat(const char* path, struct stat* st) = 0;
  virtual int Dup(int fd) = 0;

  int Open(const char* path, int flags) { return Open(path, flags, 0); }
};

// Forwards every operation to the C library.
class SystemDeviceIo : public DeviceIo {
 public:
  using DeviceIo::Open;
  int Open(const char* path, int flags, mode_t mode) override;
  int Close(int fd) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  int Stat(const char* path, struct stat* st) override;
  int Dup(int fd) override;
};

// The installed instance (the C library forwarder unless one was installed).
DeviceIo& Device();

// Installs `io` for the whole process (null restores the C library
// forwarder) and returns the previous one. Call before threads start; the
// caller keeps ownership and keeps `io` alive while it is installed.
DeviceIo* InstallDeviceIo(DeviceIo* io);

}  // namespace platform

#endif  // PLATFORM_DEVICE_IO_H_
