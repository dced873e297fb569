/*
 * Tests IpuHardwareSetup against a simulated platform whose device nodes and state manager each
 * test can add or remove. It covers device choice, power-up retries, the capability request and
 * creation of the hardware access layer. RecordingDeviceIo records the paths opened, the requests
 * sent and the descriptors still open. Each case therefore checks what reached the device, as well
 * as the result and the logged message. A fresh setup or recorder is made where earlier state
 * would blur a case.
 */
#include "host_sw/hal/ipu_hardware_setup.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "host_sw/hal/ipu_driver_records.h"
#include "host_sw/hal/ipu_hardware_hal.h"
#include "host_sw/hal/recording_device_io.h"
#include "platform/android/log_capture.h"
#include "platform/sim/scoped_platform.h"

namespace ipu {
namespace {

using platform::sim::IpuModel;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

class IpuHardwareSetupTest : public testing::Test {
 protected:
  // A coprocessor without "/dev/tolvane": "/dev/ipu" and the state manager.
  IpuHardwareSetupTest() { sim_.ipu()->SetNodePresent(kTolvaneNode, false); }

  IpuModel* ipu() { return sim_.ipu(); }
  // Requests that reached the device, without their records.
  std::vector<unsigned long> RequestNumbers() const {
    std::vector<unsigned long> numbers;
    // Keeps only the request numbers so that sequences compare with ElementsAre.
    for (const auto& r : io_.requests()) numbers.push_back(r.request);
    return numbers;
  }

  // sim_ comes first because io_ is built from its platform.
  platform::sim::ScopedPlatform sim_;
  RecordingDeviceIo io_{sim_.platform()};
  IpuHardwareSetup setup_;
};

// Device choice.

TEST_F(IpuHardwareSetupTest,
       ChoosesTolvaneFirstThenIpuWhenTheStateManagerIsThere) {
  struct Case {
    bool tolvane;
    bool state_manager;
    int32_t result;
    const char* path;
  };
  const Case cases[] = {
      {true, true, 0, kTolvaneNode},
      {true, false, 0, kTolvaneNode},
      {false, true, 0, kIpuNode},
      {false, false, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tolvane " << c.tolvane
                                    << ", state manager " << c.state_manager);
    ipu()->SetNodePresent(kTolvaneNode, c.tolvane);
    // "/dev/ipu" is chosen whether or not it exists yet.
    ipu()->SetNodePresent(kIpuNode, false);
    sim_.state_manager()->SetPresent(c.state_manager);
    // A fresh setup per case stops a path chosen earlier from carrying over. On failure the device
    // path stays empty.
    IpuHardwareSetup setup;
    platform::LogCapture log;
    EXPECT_EQ(setup.SetDevicePath(""), c.result);
    EXPECT_EQ(setup.device_path(), c.path);
    if (c.result == 0) {
      EXPECT_THAT(log.Messages(), IsEmpty());
    } else {
      EXPECT_THAT(log.Messages(base::kLogPriorityError),
                  ElementsAre("No valid tolvane/ipu device."));
    }
  }
}

TEST_F(IpuHardwareSetupTest, NoDeviceAtAllFailsWithMinusOne) {
  sim_.state_manager()->SetPresent(false);
  platform::LogCapture log;
  EXPECT_EQ(setup_.SetupHardware(""), -1);
  EXPECT_THAT(log.Messages(base::kLogPriorityError),
              ElementsAre("No valid tolvane/ipu device."));
  // SetDevicePath fails before any open, so nothing is opened.
  EXPECT_THAT(io_.opened_paths(), IsEmpty());
}

TEST_F(IpuHardwareSetupTest, AnExplicitPathIsTakenUnchecked) {
  EXPECT_EQ(setup_.SetDevicePath("/no/such/node"), 0);
  EXPECT_EQ(setup_.device_path(), "/no/such/node");
}

// Power-up retries.

TEST_F(IpuHardwareSetupTest, IpuThatStaysAbsentIsPoweredOffAfterFourAttempts) {
  // With the state manager present but the node absent, the first open and all three retries fail
  // with ENOENT.
  ipu()->SetNodePresent(kIpuNode, false);
  platform::LogCapture log;
  const absl::Time start = absl::Now();
  EXPECT_EQ(setup_.SetupHardware(""), -ENOENT);
  // Three 15 ms sleeps give the lower bound; no upper bound is checked.
  EXPECT_GE(absl::Now() - start, absl::Milliseconds(45));
  EXPECT_EQ(ipu()->open_attempts(kIpuNode), 4);
  EXPECT_THAT(log.Messages(base::kLogPriorityError),
              ElementsAre("Attempt to use Ondrel IPU while powered off"));
}

TEST_F(IpuHardwareSetupTest, IpuThatAppearsWhilePoweringUpIsUsed) {
  // The node opens 30 ms after the first attempt: the first attempt and at
  // least the first retry fail, the fourth attempt at the latest succeeds.
  ipu()->SetPowerUpDelay(std::chrono::milliseconds(30));
  platform::LogCapture log;
  EXPECT_EQ(setup_.SetupHardware(""), 0);
  EXPECT_GE(ipu()->open_attempts(kIpuNode), 3);
  EXPECT_LE(ipu()->open_attempts(kIpuNode), 4);
  EXPECT_THAT(log.Messages(), IsEmpty());
  EXPECT_EQ(setup_.GetHardwareId(), 11);
  // SetupHardware closes its descriptor after the capability request, so none stays open.
  EXPECT_EQ(io_.open_descriptors(), 0);
}

TEST_F(IpuHardwareSetupTest, OpenFailuresAndTheirMessages) {
  struct Case {
    const char* name;
    const char* path;
    bool state_manager;
    std::vector<int> open_errors;  // of "/dev/ipu", in order
    int32_t result;
    int attempts;
    const char* message;
  };
  const Case cases[] = {
      // Not ENOENT: no retry.
      {"ipu refused",
       "",
       true,
       {EACCES},
       -EACCES,
       1,
       "Failed to open IPU device. File: /dev/ipu"},
      // ENOENT, then another error while retrying.
      {"ipu fails while powering up",
       "",
       true,
       {ENOENT, ENOENT, EIO},
       -EIO,
       3,
       "Failed to open Ondrel IPU device"},
      // Without the state manager "/dev/ipu" is not retried.
      {"explicit ipu, no state manager",
       kIpuNode,
       false,
       {ENOENT},
       -ENOENT,
       1,
       "Failed to open IPU device. File: /dev/ipu"},
      // Only "/dev/ipu" is retried.
      {"explicit tolvane absent",
       kTolvaneNode,
       true,
       {},
       -ENOENT,
       0,
       "Failed to open IPU device. File: /dev/tolvane"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.state_manager()->SetPresent(c.state_manager);
    RecordingDeviceIo io(sim_.platform());
    // Each case gets its own recorder, so opened paths count only that case. FailOpens makes the
    // opens of "/dev/ipu" fail with the listed errors in turn.
    io.FailOpens(kIpuNode, c.open_errors);
    IpuHardwareSetup setup;
    platform::LogCapture log;
    EXPECT_EQ(setup.SetupHardware(c.path), c.result);
    EXPECT_THAT(log.Messages(base::kLogPriorityError), ElementsAre(c.message));
    int attempts = 0;
    for (const std::string& path : io.opened_paths()) {
      // Only opens of "/dev/ipu" are counted, which is why the tolvane case shows zero.
      attempts += path == kIpuNode;
    }
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(setup.GetHardwareId(), 0) << "no description derived";
  }
}

// Capability request.

TEST_F(IpuHardwareSetupTest, EachNodeIsAskedWithItsOwnCapabilityRequest) {
  ASSERT_EQ(setup_.SetupHardware(kIpuNode), 0);
  // Tolvane is made available before the second, explicit setup.
  ipu()->SetNodePresent(kTolvaneNode, true);
  ASSERT_EQ(setup_.SetupHardware(kTolvaneNode), 0);
  EXPECT_THAT(RequestNumbers(), ElementsAre(kIpuRequestGetIpuCapabilities,
                                            kIpuRequestGetCapabilities));
  // The descriptor served the capability request only.
  EXPECT_EQ(io_.open_descriptors(), 0);
}

TEST_F(IpuHardwareSetupTest, FailedCapabilityRequestClosesAndReportsErrno) {
  ipu()->SetNodePresent(kTolvaneNode, true);
  struct Case {
    const char* path;
    unsigned long request;
    const char* message;
  };
  const Case cases[] = {
      {kIpuNode, kIpuRequestGetIpuCapabilities,
       "Failed to get IPU capabilities. Error: Input/output error"},
      {kTolvaneNode, kIpuRequestGetCapabilities,
       "Failed to get Tolvane capabilities. Error: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Injects EIO on the node's own capability request.
    sim_.platform()->FailRequest(c.path, c.request, EIO, 1);
    platform::LogCapture log;
    EXPECT_EQ(setup_.SetupHardware(c.path), -EIO);
    EXPECT_THAT(log.Messages(base::kLogPriorityError), ElementsAre(c.message));
    // The descriptor is closed on this failure path too.
    EXPECT_EQ(io_.open_descriptors(), 0);
    EXPECT_EQ(setup_.GetHardwareId(), 0);
  }
}

TEST_F(IpuHardwareSetupTest, CapabilityRecordOverridesCountsAndSetsDeviceKind) {
  struct Case {
    uint8_t flag_a;
    uint8_t flag_b;
    int32_t device_kind;
  };
  // flag_a decides first, so {1, 1} gives 2, the same as {1, 0}.
  const Case cases[] = {{1, 0, 2}, {1, 1, 2}, {0, 1, 3}, {0, 0, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "flags " << int{c.flag_a} << ", " << int{c.flag_b});
    IpuCapabilities capabilities = IpuModel::CapabilitiesOf(11);
    capabilities.word0 = 0xA0;
    capabilities.word1 = 0xB1;
    capabilities.word2 = 0xC2;
    capabilities.num_stps = 3;
    capabilities.num_interrupts = 40;
    capabilities.num_lbps = 5;
    capabilities.num_dma_channels = 7;
    capabilities.flag_a = c.flag_a;
    capabilities.flag_b = c.flag_b;
    ipu()->SetCapabilities(capabilities);

    IpuHardwareSetup setup;
    ASSERT_EQ(setup.SetupHardware(""), 0);
    const HwConfig& config = setup.GetHwConfig();
    EXPECT_EQ(config.hardware_id, 11);
    EXPECT_EQ(config.num_stps, 3);
    EXPECT_EQ(config.interrupt_controller_config.num_interrupts, 40);
    EXPECT_EQ(config.num_lbps, 5);
    EXPECT_EQ(config.dma_config.num_channels, 7);
    EXPECT_EQ(config.device_kind, c.device_kind);
    // Everything else is the built-in configuration of id 11.
    EXPECT_EQ(config.clock_period, 1470);
    EXPECT_EQ(config.noc_config.model, "wide_mesh");
    // The description follows the configuration.
    EXPECT_EQ(setup.GetNumStps(), 3);
    EXPECT_EQ(setup.GetNumLbps(), 5);
    EXPECT_EQ(setup.GetNumDmaChannels(), 7);
    EXPECT_EQ(setup.GetConfiguredNumInterrupts(), 40);
    EXPECT_EQ(setup.GetDeviceKind(), c.device_kind);
    EXPECT_EQ(setup.GetCapabilityWord0(), 0xA0u);
    EXPECT_EQ(setup.GetCapabilityWord1(), 0xB1u);
    EXPECT_EQ(setup.GetCapabilityWord2(), 0xC2u);
  }
}

TEST_F(IpuHardwareSetupTest, RepeatedSetupReplacesTheConfiguration) {
  ASSERT_EQ(setup_.SetupHardware(""), 0);
  EXPECT_EQ(setup_.GetNumStps(), 14);
  // Switches the reported capabilities from id 11 to id 5. The second setup rebuilds the
  // configuration and description from id 5.
  ipu()->SetCapabilities(IpuModel::CapabilitiesOf(5));
  ASSERT_EQ(setup_.SetupHardware(""), 0);
  EXPECT_EQ(setup_.GetHardwareId(), 5);
  EXPECT_EQ(setup_.GetNumStps(), 2);
  EXPECT_EQ(setup_.GetNumMipiInputStreams(), 1);
}

// A path from the host that is no IPU node.

TEST_F(IpuHardwareSetupTest, OtherExistingPathIsOpenedThenRefused) {
  // mkstemp creates a real file, so the open succeeds and only the path check refuses it.
  char path[] = "/tmp/ipu-setup-test-XXXXXX";
  int tmp = mkstemp(path);
  ASSERT_GE(tmp, 0);
  close(tmp);
  platform::LogCapture log;
  EXPECT_EQ(setup_.SetupHardware(path), -EINVAL);
  EXPECT_THAT(io_.opened_paths(), ElementsAre(path));
  EXPECT_EQ(io_.open_descriptors(), 0) << "the descriptor is closed";
  EXPECT_THAT(RequestNumbers(), IsEmpty()) << "no capability request";
  EXPECT_THAT(
      log.Messages(base::kLogPriorityError),
      ElementsAre(std::string("Invalid tolvane/ipu device path: ") + path));
  EXPECT_EQ(setup_.GetHardwareId(), 0);
  unlink(path);
}

// The hardware access layer.

TEST_F(IpuHardwareSetupTest, CreateHalOpensItsOwnDescriptor) {
  ASSERT_EQ(setup_.SetupHardware(""), 0);
  std::unique_ptr<HalInterface> hal = setup_.CreateHal();
  ASSERT_NE(hal, nullptr);
  EXPECT_EQ(io_.open_descriptors(), 1);
  // Two opens of "/dev/ipu": the one from SetupHardware, closed after the capability request, and
  // the layer's, which is still open.
  EXPECT_THAT(io_.opened_paths(), ElementsAre(kIpuNode, kIpuNode));
  hal.reset();
  EXPECT_EQ(io_.open_descriptors(), 0);
}

TEST_F(IpuHardwareSetupTest, CreateHalWithoutDeviceReturnsNullSilently) {
  ASSERT_EQ(setup_.SetupHardware(""), 0);
  // Removing the node after setup makes CreateHal's own open fail.
  ipu()->SetNodePresent(kIpuNode, false);
  platform::LogCapture log;
  EXPECT_EQ(setup_.CreateHal(), nullptr);
  EXPECT_THAT(log.Messages(), IsEmpty());
}

TEST(IpuHardwareSetupDeathTest, CreateHalBeforeSetupIsAProgrammingError) {
  IpuHardwareSetup setup;
  // Setup never ran, so no description was derived and the CHECK aborts.
  EXPECT_DEATH(setup.CreateHal(),
               "Check failed: ipu_desc_.stp_desc.scalar_memory_entries_ > 0");
}

TEST(IpuHardwareSetupDeathTest, OpenDeviceBeforeAPathIsChosen) {
  IpuHardwareSetup setup;
  // The parentheses are escaped because EXPECT_DEATH reads the expected message as a regular
  // expression.
  EXPECT_DEATH(setup.OpenDevice(),
               "Check failed: !device_path_.empty\\(\\) SetDevicePath\\(\\) "
               "should be called prior to OpenDevice\\(\\) to set the device "
               "path to be opened.");
}

}  // namespace
}  // namespace ipu
