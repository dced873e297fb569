/*
 * Routes every device call through one process-wide DeviceIo: Device() returns the installed
 * instance, or a C library forwarder when none is installed, and InstallDeviceIo swaps the
 * installed pointer.
 */
#include "platform/device_io.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {
namespace {

SystemDeviceIo& SystemInstance() {
  // Allocated once and never destroyed, so it stays usable during static destruction.
  static SystemDeviceIo* io = new SystemDeviceIo;
  return *io;
}

DeviceIo* g_installed = nullptr;

}  // namespace

int SystemDeviceIo::Open(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

int SystemDeviceIo::Close(int fd) { return ::close(fd); }

int SystemDeviceIo::Ioctl(int fd, unsigned long request, void* arg) {
  return ::ioctl(fd, request, arg);
}

int SystemDeviceIo::Stat(const char* path, struct stat* st) {
  return ::stat(path, st);
}

int SystemDeviceIo::Dup(int fd) { return ::dup(fd); }

DeviceIo& Device() {
  return g_installed != nullptr ? *g_installed : SystemInstance();
}

DeviceIo* InstallDeviceIo(DeviceIo* io) {
  DeviceIo* previous = g_installed;
  g_installed = io;
  return previous;
}

}  // namespace platform
