/*
 * Drives IpuModel through the installed device layer as a process would, using helpers that turn a
 * failed request into a negated errno. The fixture's ScopedPlatform supplies the model; tests open
 * "/dev/ipu" or "/dev/tolvane", send single, bulk, free-all and reset requests, and check the
 * results against the model's observers HeldUnits, reset_count and open_attempts. The MIPI test
 * builds its own platform around a model of another hardware id and restores the previous device
 * layer afterwards. The settings tests call ReadSettings with a fake environment and use
 * BuildSimulatedPlatform's platform directly.
 */
#include "platform/sim/ipu_model.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "compiler/hardware_setup/ipu_runtime_hwcfg.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "host_sw/hal/ipu_driver_records.h"
#include "platform/device_io.h"
#include "platform/sim/install.h"
#include "platform/sim/scoped_platform.h"

namespace platform {
namespace sim {
namespace {

using ipu::IpuBulkResourceRequest;
using ipu::IpuCapabilities;
using ipu::kIpuNode;
using ipu::kTolvaneNode;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using Unit = IpuModel::Unit;

// Requests as a process sees them: 0 or a negated errno value.
int Value(int fd, unsigned long request, uint32_t value) {
  // The value travels in the pointer argument, widened from uint32_t so that the model reads back
  // the same 32 bits.
  int ret =
      Device().Ioctl(fd, request, reinterpret_cast<void*>(uintptr_t{value}));
  // errno is read right after the failing call, before anything else can change it.
  return ret < 0 ? -errno : ret;
}
int Record(int fd, unsigned long request, void* record) {
  int ret = Device().Ioctl(fd, request, record);
  return ret < 0 ? -errno : ret;
}
int Bulk(int fd, uint64_t stp, uint64_t lbp, uint64_t dma, uint64_t irq,
         uint64_t timeout_ns) {
  // Positional initialization: the argument order must match the field order of the request
  // record.
  IpuBulkResourceRequest request = {stp, lbp, dma, irq, timeout_ns};
  return Record(fd, ipu::kIpuRequestAllocateResources, &request);
}

class IpuModelTest : public testing::Test {
 protected:
  // Both IPU nodes present.
  IpuModelTest() { ipu()->SetNodePresent(kTolvaneNode, true); }

  int OpenIpu() {
    int fd = Device().Open(kIpuNode, O_RDWR);
    // EXPECT rather than ASSERT so the helper can return a value; a failed open returns -1, and
    // the requests sent on it then fail as well.
    EXPECT_GE(fd, 0) << strerror(errno);
    return fd;
  }
  IpuModel* ipu() { return sim_.ipu(); }

  ScopedPlatform sim_;
};

// Capabilities.

TEST_F(IpuModelTest, CapabilitiesComeFromTheBuiltInConfiguration) {
  struct Case {
    uint32_t hardware_id;
    uint32_t stps, interrupts, lbps, channels;
  };
  // Each row gives a hardware id and the counts its built-in configuration is expected to yield.
  const Case cases[] = {
      {11, 14, 60, 16, 32},
      {5, 2, 48, 3, 2},
      {8, 8, 48, 9, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hardware_id);
    IpuModel model(c.hardware_id);
    const IpuCapabilities capabilities = model.capabilities();
    EXPECT_EQ(capabilities.hardware_id, c.hardware_id);
    EXPECT_EQ(capabilities.num_stps, c.stps);
    EXPECT_EQ(capabilities.num_interrupts, c.interrupts);
    EXPECT_EQ(capabilities.num_lbps, c.lbps);
    EXPECT_EQ(capabilities.num_dma_channels, c.channels);
    // No built-in configuration sets a device kind that has a flag.
    EXPECT_EQ(capabilities.flag_a, 0);
    EXPECT_EQ(capabilities.flag_b, 0);
  }
}

TEST_F(IpuModelTest, BothNodesAnswerBothCapabilityRequests) {
  for (const char* node : {kIpuNode, kTolvaneNode}) {
    int fd = Device().Open(node, O_RDWR);
    ASSERT_GE(fd, 0);
    for (unsigned long request : {ipu::kIpuRequestGetCapabilities,
                                  ipu::kIpuRequestGetIpuCapabilities}) {
      IpuCapabilities record;
      // The 0xEE fill shows that the handler writes every field: any field it skipped would keep
      // that pattern.
      std::memset(&record, 0xEE, sizeof(record));
      ASSERT_EQ(Record(fd, request, &record), 0);
      EXPECT_EQ(record.hardware_id, 11u);
      EXPECT_EQ(record.num_stps, 14u);
      EXPECT_EQ(record.word0, 0u);
      EXPECT_EQ(record.padding[0], 0) << "the whole record is written";
    }
    Device().Close(fd);
  }
}

TEST_F(IpuModelTest, OverriddenCapabilitiesSetTheUnitCounts) {
  // Starts from the real record of id 11 and changes two fields, so everything else matches the
  // default.
  IpuCapabilities capabilities = IpuModel::CapabilitiesOf(11);
  capabilities.num_stps = 2;
  capabilities.flag_b = 1;
  ipu()->SetCapabilities(capabilities);
  int fd = OpenIpu();
  IpuCapabilities record = {};
  ASSERT_EQ(Record(fd, ipu::kIpuRequestGetIpuCapabilities, &record), 0);
  EXPECT_EQ(record.num_stps, 2u);
  EXPECT_EQ(record.flag_b, 1);
  // With num_stps set to 2 the STP ids are 1 and 2, so id 2 is the last valid one and id 3 lies
  // outside.
  EXPECT_EQ(Value(fd, ipu::kIpuRequestAllocateProcessor, 2), 0);
  EXPECT_EQ(Value(fd, ipu::kIpuRequestAllocateProcessor, 3), -EINVAL);
  Device().Close(fd);
}

// Ownership of single units.

TEST_F(IpuModelTest, TwoDescriptorsCompeteForOneStp) {
  int first = OpenIpu();
  int second = OpenIpu();
  EXPECT_EQ(Value(first, ipu::kIpuRequestAllocateProcessor, 1), 0);
  // A second open is a separate IpuFile, so it cannot take the STP the first one holds.
  EXPECT_EQ(Value(second, ipu::kIpuRequestAllocateProcessor, 1), -EBUSY);
  // Taking it again is no change for its holder; giving back what one does
  // not hold is refused.
  EXPECT_EQ(Value(first, ipu::kIpuRequestAllocateProcessor, 1), 0);
  EXPECT_EQ(Value(second, ipu::kIpuRequestFreeProcessor, 1), -EINVAL);
  EXPECT_EQ(Value(first, ipu::kIpuRequestFreeProcessor, 1), 0);
  EXPECT_EQ(Value(second, ipu::kIpuRequestAllocateProcessor, 1), 0);
  EXPECT_EQ(Value(first, ipu::kIpuRequestAllocateProcessor, 1), -EBUSY);
  // Closing releases: the first descriptor gets it now.
  Device().Close(second);
  // Closing the last descriptor of an open releases its units, so STP 1 is free for the first
  // descriptor again.
  EXPECT_EQ(Value(first, ipu::kIpuRequestAllocateProcessor, 1), 0);
  Device().Close(first);
  EXPECT_THAT(ipu()->HeldUnits(Unit::kStp), IsEmpty());
}

TEST_F(IpuModelTest, DuplicatedDescriptorsShareTheirUnits) {
  int fd = OpenIpu();
  // Dup shares the open, so both descriptors act as one owner in the model.
  int copy = Device().Dup(fd);
  ASSERT_GE(copy, 0);
  EXPECT_EQ(Value(fd, ipu::kIpuRequestAllocateLineBufferPool, 4), 0);
  // Same owner, so the second allocation succeeds as a no-op.
  EXPECT_EQ(Value(copy, ipu::kIpuRequestAllocateLineBufferPool, 4), 0);
  Device().Close(fd);
  // Closing one of two descriptors is not the last close, so LBP 4 stays held.
  EXPECT_THAT(ipu()->HeldUnits(Unit::kLbp), ElementsAre(4));
  EXPECT_EQ(Value(copy, ipu::kIpuRequestFreeLineBufferPool, 4), 0);
  Device().Close(copy);
}

TEST_F(IpuModelTest, IdsOutsideTheDeviceAreInvalid) {
  int fd = OpenIpu();
  struct Case {
    unsigned long request;
    uint32_t first_valid, last_valid;  // the first invalid id is last + 1
  };
  // Hardware id 11: 14 STPs, 16 LBPs, 32 channels, 60 interrupts, no MIPI.
  const Case cases[] = {
      {ipu::kIpuRequestAllocateProcessor, 1, 14},
      {ipu::kIpuRequestAllocateLineBufferPool, 0, 15},
      {ipu::kIpuRequestAllocateDmaChannel, 0, 31},
      {ipu::kIpuRequestAllocateInterrupt, 0, 59},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.request);
    EXPECT_EQ(Value(fd, c.request, c.first_valid), 0);
    EXPECT_EQ(Value(fd, c.request, c.last_valid), 0);
    EXPECT_EQ(Value(fd, c.request, c.last_valid + 1), -EINVAL);
    // A large id is rejected, not wrapped into range.
    EXPECT_EQ(Value(fd, c.request, 0xFFFFFFFF), -EINVAL);
  }
  // STP ids start at 1, and hardware id 11 has no MIPI, so stream 0 does not exist.
  EXPECT_EQ(Value(fd, ipu::kIpuRequestAllocateProcessor, 0), -EINVAL);
  EXPECT_EQ(Value(fd, ipu::kIpuRequestAllocateMipiInputStream, 0), -EINVAL);
  // An id outside the device gives EINVAL on release just as on allocation.
  EXPECT_EQ(Value(fd, ipu::kIpuRequestFreeDmaChannel, 32), -EINVAL);
  Device().Close(fd);
}

TEST(IpuModelMipiTest, StreamsFollowTheBuiltInConfiguration) {
  SimulatedPlatform platform;
  platform.AddModel(std::make_unique<IpuModel>(5));  // one stream each way
  // Installs this platform in place of the current device layer; the previous one is put back at
  // the end so later tests are unaffected.
  DeviceIo* previous = InstallDeviceIo(&platform);
  int fd = Device().Open(kIpuNode, O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Value(fd, ipu::kIpuRequestAllocateMipiInputStream, 0), 0);
  EXPECT_EQ(Value(fd, ipu::kIpuRequestAllocateMipiInputStream, 1), -EINVAL);
  EXPECT_EQ(Value(fd, ipu::kIpuRequestAllocateMipiOutputStream, 0), 0);
  EXPECT_EQ(Value(fd, ipu::kIpuRequestFreeMipiOutputStream, 0), 0);
  // The stream was just released, so releasing it again fails.
  EXPECT_EQ(Value(fd, ipu::kIpuRequestFreeMipiOutputStream, 0), -EINVAL);
  Device().Close(fd);
  InstallDeviceIo(previous);
}

// Bulk requests.

TEST_F(IpuModelTest, BulkGrantsAllOrNothing) {
  int first = OpenIpu();
  int second = OpenIpu();
  ASSERT_EQ(Value(second, ipu::kIpuRequestAllocateLineBufferPool, 3), 0);
  // STP 1 (driver bit 0) and LBPs 0 and 3: LBP 3 is held elsewhere.
  EXPECT_EQ(Bulk(first, 0b1, 0b1001, 0, 0, 0), -ETIMEDOUT);
  EXPECT_THAT(ipu()->HeldUnits(Unit::kStp), IsEmpty());
  EXPECT_THAT(ipu()->HeldUnits(Unit::kLbp), ElementsAre(3));
  // Units the requester holds already do not stand in the way.
  ASSERT_EQ(Value(first, ipu::kIpuRequestAllocateLineBufferPool, 0), 0);
  // LBP 0 is already held by the first file and does not block; DMA mask 0b110 names channels 1
  // and 2, and interrupt bit 59 is the last of 60.
  EXPECT_EQ(Bulk(first, 0b11, 0b1, 0b110, 1ull << 59, 0), 0);
  EXPECT_THAT(ipu()->HeldUnits(Unit::kStp), ElementsAre(1, 2));
  EXPECT_THAT(ipu()->HeldUnits(Unit::kDmaChannel), ElementsAre(1, 2));
  EXPECT_THAT(ipu()->HeldUnits(Unit::kInterrupt), ElementsAre(59));
  // The granted channels now belong to the first file.
  EXPECT_EQ(Value(second, ipu::kIpuRequestAllocateDmaChannel, 2), -EBUSY);
  Device().Close(first);
  Device().Close(second);
}

TEST_F(IpuModelTest, BulkBitsOutsideTheDeviceAreInvalid) {
  int fd = OpenIpu();
  struct Case {
    uint64_t stp, lbp, dma, irq;
  };
  const Case cases[] = {
      {1ull << 14, 0, 0, 0},  // STP id 15
      {0, 1ull << 16, 0, 0}, {0, 0, 1ull << 32, 0},
      {0, 0, 0, 1ull << 60}, {0, 0, 0, 1ull << 63},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bulk(fd, c.stp, c.lbp, c.dma, c.irq, 0), -EINVAL);
  }
  // Empty masks name nothing to wait for, so the request succeeds at once.
  EXPECT_EQ(Bulk(fd, 0, 0, 0, 0, 0), 0);
  Device().Close(fd);
}

TEST_F(IpuModelTest, BulkWaitsForUnitsReleasedElsewhere) {
  int first = OpenIpu();
  int second = OpenIpu();
  ASSERT_EQ(Value(second, ipu::kIpuRequestAllocateProcessor, 5), 0);
  // Starts at a value no handler returns, so a missing write would show.
  int result = 1;
  std::thread waiter([&] {
    // Bit 4 is STP index 4, id 5, held by the second file; the 30 s timeout is far longer than the
    // wait the test expects.
    result = Bulk(first, 1u << 4, 0, 0, 0,
                  absl::ToInt64Nanoseconds(absl::Seconds(30)));
  });
  // Gives the waiter time to block; if the release came first, the bulk request succeeds at once,
  // so the checks hold either way.
  absl::SleepFor(absl::Milliseconds(20));
  EXPECT_EQ(Value(second, ipu::kIpuRequestFreeProcessor, 5), 0);
  waiter.join();
  EXPECT_EQ(result, 0);
  // STP 5 now belongs to the first file.
  EXPECT_EQ(Value(second, ipu::kIpuRequestAllocateProcessor, 5), -EBUSY);
  Device().Close(first);
  Device().Close(second);
}

TEST_F(IpuModelTest, BulkWaitEndsAfterItsTimeout) {
  int first = OpenIpu();
  int second = OpenIpu();
  ASSERT_EQ(Value(second, ipu::kIpuRequestAllocateInterrupt, 7), 0);
  const absl::Time start = absl::Now();
  // Interrupt 7 stays held, so the wait runs its full 30 ms.
  EXPECT_EQ(Bulk(first, 0, 0, 0, 1u << 7,
                 absl::ToInt64Nanoseconds(absl::Milliseconds(30))),
            -ETIMEDOUT);
  // Shows the request did not give up before its timeout.
  EXPECT_GE(absl::Now() - start, absl::Milliseconds(30));
  Device().Close(first);
  Device().Close(second);
}

// Releasing everything.

TEST_F(IpuModelTest, FreeAllReleasesOnlyTheCallersUnits) {
  int first = OpenIpu();
  int second = OpenIpu();
  // Masks of 0b11 take STPs 1 and 2 and units 0 and 1 of every other kind.
  ASSERT_EQ(Bulk(first, 0b11, 0b11, 0b11, 0b11, 0), 0);
  ASSERT_EQ(Value(second, ipu::kIpuRequestAllocateProcessor, 5), 0);
  // A nonzero argument is refused and releases nothing.
  EXPECT_EQ(Value(first, ipu::kIpuRequestFreeResources, 1), -EINVAL);
  EXPECT_EQ(Value(first, ipu::kIpuRequestFreeResources, 0), 0);
  // Only the second file's STP 5 is left.
  EXPECT_THAT(ipu()->HeldUnits(Unit::kStp), ElementsAre(5));
  EXPECT_THAT(ipu()->HeldUnits(Unit::kLbp), IsEmpty());
  EXPECT_THAT(ipu()->HeldUnits(Unit::kInterrupt), IsEmpty());
  // Holding nothing is no error.
  EXPECT_EQ(Value(first, ipu::kIpuRequestFreeResources, 0), 0);
  Device().Close(first);
  Device().Close(second);
}

TEST_F(IpuModelTest, ResetIsCounted) {
  int fd = OpenIpu();
  ASSERT_EQ(Value(fd, ipu::kIpuRequestAllocateProcessor, 1), 0);
  // Reset takes no argument, so nullptr is passed.
  EXPECT_EQ(Record(fd, ipu::kIpuRequestResetIpu, nullptr), 0);
  EXPECT_EQ(Record(fd, ipu::kIpuRequestResetIpu, nullptr), 0);
  EXPECT_EQ(ipu()->reset_count(), 2);
  // STP 1 stays held across the resets.
  EXPECT_THAT(ipu()->HeldUnits(Unit::kStp), ElementsAre(1));
  Device().Close(fd);
}

// Nodes.

TEST_F(IpuModelTest, AbsentNodesNeitherOpenNorStat) {
  struct stat st;
  for (const char* node : {kIpuNode, kTolvaneNode}) {
    SCOPED_TRACE(node);
    EXPECT_EQ(Device().Stat(node, &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    ipu()->SetNodePresent(node, false);
    // Through Device() a failure is -1 with errno set, not the negated value the model returns.
    EXPECT_EQ(Device().Stat(node, &st), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(Device().Open(node, O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
  }
  EXPECT_EQ(Device().Stat(StateManagerModel::kNode, &st), 0);
  sim_.state_manager()->SetPresent(false);
  EXPECT_EQ(Device().Stat(StateManagerModel::kNode, &st), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(IpuModelTest, IpuNodeAppearsAfterThePowerUpDelay) {
  ipu()->SetPowerUpDelay(std::chrono::milliseconds(40));
  struct stat st;
  // Stat alone does not start the power-up, so the node stays absent however long the test waits.
  EXPECT_EQ(Device().Stat(kIpuNode, &st), -1) << "not before the first open";
  const absl::Time start = absl::Now();
  EXPECT_EQ(Device().Open(kIpuNode, O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(Device().Stat(kIpuNode, &st), -1);
  // Sleeps until 45 ms after the first attempt, 5 ms past the 40 ms delay.
  absl::SleepFor(start + absl::Milliseconds(45) - absl::Now());
  int fd = Device().Open(kIpuNode, O_RDWR);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(Device().Stat(kIpuNode, &st), 0);
  // The failed and the successful open count; the Stat calls do not.
  EXPECT_EQ(ipu()->open_attempts(kIpuNode), 2);
  // "/dev/tolvane" has no delay.
  int tolvane = Device().Open(kTolvaneNode, O_RDWR);
  EXPECT_GE(tolvane, 0);
  Device().Close(fd);
  Device().Close(tolvane);
}

// Settings.

TEST(IpuSettingsTest, ReadsTheIpuSettings) {
  struct Case {
    std::map<std::string, std::string> env;
    bool ok;
    const char* error_part;  // of the refusal
  };
  const Case cases[] = {
      {{}, true, ""},
      {{{"ONDREL_SIM_HW_ID", "5"}}, true, ""},
      {{{"ONDREL_SIM_HW_ID", "12"}},
       false,
       "ONDREL_SIM_HW_ID=\"12\" refused: accepted are 3, 5, 6, 7, 8, 9, 11, "
       "13, 14, 15, 16, 18, 19, 20, 21, 22, 23, 24"},
      {{{"ONDREL_SIM_HW_ID", "11x"}}, false, "ONDREL_SIM_HW_ID=\"11x\""},
      {{{"ONDREL_SIM_HW_ID", ""}}, false, "ONDREL_SIM_HW_ID=\"\""},
      {{{"ONDREL_SIM_IPU_NODES", "both"}}, true, ""},
      {{{"ONDREL_SIM_IPU_NODES", "all"}},
       false,
       "ONDREL_SIM_IPU_NODES=\"all\" refused: accepted are ipu, tolvane, "
       "both, none"},
      {{{"ONDREL_SIM_STATE_MANAGER", "absent"}}, true, ""},
      {{{"ONDREL_SIM_STATE_MANAGER", "no"}},
       false,
       "ONDREL_SIM_STATE_MANAGER=\"no\" refused: accepted are present, "
       "absent"},
      {{{"ONDREL_SIM_IPU_POWER_UP_MS", "60000"}}, true, ""},
      {{{"ONDREL_SIM_IPU_POWER_UP_MS", "60001"}},
       false,
       "ONDREL_SIM_IPU_POWER_UP_MS=\"60001\" refused"},
      {{{"ONDREL_SIM_IPU_POWER_UP_MS", "-1"}},
       false,
       "ONDREL_SIM_IPU_POWER_UP_MS=\"-1\" refused"},
  };
  for (const Case& c : cases) {
    // Answers from the case's map; unset names give nullptr, as getenv does.
    auto getenv = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    Settings settings;
    std::string error;
    // An empty error_part matches any error text, so it only constrains refused cases.
    EXPECT_EQ(ReadSettings(getenv, &settings, &error), c.ok) << error;
    EXPECT_THAT(error, HasSubstr(c.error_part));
  }
  Settings settings;
  std::string error;
  // With every variable unset the defaults below apply.
  ASSERT_TRUE(
      ReadSettings([](const char*) { return nullptr; }, &settings, &error));
  EXPECT_EQ(settings.hw_id, 11u);
  EXPECT_EQ(settings.ipu_nodes, IpuNodes::kIpu);
  EXPECT_TRUE(settings.state_manager);
  EXPECT_EQ(settings.ipu_power_up_ms, 0);
}

TEST(IpuSettingsTest, TheBuiltPlatformFollowsTheSettings) {
  Settings settings;
  settings.hw_id = 8;
  settings.ipu_nodes = IpuNodes::kTolvane;
  settings.state_manager = false;
  // The built platform is used directly, without installing it behind Device().
  std::unique_ptr<SimulatedPlatform> platform =
      BuildSimulatedPlatform(settings);
  struct stat st;
  EXPECT_EQ(platform->Stat(kIpuNode, &st), -1);
  EXPECT_EQ(platform->Stat(StateManagerModel::kNode, &st), -1);
  int fd = platform->Open(kTolvaneNode, O_RDWR);
  ASSERT_GE(fd, 0);
  IpuCapabilities record = {};
  // The capability record reflects hardware id 8 from the settings.
  ASSERT_EQ(platform->Ioctl(fd, ipu::kIpuRequestGetCapabilities, &record), 0);
  EXPECT_EQ(record.hardware_id, 8u);
  platform->Close(fd);
}

}  // namespace
}  // namespace sim
}  // namespace platform
