/*
 * Tests the parts of ipuctl info. InfoBatch is compared with a batch written in protobuf text
 * format. SummarizeInfo is fed a text-format answer modelled on ipuctld's, and copies of it with
 * one field changed. RunInfo runs against a FakeDaemon, with its stdout and stderr captured in
 * temporary files. That daemon answers without result bodies, so the RunInfo test checks the sent
 * batch and the resulting error rather than a summary.
 */
#include "tools/ipuctl/info_command.h"

#include <cstdio>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "platform/android/log_capture.h"
#include "platform/sim/scoped_platform.h"
#include "tools/ipuctl/cli.h"
#include "tools/ipuctl/fake_daemon.h"
#include "tools/ipuctl/subcommands.h"

namespace ipuctl {
namespace {

using ::ipuctl::testing::FakeDaemon;
using ::testing::HasSubstr;

// Parses `text` into a Message. A parse failure is recorded as a test failure showing the text,
// and the possibly partial message is still returned.
template <typename Message>
Message FromText(const std::string& text) {
  Message message;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &message))
      << text;
  return message;
}

TEST(InfoBatch, InitReadCleanUpAndFlushOnQueueZero) {
  // Serialized bytes are compared, so every field, the device path included, must match.
  EXPECT_EQ(InfoBatch("/dev/tolvane").SerializeAsString(),
            FromText<ipu::CommandMessages>(
                "queue_id: 0\n"
                "commands { id: 1 type: IPU_INIT\n"
                "           ipu_init { cfg_or_dev_path: '/dev/tolvane' } }\n"
                "commands { id: 2 type: IPU_GET_HW_CONFIG }\n"
                "commands { id: 3 type: CTRL_GET_TIMESTAMP }\n"
                "commands { id: 4 type: IPU_CLEANUP }\n"
                "commands { id: 5 type: CTRL_FLUSH_STATUSES }\n")
                .SerializeAsString());
}

// The answer ipuctld gives on hardware id 11.
const char kAnswer[] =
    "statuses { id: 1 status: OK }\n"
    "statuses { id: 2 status: OK\n"
    "  hw_config { hardware_id: 11 num_stps: 14 num_lbps: 16\n"
    "    hardware_version_major: HARDWARE_VERSION_MAJOR_2\n"
    "    hardware_version_minor: 1 hardware_version_patch: 0\n"
    "    dma_config { num_channels: 32 }\n"
    "    interrupt_controller_config { num_interrupts: 60 }\n"
    "    noc_config { model: 'wide_mesh' } clock_period: 1470 } }\n"
    "statuses { id: 3 status: OK\n"
    "  ctrl_get_timestamp { timestamp_ns: 123456789 } }\n"
    "statuses { id: 4 status: OK }\n"
    "statuses { id: 5 status: OK }\n";

// Each value starts in column 16, after the name padded by Line.
TEST(SummarizeInfo, OneLinePerItem) {
  std::string summary, error;
  ASSERT_TRUE(SummarizeInfo(FromText<ipu::CommandStatusMessages>(kAnswer),
                            &summary, &error))
      << error;
  EXPECT_EQ(summary,
            "hardware id:   11\n"
            "version:       2.1.0\n"
            "STPs:          14\n"
            "LBPs:          16\n"
            "DMA channels:  32\n"
            "interrupts:    60\n"
            "NOC model:     wide_mesh\n"
            "clock period:  1470 ps\n"
            "time:          123456789 ns\n");
}

// MergeFrom appends to repeated fields and overwrites scalars. The first change therefore adds a
// sixth status, while the second turns queue 0 into 1 and keeps five statuses.
TEST(SummarizeInfo, RefusesFailuresAndOtherAnswers) {
  struct Case {
    const char* change;  // text merged into kAnswer's message
    const char* error;
  };
  const Case cases[] = {
      {"statuses { id: 6 status: OK }",
       "unexpected answer from ipuctld: 6 statuses on queue 0"},
      {"queue_id: 1", "unexpected answer from ipuctld: 5 statuses on queue 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    auto answer = FromText<ipu::CommandStatusMessages>(kAnswer);
    answer.MergeFrom(FromText<ipu::CommandStatusMessages>(c.change));
    std::string summary, error;
    EXPECT_FALSE(SummarizeInfo(answer, &summary, &error));
    EXPECT_EQ(error, c.error);
  }

  struct StatusCase {
    int index;
    ipu::CommandStatusMessage::Status status;
    const char* error;
  };
  const StatusCase status_cases[] = {
      {0, ipu::CommandStatusMessage::FAILED,
       "IPU_INIT failed with status FAILED (ipuctld's log says why)"},
      {3, ipu::CommandStatusMessage::ERROR,
       "IPU_CLEANUP failed with status ERROR (ipuctld's log says why)"},
  };
  // Indexes 0 and 3 are IPU_INIT and IPU_CLEANUP, so each error names its command and the enum
  // name of its status.
  for (const StatusCase& c : status_cases) {
    auto answer = FromText<ipu::CommandStatusMessages>(kAnswer);
    answer.mutable_statuses(c.index)->set_status(c.status);
    std::string summary, error;
    EXPECT_FALSE(SummarizeInfo(answer, &summary, &error));
    EXPECT_EQ(error, c.error);
  }

  auto answer = FromText<ipu::CommandStatusMessages>(kAnswer);
  // Index 2 should carry id 3, so changing it to 7 gives "status 3 has id 7" while the two
  // statuses before it still pass.
  answer.mutable_statuses(2)->set_id(7);
  std::string summary, error;
  EXPECT_FALSE(SummarizeInfo(answer, &summary, &error));
  EXPECT_EQ(error, "unexpected answer from ipuctld: status 3 has id 7");
  answer = FromText<ipu::CommandStatusMessages>(kAnswer);
  // Every status is still OK, but the missing hardware configuration is caught.
  answer.mutable_statuses(1)->clear_hw_config();
  EXPECT_FALSE(SummarizeInfo(answer, &summary, &error));
  EXPECT_THAT(error, HasSubstr("no hardware configuration"));
}

// Captures what a subcommand writes.
class Output {
 public:
  // tmpfile opens in update mode, so what the subcommand writes can later be read back from the
  // same FILE.
  Output() : out_(tmpfile()), err_(tmpfile()) {}
  ~Output() {
    fclose(out_);
    fclose(err_);
  }
  Io io() const { return Io{out_, err_}; }
  std::string out() const { return Contents(out_); }
  std::string err() const { return Contents(err_); }

 private:
  // Flushes pending output, rewinds and reads everything from the start, leaving the position at
  // the end.
  static std::string Contents(FILE* f) {
    fflush(f);
    rewind(f);
    std::string s;
    for (int c; (c = fgetc(f)) != EOF;) s += static_cast<char>(c);
    return s;
  }
  FILE* out_;
  FILE* err_;
};

TEST(RunInfo, SendsTheBatchAndReportsAnAnswerWithoutConfiguration) {
  platform::sim::ScopedPlatform sim;
  platform::LogCapture capture;
  // The stand-in answers every command OK but carries no results.
  FakeDaemon daemon(kDefaultPort);
  Output output;
  // The command fails because the answer lacks a hardware configuration, yet the batch it sent can
  // still be inspected.
  EXPECT_EQ(
      RunInfo({"--timeout-ms", "3000", "--device", "/dev/ipu"}, output.io()),
      kExitFailed);
  // received() is read only after the daemon has recorded a message.
  ASSERT_TRUE(daemon.WaitForMessages(1));
  ipu::CommandMessages sent;
  ASSERT_TRUE(sent.ParseFromString(daemon.received()[0].body));
  // The sent bytes parse back into exactly InfoBatch("/dev/ipu"), so the --device value reached
  // IPU_INIT.
  EXPECT_EQ(sent.SerializeAsString(),
            InfoBatch("/dev/ipu").SerializeAsString());
  // Nothing reaches stdout when no summary could be built.
  EXPECT_EQ(output.out(), "");
  EXPECT_THAT(output.err(),
              HasSubstr("ipuctl: info: unexpected answer from ipuctld: no "
                        "hardware configuration"));
}

TEST(RunInfo, ArgumentMistakes) {
  // A trailing --device with no path, an unknown option and a --port value that ParseLinkOption
  // rejects all end with kExitUsage and point to the help.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{
           {"--device"}, {"--frobnicate"}, {"--port", "x"}}) {
    Output output;
    EXPECT_EQ(RunInfo(args, output.io()), kExitUsage);
    EXPECT_THAT(output.err(), HasSubstr("(see ipuctl info --help)"));
  }
  Output output;
  // --help prints the usage, the link options and the tail, and exits 0.
  EXPECT_EQ(RunInfo({"--help"}, output.io()), kExitOk);
  EXPECT_THAT(output.out(), HasSubstr("usage: ipuctl info"));
}

}  // namespace
}  // namespace ipuctl
