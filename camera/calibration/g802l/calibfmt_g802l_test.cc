// calibfmt_g802l loaded with dlopen as the camera framework loads it. The
// behaviour it shares with calibfmt_lc898123 is tested in
// common/calibfmt_shared_test.cc.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "camera/calibration/common/testing/calibfmt_test_support.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/android/log_capture.h"

namespace calibfmt_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class G802lTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetVerbosityProperties("4");
    library_ = std::make_unique<CalibrationLibrary>(G802l());
    ASSERT_TRUE(library_->ok());
  }
  const CalibrationLibrary& library() const { return *library_; }

  std::unique_ptr<CalibrationLibrary> library_;
};

// The record is filled with 0x5C so that any byte the library writes shows. Bytes 0x18C to 0x19C,
// where the other library stores its autofocus codes, and every byte from 0x12000 to the end must
// come out unchanged, even though the image holds words the other library would decode.
TEST_F(G802lTest, AutofocusAndEverythingFrom0x12000KeepTheFrameworksValues) {
  std::vector<uint8_t> image = SampleImage(0x1000);
  // Words that the other module's library would decode.
  PutBe16(&image, 0x758, 0x0640);
  PutBe16(&image, 0x75C, 0x1900);
  PutBe16(&image, 0x764, 3);
  Record record;
  std::fill(record.bytes().begin(), record.bytes().end(), 0x5C);
  record.SetImage(image);
  std::vector<uint8_t> before = record.bytes();
  library().Format(record.control());
  EXPECT_TRUE(std::equal(before.begin() + 0x18C, before.begin() + 0x19C,
                         record.bytes().begin() + 0x18C));
  EXPECT_TRUE(std::equal(before.begin() + 0x12000, before.end(),
                         record.bytes().begin() + 0x12000));
  // Lens shading was decoded, so the format really ran.
  EXPECT_EQ(record.U16(0x19C), 221);
}

// After one successful format, all three flags read 1, autofocus included, although the table has
// no autofocus function. Unlike the other library, this items call logs nothing.
TEST_F(G802lTest, ItemsReportAutofocusAlthoughThereIsNone) {
  std::vector<uint8_t> image = SampleImage(0x1000);
  Record record;
  record.SetImage(image);
  library().Format(record.control());
  EXPECT_EQ(library().table().autofocus_calibration, nullptr);
  platform::LogCapture capture;
  library().GetCalibrationItems(record.control());
  EXPECT_EQ(record.S32(0xD4), 1);  // is_afc
  EXPECT_EQ(record.S32(0xD8), 1);  // is_wbc
  EXPECT_EQ(record.S32(0xDC), 1);  // is_lsc
  EXPECT_THAT(Lines(capture), IsEmpty());
}

TEST_F(G802lTest, StepsLogInOrder) {
  std::vector<uint8_t> image = SampleImage(0x1000);
  Record record;
  record.SetImage(image);
  platform::LogCapture capture;
  library().Format(record.control());
  std::vector<std::string> steps;
  for (const std::string& line : Lines(capture)) {
    // Utility-library lines are skipped. Each other line reads "LEVEL step: message", so the step
    // is the text between the first space and the first colon. Consecutive lines of the same step
    // collapse into one entry, which leaves only the order in which steps ran.
    if (line.rfind("util:", 0) == 0) continue;
    std::string step = line.substr(line.find(' ') + 1);
    step = step.substr(0, step.find(':'));
    if (steps.empty() || steps.back() != step) steps.push_back(step);
  }
  EXPECT_THAT(
      steps, ElementsAre("g802l_format_calibration_data", "g802l_format_wbdata",
                         "g802l_format_lscdata"));
  // With verbosity 4 set in SetUp, this format path writes no HIGH lines for this image.
  EXPECT_THAT(LinesStartingWith(capture, "HIGH"), IsEmpty());
}

}  // namespace
}  // namespace calibfmt_test
