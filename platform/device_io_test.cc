/*
 * Checks that the C library forwarder reports failures as -1 with errno, and that an installed
 * DeviceIo serves Device() until the previous one is reinstalled.
 */
#include "platform/device_io.h"

#include <errno.h>
#include <fcntl.h>

#include "gtest/gtest.h"

namespace platform {
namespace {

TEST(SystemDeviceIo, KeepsTheCLibraryContract) {
  DeviceIo& io = Device();
  errno = 0;
  EXPECT_EQ(io.Open("/nonexistent/node", O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
  int fd = io.Open("/dev/null", O_RDWR);
  ASSERT_GE(fd, 0);
  int copy = io.Dup(fd);
  EXPECT_GE(copy, 0);
  EXPECT_NE(copy, fd);
  errno = 0;
  // /dev/null takes no ioctl requests, so this one fails with ENOTTY.
  EXPECT_EQ(io.Ioctl(fd, 0xEA00, nullptr), -1);
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_EQ(io.Close(copy), 0);
  EXPECT_EQ(io.Close(fd), 0);
  struct stat st;
  EXPECT_EQ(io.Stat("/dev/null", &st), 0);
}

class RefusingDeviceIo : public SystemDeviceIo {
 public:
  using DeviceIo::Open;
  // Overriding only the three-argument Open hides the two-argument overload unless the
  // using-declaration above brings it back; Device().Open(path, flags) reaches this override
  // through it.
  int Open(const char*, int, mode_t) override {
    errno = ENODEV;
    return -1;
  }
};

TEST(DeviceIo, InstalledInstanceServesUntilRestored) {
  RefusingDeviceIo refusing;
  DeviceIo* previous = InstallDeviceIo(&refusing);
  errno = 0;
  EXPECT_EQ(Device().Open("/dev/null", O_RDONLY), -1);
  EXPECT_EQ(errno, ENODEV);
  InstallDeviceIo(previous);
  int fd = Device().Open("/dev/null", O_RDONLY);
  EXPECT_GE(fd, 0);
  Device().Close(fd);
}

}  // namespace
}  // namespace platform
