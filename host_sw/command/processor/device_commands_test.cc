// The device and resource commands, run by a command processor against the
// simulated IPU ("/dev/ipu" of hardware id 11 with the state manager).
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "host_sw/command/processor/command_processor.h"
#include "host_sw/command/processor/fake_comm.h"
#include "host_sw/hal/ipu_driver_records.h"
#include "host_sw/hal/ipu_hardware_setup.h"
#include "platform/android/log_capture.h"
#include "platform/device_io.h"
#include "platform/sim/scoped_platform.h"

namespace ipu {
namespace {

using ::ipu::testing::FakeComm;
using ::platform::sim::IpuModel;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::StartsWith;

// The status codes as plain ints, so they compare directly with the status() values that Codes
// collects.
constexpr int kOk = CommandStatusMessage::OK;
constexpr int kError = CommandStatusMessage::ERROR;
constexpr int kFailed = CommandStatusMessage::FAILED;
constexpr int kInvalidArgument = CommandStatusMessage::INVALID_ARGUMENT;

// The real hardware setup, counting its set-ups.
class CountingSetup : public IpuHardwareSetup {
 public:
  // Records each path before delegating, so a failed set-up is recorded as well; tests read paths
  // to count set-ups and see which path each one used.
  int32_t SetupHardware(const std::string& cfg_or_dev_path) override {
    paths.push_back(cfg_or_dev_path);
    return IpuHardwareSetup::SetupHardware(cfg_or_dev_path);
  }
  std::vector<std::string> paths;
};

// An allocator that never provides a buffer.
class NoBufferAllocator : public brennet::BufferAllocator {
 public:
  std::unique_ptr<brennet::Buffer> AllocateBuffer(uint32_t, uint32_t) override {
    return nullptr;
  }
};

// The path defaults to empty; the tests expect the simulated platform to set up from "".
CommandMessage Init(const std::string& path = "") {
  CommandMessage command;
  command.set_type(CommandMessage::IPU_INIT);
  command.mutable_ipu_init()->set_cfg_or_dev_path(path);
  return command;
}
// Each mask has one bit per unit id: 0b110 selects units 1 and 2, and 0b10 selects unit 1.
CommandMessage Acquire(uint64_t stp, uint64_t lbp, uint64_t dma, uint64_t irq,
                       uint64_t timeout_ns) {
  CommandMessage command;
  command.set_type(CommandMessage::IPU_ACQUIRE_RESOURCES);
  auto* body = command.mutable_ipu_acquire_resources();
  body->set_stp_id_mask(stp);
  body->set_lbp_id_mask(lbp);
  body->set_dma_channel_id_mask(dma);
  body->set_interrupt_id_mask(irq);
  body->set_timeout_ns(timeout_ns);
  return command;
}
// A command with a type and no body, so its body_case is unset; handlers that check the body
// refuse it.
CommandMessage Plain(CommandMessage::Type type) {
  CommandMessage command;
  command.set_type(type);
  return command;
}
// The commands whose handlers read no body.
const CommandMessage kCleanup = Plain(CommandMessage::IPU_CLEANUP);
const CommandMessage kGetHwConfig = Plain(CommandMessage::IPU_GET_HW_CONFIG);
const CommandMessage kReset = Plain(CommandMessage::IPU_RESET);
const CommandMessage kRelease = Plain(CommandMessage::IPU_RELEASE_RESOURCES);

// Error lines of the command processor, without their "file:line " prefix.
std::vector<std::string> ProcessorErrors(const platform::LogCapture& log) {
  std::vector<std::string> errors;
  for (const platform::LogEntry& entry : log.Entries()) {
    const std::string prefix = "host_sw/command/processor/command_processor:";
    if (entry.priority != base::kLogPriorityError ||
        entry.text.rfind(prefix, 0) != 0) {
      continue;
    }
    // Drops everything up to and including the first space, so "file:line IpuReset failed..."
    // becomes "IpuReset failed...". With no space, find gives npos, npos + 1 wraps to 0, and the
    // whole text is kept.
    errors.push_back(entry.text.substr(entry.text.find(' ') + 1));
  }
  return errors;
}

class DeviceCommandsTest : public ::testing::Test {
 protected:
  // Serves `connections` + 1 host connections.
  void Start(uint32_t connections = 0) {
    auto comm = std::make_unique<FakeComm>();
    // The raw pointers stay valid only while processor_ lives, because the processor owns the fake
    // comm and the setup.
    host_ = comm.get();
    auto setup = std::make_unique<CountingSetup>();
    setup_ = setup.get();
    processor_ = std::make_unique<CommandProcessor>(
        std::move(comm), std::move(setup),
        std::make_unique<NoBufferAllocator>());
    // Assigned before the thread starts, because the thread reads connections_ through this.
    connections_ = connections;
    thread_ = std::thread([this] { processor_->Run(connections_); });
  }
  // Zero extra connections, so each test starts with a processor that serves one connection.
  void SetUp() override { Start(); }
  void TearDown() override { Stop(); }

  void Stop() {
    // Makes a second call harmless, for example TearDown after a test has already called Stop.
    if (!thread_.joinable()) return;
    // Ends every connection not yet ended. For example, with connections_ 1 and ended_ 1 it queues
    // one end; with connections_ 0 and ended_ 0 it queues one. ended_ is not reset by Start, so a
    // restarted processor relies on its earlier value.
    for (uint32_t i = ended_; i <= connections_; ++i) host_->EndConnection();
    thread_.join();
  }
  // Ends the current connection; the next starts with fresh queues.
  void EndConnection() {
    host_->EndConnection();
    ++ended_;
    // Ids count from 1 again because each connection starts fresh.
    next_id_ = 1;
  }

  // Runs `commands` and a flush as one batch on queue 0; the statuses of
  // `commands` (ids from 1 up within a connection).
  std::vector<CommandStatusMessage> Run(std::vector<CommandMessage> commands) {
    CommandMessages batch;
    for (CommandMessage& command : commands) {
      command.set_id(next_id_++);
      *batch.add_commands() = command;
    }
    // The flush goes last, and its status makes the processor send everything at once; each batch
    // is expected to produce exactly one send.
    CommandMessage* flush = batch.add_commands();
    flush->set_id(next_id_++);
    flush->set_type(CommandMessage::CTRL_FLUSH_STATUSES);
    host_->Deliver(batch);
    // sends_ counts every send since Start, and WaitForSends returns all of them, so back() is
    // this batch's reply.
    auto sent = host_->WaitForSends(++sends_);
    EXPECT_EQ(sent.size(), sends_);
    CommandStatusMessages statuses;
    EXPECT_TRUE(statuses.ParseFromString(sent.back().body));
    std::vector<CommandStatusMessage> result(statuses.statuses().begin(),
                                             statuses.statuses().end());
    // One status for each command plus one for the flush.
    EXPECT_EQ(result.size(), commands.size() + 1);
    result.pop_back();  // the flush's own status
    return result;
  }
  // The status code of each command of `commands`.
  std::vector<int> Codes(std::vector<CommandMessage> commands) {
    std::vector<int> codes;
    for (const CommandStatusMessage& status : Run(std::move(commands))) {
      codes.push_back(status.status());
    }
    return codes;
  }

  IpuModel* ipu() { return sim_.ipu(); }

  // Declared first, so it is destroyed after processor_ and outlives the processor's hardware
  // objects.
  platform::sim::ScopedPlatform sim_;
  FakeComm* host_ = nullptr;
  CountingSetup* setup_ = nullptr;
  std::unique_ptr<CommandProcessor> processor_;
  std::thread thread_;
  uint32_t connections_ = 0;
  uint32_t ended_ = 0;
  uint64_t next_id_ = 1;
  size_t sends_ = 0;
};

// IPU_INIT and IPU_CLEANUP.

TEST_F(DeviceCommandsTest, InitCreatesTheHalThatLaterCommandsUse) {
  // The capture sees only messages logged after it is created.
  platform::LogCapture log;
  // Init, then reset and an acquire of STPs 1 and 2, all through the new HAL.
  EXPECT_THAT(Codes({Init(), kReset, Acquire(0b110, 0, 0, 0, 0)}),
              ElementsAre(kOk, kOk, kOk));
  EXPECT_THAT(setup_->paths, ElementsAre(""));
  EXPECT_EQ(ipu()->reset_count(), 1);
  EXPECT_THAT(ipu()->HeldUnits(IpuModel::Unit::kStp), ElementsAre(1, 2));
  EXPECT_THAT(log.Messages(), IsEmpty());
}

TEST_F(DeviceCommandsTest, SecondInitIsRefusedAndTheFirstHalStays) {
  ASSERT_THAT(Codes({Init(), Acquire(0b10, 0, 0, 0, 0)}),
              ElementsAre(kOk, kOk));
  platform::LogCapture log;
  // The refused init must not replace the HAL: STP 1, taken through the first HAL, is still held,
  // and the release below frees it.
  EXPECT_THAT(Codes({Init()}), ElementsAre(kError));
  EXPECT_THAT(ProcessorErrors(log),
              ElementsAre(StartsWith(
                  "IpuInit failed: already initialized. Command: ")));
  // Still the first layer: it holds what it took.
  EXPECT_THAT(ipu()->HeldUnits(IpuModel::Unit::kStp), ElementsAre(1));
  EXPECT_THAT(Codes({kRelease}), ElementsAre(kOk));
  EXPECT_THAT(ipu()->HeldUnits(IpuModel::Unit::kStp), IsEmpty());
  EXPECT_EQ(setup_->paths.size(), 1u);
}

TEST_F(DeviceCommandsTest, InitAfterCleanupReusesTheSetupAndIgnoresItsPath) {
  EXPECT_THAT(Codes({Init(), Acquire(0b10, 0, 0, 0, 0), kCleanup}),
              ElementsAre(kOk, kOk, kOk));
  // Cleaning up closed the layer's descriptor: the driver released STP 1.
  EXPECT_THAT(ipu()->HeldUnits(IpuModel::Unit::kStp), IsEmpty());
  platform::LogCapture log;
  // The set-up flag is already true, so the bad path is never used: paths still holds only "", and
  // the reset works through the new HAL.
  EXPECT_THAT(Codes({Init("/no/such/device"), kReset}), ElementsAre(kOk, kOk));
  EXPECT_THAT(setup_->paths, ElementsAre(""));
  EXPECT_THAT(log.Messages(), IsEmpty());
}

TEST_F(DeviceCommandsTest, CleanupWithoutHal) {
  platform::LogCapture log;
  // Cleanup is refused before init, succeeds once, and is refused again because it dropped the
  // HAL.
  EXPECT_THAT(Codes({kCleanup, Init(), kCleanup, kCleanup}),
              ElementsAre(kError, kOk, kOk, kError));
  EXPECT_THAT(ProcessorErrors(log),
              ElementsAre("IpuCleanup failed: not initialized.",
                          "IpuCleanup failed: not initialized."));
}

TEST_F(DeviceCommandsTest, InitWithoutItsBody) {
  // The type says IPU_INIT but the body is an acquire; the handler checks the body case, not the
  // type, so it refuses.
  CommandMessage other_body = Acquire(1, 0, 0, 0, 0);
  other_body.set_type(CommandMessage::IPU_INIT);
  platform::LogCapture log;
  EXPECT_THAT(Codes({Plain(CommandMessage::IPU_INIT), other_body}),
              ElementsAre(kError, kError));
  EXPECT_THAT(ProcessorErrors(log),
              ElementsAre("IpuInit missing ipu_init field",
                          "IpuInit missing ipu_init field"));
  // Both are refused before the set-up is reached.
  EXPECT_THAT(setup_->paths, IsEmpty());
}

TEST_F(DeviceCommandsTest, FailedSetupIsRetriedByTheNextInit) {
  // mkstemp creates a regular file, which the set-up opens and rejects with EINVAL; set-up stays
  // undone, so the next init runs it again with "".
  char path[] = "/tmp/device-commands-test-XXXXXX";
  int tmp = mkstemp(path);
  ASSERT_GE(tmp, 0);
  close(tmp);
  platform::LogCapture log;
  // A path that is no IPU node is opened, refused, and leaves no HAL.
  EXPECT_THAT(Codes({Init(path), kReset}), ElementsAre(kFailed, kError));
  EXPECT_THAT(ProcessorErrors(log),
              ElementsAre(AllOf(StartsWith("IpuInit failed to setup hardware. "
                                           "Command: "),
                                EndsWith(" Error: Invalid argument")),
                          "IpuReset failed: not initialized."));
  // The temporary file is removed here, once the failing init has used it.
  unlink(path);
  EXPECT_THAT(Codes({Init()}), ElementsAre(kOk));
  EXPECT_THAT(setup_->paths, ElementsAre(path, ""));
}

TEST_F(DeviceCommandsTest, InitFailuresAfterTheSetupLeaveNoHal) {
  // Initialize's capability request fails.
  sim_.platform()->FailRequest(kIpuNode, kIpuRequestGetCapabilities, EIO, 1);
  platform::LogCapture log;
  // The set-up succeeds, but Initialize fails, so the HAL is discarded and the reset that follows
  // finds none.
  EXPECT_THAT(Codes({Init(), kReset}), ElementsAre(kFailed, kError));
  // The device cannot be opened for the layer.
  sim_.platform()->FailOpen(kIpuNode, EACCES, 1);
  EXPECT_THAT(Codes({Init(), kReset}), ElementsAre(kFailed, kError));
  EXPECT_THAT(ProcessorErrors(log),
              ElementsAre("IpuInit failed to initialize hardware: "
                          "Input/output error",
                          "IpuReset failed: not initialized.",
                          "IpuInit failed to create HAL.",
                          "IpuReset failed: not initialized."));
  // The set-up itself succeeded the first time and is not repeated.
  EXPECT_THAT(Codes({Init(), kReset}), ElementsAre(kOk, kOk));
  EXPECT_THAT(setup_->paths, ElementsAre(""));
}

TEST_F(DeviceCommandsTest, EndOfConnectionReleasesTheHal) {
  Stop();
  // Restarts with one extra connection, so the processor serves two.
  Start(/*connections=*/1);
  ASSERT_THAT(Codes({Init(), Acquire(0b10, 0b1, 0, 0, 0)}),
              ElementsAre(kOk, kOk));
  // After the first connection ends, the next reset is refused and STP 1 is no longer held, so the
  // HAL and its resources did not survive the end of the connection.
  EndConnection();
  // The next connection needs a new IPU_INIT; the set-up is kept.
  platform::LogCapture log;
  EXPECT_THAT(Codes({kReset, Init(), kReset}), ElementsAre(kError, kOk, kOk));
  EXPECT_THAT(ipu()->HeldUnits(IpuModel::Unit::kStp), IsEmpty());
  EXPECT_THAT(ProcessorErrors(log),
              ElementsAre("IpuReset failed: not initialized."));
  EXPECT_EQ(setup_->paths.size(), 1u);
}

// IPU_GET_HW_CONFIG.

TEST_F(DeviceCommandsTest, HwConfigIsTheSetupsCurrentConfiguration) {
  // Asked before any init, it reports the set-up's defaults.
  std::vector<CommandStatusMessage> before = Run({kGetHwConfig});
  ASSERT_EQ(before[0].status(), kOk);
  ASSERT_TRUE(before[0].has_hw_config());
  // The defaults before any set-up: no hardware id, one STP.
  EXPECT_EQ(before[0].hw_config().hardware_id(), -1);
  EXPECT_EQ(before[0].hw_config().num_stps(), 1);

  std::vector<CommandStatusMessage> after =
      Run({Init(), kCleanup, kGetHwConfig});
  ASSERT_EQ(after[2].status(), kOk);
  EXPECT_EQ(after[2].hw_config().hardware_id(), 11);
  EXPECT_EQ(after[2].hw_config().num_stps(), 14);
  EXPECT_EQ(after[2].hw_config().num_lbps(), 16);
  EXPECT_EQ(after[2].hw_config().device_kind(), 4);
}

// Commands that need the HAL.

TEST_F(DeviceCommandsTest, CommandsWithoutHalTouchNoHardware) {
  struct Case {
    CommandMessage command;
    const char* error;
  };
  const Case cases[] = {
      {kReset, "IpuReset failed: not initialized."},
      {Acquire(0b10, 0b1, 0b1, 0b1, 0),
       "IpuAcquireResources failed: not initialized."},
      {kRelease, "IpuReleaseResources failed: not initialized."},
  };
  // Each command is tried twice: before any init, and after an init followed by a cleanup.
  for (bool after_cleanup : {false, true}) {
    if (after_cleanup) {
      ASSERT_THAT(Codes({Init(), kCleanup}), ElementsAre(kOk, kOk));
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.error);
      platform::LogCapture log;
      EXPECT_THAT(Codes({c.command}), ElementsAre(kError));
      EXPECT_THAT(ProcessorErrors(log), ElementsAre(c.error));
    }
  }
  // Neither pass reached the hardware: no reset and no unit held.
  EXPECT_EQ(ipu()->reset_count(), 0);
  EXPECT_THAT(ipu()->HeldUnits(IpuModel::Unit::kStp), IsEmpty());
  EXPECT_THAT(ipu()->HeldUnits(IpuModel::Unit::kLbp), IsEmpty());
}

TEST_F(DeviceCommandsTest, AcquireWithAnotherBodyIsAnInvalidArgument) {
  // An ipu_init body under the acquire type.
  CommandMessage init_body = Init();
  init_body.set_type(CommandMessage::IPU_ACQUIRE_RESOURCES);
  platform::LogCapture log;
  // Refused for its body even before there is a HAL.
  EXPECT_THAT(
      Codes({init_body, Plain(CommandMessage::IPU_ACQUIRE_RESOURCES), Init(),
             init_body}),
      ElementsAre(kInvalidArgument, kInvalidArgument, kOk, kInvalidArgument));
  const auto missing = StartsWith(
      "IpuAcquireResources missing ipu_acquire_resources field Command: ");
  EXPECT_THAT(ProcessorErrors(log), ElementsAre(missing, missing, missing));
  EXPECT_THAT(ipu()->HeldUnits(IpuModel::Unit::kStp), IsEmpty());
}

TEST_F(DeviceCommandsTest, DriverFailuresAreReportedAsFailed) {
  // Another descriptor allocates STP 1, and 1000000 ns (1 ms) later the acquire of STPs 1 and 2
  // gives up with ETIMEDOUT, logged as "Connection timed out". The reset and release fail with the
  // injected EIO.
  ASSERT_THAT(Codes({Init()}), ElementsAre(kOk));
  // STP 1 belongs to another process; the driver waits 1 ms for it.
  int other = platform::Device().Open(kIpuNode, O_RDWR);
  ASSERT_GE(other, 0);
  ASSERT_EQ(platform::Device().Ioctl(other, kIpuRequestAllocateProcessor,
                                     reinterpret_cast<void*>(uintptr_t{1})),
            0);
  sim_.platform()->FailRequest(kIpuNode, kIpuRequestResetIpu, EIO, 1);
  sim_.platform()->FailRequest(kIpuNode, kIpuRequestFreeResources, EIO, 1);
  platform::LogCapture log;
  EXPECT_THAT(Codes({Acquire(0b110, 0, 0, 0, 1000000), kReset, kRelease}),
              ElementsAre(kFailed, kFailed, kFailed));
  EXPECT_THAT(
      ProcessorErrors(log),
      ElementsAre("IpuAcquireResources failed: Connection timed out",
                  AllOf(StartsWith("IpuReset failed: Input/output error "
                                   "Command: ")),
                  "IpuReleaseResources failed: Input/output error"));
  // The failures leave the HAL in place.
  EXPECT_THAT(Codes({Acquire(0b100, 0, 0, 0, 0), kReset, kRelease}),
              ElementsAre(kOk, kOk, kOk));
  // Frees STP 1 held by the other descriptor.
  platform::Device().Close(other);
}

}  // namespace
}  // namespace ipu
