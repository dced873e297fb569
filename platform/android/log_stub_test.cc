#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/android/log.h"
#include "platform/android/log_capture.h"
#include "platform/android/log_echo.h"

namespace platform {
namespace {

using ::testing::ElementsAre;

TEST(AndroidLogStub, CapturesPriorityTagAndText) {
  LogCapture capture;
  __android_log_write(ANDROID_LOG_ERROR, "native", "a:12 went wrong");
  __android_log_print(ANDROID_LOG_DEBUG, "strobix", "%s: %d: x=%d", "fn", 7, 3);
  auto entries = capture.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].priority, 6);
  EXPECT_EQ(entries[0].tag, "native");
  EXPECT_EQ(entries[0].text, "a:12 went wrong");
  EXPECT_EQ(entries[1].priority, 3);
  EXPECT_EQ(entries[1].tag, "strobix");
  EXPECT_EQ(entries[1].text, "fn: 7: x=3");
  // Only the priority-6 entry is selected, and its "a:12 " prefix is stripped.
  EXPECT_THAT(capture.Messages(6), ElementsAre("went wrong"));
}

TEST(AndroidLogStub, PrintsTextsLongerThanItsStackBuffer) {
  LogCapture capture;
  std::string long_text(5000, 'x');
  // The 5002 formatted characters exceed the 1024-byte stack buffer, which forces the second
  // formatting pass.
  __android_log_print(ANDROID_LOG_INFO, "t", "<%s>", long_text.c_str());
  ASSERT_EQ(capture.Texts().size(), 1u);
  EXPECT_EQ(capture.Texts()[0], "<" + long_text + ">");
}

TEST(AndroidLogStub, NothingIsKeptAfterTheCaptureEnds) {
  { LogCapture capture; }
  // This entry is written while no capture is live, so it is not recorded, and the new capture
  // below also starts empty.
  __android_log_write(ANDROID_LOG_INFO, "t", "after");
  LogCapture capture;
  EXPECT_TRUE(capture.Entries().empty());
}

TEST(AndroidLogStub, EchoesOnlyFromTheChosenPriorityButStillCaptures) {
  LogCapture capture(/*quiet=*/false);
  SetLogEchoPriority(ANDROID_LOG_ERROR);
  ::testing::internal::CaptureStderr();
  __android_log_write(ANDROID_LOG_WARN, "native", "a:1 kept off stderr");
  __android_log_write(ANDROID_LOG_ERROR, "native", "a:2 shown");
  const std::string echoed = ::testing::internal::GetCapturedStderr();
  // Resetting to ANDROID_LOG_UNKNOWN lets later tests echo every priority again.
  SetLogEchoPriority(ANDROID_LOG_UNKNOWN);
  EXPECT_EQ(echoed.find("kept off stderr"), std::string::npos);
  EXPECT_NE(echoed.find(" E native: a:2 shown\n"), std::string::npos);
  EXPECT_THAT(capture.Messages(), ElementsAre("kept off stderr", "shown"));
}

}  // namespace
}  // namespace platform
