/*
 * Checks the text, tag and priority of log lines through platform::LogCapture. Death tests check
 * the fatal path, the "Check failed:" line, the stack trace header and "terminating.", against the
 * child's output.
 */
#include "base/logging.h"

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/android/log_capture.h"

namespace base {
namespace {

using ::testing::ElementsAre;

TEST(Logging, LineIsComponentColonLineBlankMessage) {
  platform::LogCapture capture;
  // The LOG statement is on the next line, so its number is one more than this one.
  int line = __LINE__ + 1;
  LOG(ERROR) << "IpuCleanup failed: " << "not initialized.";
  auto entries = capture.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].priority, 6);
  EXPECT_EQ(entries[0].tag, "native");
  EXPECT_EQ(entries[0].text, "base/logging_test:" + std::to_string(line) +
                                 " IpuCleanup failed: not initialized.");
}

TEST(Logging, SeveritiesMapToAndroidPriorities) {
  platform::LogCapture capture;
  // At level 2, VLOG(1) and VLOG(2) get priorities 3 and 2 and VLOG(3) is dropped; after the reset
  // to 0, VLOG(1) is dropped too, and the level stays 0.
  SetVlogLevel(2);
  LOG(INFO) << "i";
  LOG(WARNING) << "w";
  LOG(ERROR) << "e";
  VLOG(1) << "v1";
  VLOG(2) << "v2";
  VLOG(3) << "hidden";
  SetVlogLevel(0);
  VLOG(1) << "hidden too";
  std::vector<int> priorities;
  for (const auto& e : capture.Entries()) priorities.push_back(e.priority);
  EXPECT_THAT(priorities, ElementsAre(4, 5, 6, 3, 2));
  EXPECT_THAT(capture.Messages(), ElementsAre("i", "w", "e", "v1", "v2"));
}

TEST(Logging, ComponentDropsOnlyTheExtension) {
  EXPECT_EQ(ComponentOfFile("host_sw/hal/ipu_hardware_hal.cc"),
            "host_sw/hal/ipu_hardware_hal");
  EXPECT_EQ(ComponentOfFile("a.b/c"), "a.b/c");
  EXPECT_EQ(ComponentOfFile("x.h"), "x");
}

TEST(LoggingDeathTest, CheckPrintsConditionMessageStackAndTerminating) {
  int ret = -19;
  // ret is -19, so the check fails; the streamed message follows the condition after one blank.
  EXPECT_DEATH(CHECK(ret == 0) << "Brennetcomm Open with channel_id: " << 13,
               "F native: base/logging_test:[0-9]+ Check failed: ret == 0 "
               "Brennetcomm Open with channel_id: 13\n"
               "(.|\n)*F native: \\*\\*\\* Check failure stack trace: \\*\\*\\*"
               "(.|\n)*F native: terminating\\.\n");
}

TEST(LoggingDeathTest, CheckWithoutMessageHasNoTrailingBlank) {
  void* message_impl = nullptr;
  // Nothing is streamed, so the blank after the condition is dropped and the line ends
  // "nullptr\n".
  EXPECT_DEATH(CHECK(message_impl != nullptr),
               "Check failed: message_impl != nullptr\n");
}

TEST(LoggingDeathTest, ComparisonFormsPrintTheConditionAsWritten) {
  int a = 7, b = 3;
  EXPECT_DEATH(CHECK_EQ(0, a % b), "Check failed: 0 == a % b\n");
  EXPECT_DEATH(CHECK_GE(b, a) << "m", "Check failed: b >= a m\n");
}

TEST(LoggingDeathTest, MessagesKeepTheirTrailingBlank) {
  // A blank the caller streams stays; only the prefix's own blank is trimmed, and LOG(FATAL) has
  // no prefix.
  EXPECT_DEATH(LOG(FATAL) << "Unimplemented code ", "Unimplemented code \n");
  EXPECT_DEATH(CHECK(false) << "x ", "Check failed: false x \n");
}

TEST(LoggingDeathTest, LogFatalTerminates) {
  EXPECT_DEATH(LOG(FATAL) << "invalid hardware id",
               "F native: base/logging_test:[0-9]+ invalid hardware id\n"
               "(.|\n)*terminating");
}

TEST(Logging, PassingCheckEvaluatesConditionOnceAndLogsNothing) {
  platform::LogCapture capture;
  int calls = 0;
  // The condition runs once; as it holds, the streamed text is never evaluated and nothing is
  // logged.
  CHECK(++calls == 1) << "never";
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(capture.Entries().empty());
}

}  // namespace
}  // namespace base
