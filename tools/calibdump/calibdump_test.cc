/*
 * Tests Run end to end by writing an EEPROM image to a temporary file, running the tool in-process
 * against one of the two test libraries under a platform::LogCapture, and checking the exit status
 * and the text written to out and err. One test checks fields of the printed record after patching
 * a sample image. The other walks a table of argument lists through each exit status.
 */
#include "tools/calibdump/calibdump.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "camera/calibration/common/testing/calibfmt_test_support.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/android/log_capture.h"

namespace calibdump {
namespace {

using ::testing::HasSubstr;

// Owns a temporary file holding the given bytes for the object's lifetime. mkstemp picks a unique
// name and its descriptor is closed at once. The bytes are then written through an ofstream, and
// the destructor unlinks the file.
class ImageFile {
 public:
  explicit ImageFile(const std::vector<uint8_t>& bytes) {
    char path[] = "/tmp/calibdump_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    close(fd);
    path_ = path;
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  ~ImageFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs the tool with string streams in place of stdout and stderr, so a test can inspect both
// texts alongside the exit status.
Outcome RunTool(const std::vector<std::string>& args) {
  platform::LogCapture quiet;
  std::ostringstream out, err;
  int status = Run(args, out, err);
  return {status, out.str(), err.str()};
}

TEST(Calibdump, PrintsTheDecodedRecord) {
  // Patches big-endian 16-bit values and one byte into the 0x1000-byte sample image; the
  // expectations below are what each library prints for these same bytes.
  std::vector<uint8_t> image = calibfmt_test::SampleImage(0x1000);
  calibfmt_test::PutBe16(&image, 0x5A, 0x0200);
  calibfmt_test::PutBe16(&image, 0x758, 0x0640);
  calibfmt_test::PutBe16(&image, 0x75C, 0x1900);
  image[0x02] = 0x5A;
  ImageFile file(image);
  Outcome lc = RunTool({calibfmt_test::Lc898123().path, file.path()});
  EXPECT_EQ(lc.status, 0) << lc.err;
  EXPECT_THAT(lc.out, HasSubstr("is_wbc 1 is_afc 1 is_lsc 1 is_dpc 0"));
  EXPECT_THAT(lc.out, HasSubstr("awb_gr_over_gb 2.000000\n"));
  EXPECT_THAT(lc.out,
              HasSubstr("af macro_dac 490 infinity_dac 55 starting_code 55\n"));
  EXPECT_THAT(lc.out, HasSubstr("lsc entries 221\n"));
  EXPECT_THAT(lc.out, HasSubstr("module_info \"Maker:0x5a,Date:"));

  // The same file read through the other library gives zero AF codes and an empty module_info.
  Outcome g802l = RunTool({calibfmt_test::G802l().path, file.path()});
  EXPECT_EQ(g802l.status, 0) << g802l.err;
  EXPECT_THAT(g802l.out,
              HasSubstr("af macro_dac 0 infinity_dac 0 starting_code 0\n"));
  EXPECT_THAT(g802l.out, HasSubstr("module_info \"\"\n"));
}

TEST(Calibdump, ExitStatus) {
  // The all-0xFF image is the one the G802l library refuses (status 1); the unpatched sample is
  // used where only the library path is at fault.
  ImageFile empty(std::vector<uint8_t>(0x1000, 0xFF));
  ImageFile valid(calibfmt_test::SampleImage(0x1000));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* complaint;
  };
  // Status 1 means the library refused the image; status 2 covers a missing argument, an
  // unreadable image and a library that cannot be loaded.
  const Case cases[] = {
      {{calibfmt_test::G802l().path, empty.path()}, 1, ""},
      {{calibfmt_test::G802l().path}, 2, "usage: calibdump LIBRARY IMAGE"},
      {{calibfmt_test::G802l().path, "/nonexistent/image"},
       2,
       "cannot read /nonexistent/image"},
      {{"/nonexistent/lib.so", valid.path()}, 2, "/nonexistent/lib.so"},
  };
  for (const Case& c : cases) {
    Outcome outcome = RunTool(c.args);
    // The err text is streamed on failure to show why the status differed.
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_THAT(outcome.err, HasSubstr(c.complaint));
  }
}

}  // namespace
}  // namespace calibdump
