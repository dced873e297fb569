/*
 * Tests the IPU hardware access layer against a simulated device. Each test starts from a layer
 * that is already set up and initialised on "/dev/ipu". RecordingDeviceIo logs every request the
 * layer sends, so a test notes the request count first and then checks only what was sent after
 * it. Failures are injected per node and request through the simulated platform, and LogCapture
 * collects what the layer logs. Each case therefore checks the returned error, the request sent
 * and the message together. A second descriptor on the same node stands in for another holder of
 * units, showing that the driver keeps units apart by descriptor.
 */
#include "host_sw/hal/ipu_hardware_hal.h"

#include <errno.h>
#include <fcntl.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "compiler/common/interrupt_config.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "host_sw/hal/ipu_driver_records.h"
#include "host_sw/hal/ipu_hardware_setup.h"
#include "host_sw/hal/recording_device_io.h"
#include "platform/android/log_capture.h"
#include "platform/device_io.h"
#include "platform/sim/scoped_platform.h"

namespace ipu {
namespace {

using platform::sim::IpuModel;
using testing::ElementsAre;
using testing::IsEmpty;

// A hardware access layer on the simulated "/dev/ipu" of hardware id 11 (14
// STPs, 16 LBPs, 32 DMA channels, 60 interrupts), initialised.
class IpuHardwareHalTest : public testing::Test {
 protected:
  // SetupHardware must succeed before CreateHal, because CreateHal's CHECK needs a derived
  // description. Initialize then reads the capabilities on the layer's own descriptor and sizes
  // its channel table, so every test starts from a usable layer.
  void SetUp() override {
    ASSERT_EQ(setup_.SetupHardware(kIpuNode), 0);
    hal_holder_ = setup_.CreateHal();
    ASSERT_NE(hal_holder_, nullptr);
    // The cast holds because CreateHal builds an IpuHardwareHal. hal_ does not own the layer and
    // goes stale as soon as hal_holder_ is reset.
    hal_ = static_cast<IpuHardwareHal*>(hal_holder_.get());
    ASSERT_EQ(hal_->Initialize(), 0);
  }

  IpuModel* ipu() { return sim_.ipu(); }

  // Requests the layer sent since `first`.
  std::vector<RecordingDeviceIo::Request> RequestsSince(size_t first) const {
    // Copies the whole log, then slices it. `first` must not exceed the current size, so tests
    // take it from io_.requests().size() just before the call under test.
    std::vector<RecordingDeviceIo::Request> all = io_.requests();
    return {all.begin() + static_cast<ptrdiff_t>(first), all.end()};
  }

  // A second descriptor of the device, as another process would hold.
  int OpenOther() {
    // Units taken on this descriptor are held apart from the layer's, which lets a test make the
    // driver refuse the layer or keep a unit the layer cannot free.
    int fd = platform::Device().Open(kIpuNode, O_RDWR);
    EXPECT_GE(fd, 0);
    return fd;
  }
  int OtherIoctl(int fd, unsigned long request, uintptr_t value) {
    int ret =
        platform::Device().Ioctl(fd, request, reinterpret_cast<void*>(value));
    // Turns the -1-and-errno convention into the negated errno the layer returns, so results
    // compare directly with values like -EBUSY.
    return ret < 0 ? -errno : ret;
  }

  // sim_ is declared first because io_ is built from sim_.platform(). Members are initialised in
  // declaration order and destroyed in reverse, so hal_holder_ closes its descriptor before the
  // simulation goes away.
  platform::sim::ScopedPlatform sim_;
  RecordingDeviceIo io_{sim_.platform()};
  IpuHardwareSetup setup_;
  std::unique_ptr<HalInterface> hal_holder_;
  IpuHardwareHal* hal_ = nullptr;
};

// Initialize.

TEST_F(IpuHardwareHalTest, InitializeSizesAndClearsTheChannelTable) {
  EXPECT_EQ(hal_->num_dma_channels(), 32u);
  EXPECT_EQ(hal_->dma_channels().size(), 32u);

  IpuCapabilities capabilities = IpuModel::CapabilitiesOf(11);
  // Initialises again with 5 channels and then with 0, showing that the table is resized both down
  // and to empty, not just filled once.
  for (uint32_t channels : {5u, 0u}) {
    SCOPED_TRACE(channels);
    capabilities.num_dma_channels = channels;
    ipu()->SetCapabilities(capabilities);
    // Requests from SetUp's own Initialize come before this count and are skipped.
    const size_t first = io_.requests().size();
    ASSERT_EQ(hal_->Initialize(), 0);
    auto requests = RequestsSince(first);
    ASSERT_EQ(requests.size(), 1u);
    // 'p' 1 on the layer's own descriptor, also on "/dev/ipu".
    EXPECT_EQ(requests[0].request, kIpuRequestGetCapabilities);
    EXPECT_EQ(requests[0].fd, hal_->fd());
    EXPECT_EQ(hal_->num_dma_channels(), channels);
    ASSERT_EQ(hal_->dma_channels().size(), channels);
    // Every entry is reset to no buffer and zero length, including after a shrink.
    for (const auto& channel : hal_->dma_channels()) {
      EXPECT_EQ(channel.buf, nullptr);
      EXPECT_EQ(channel.len_bytes, 0u);
    }
  }
}

TEST_F(IpuHardwareHalTest, InitializeFailureIsLoggedAndReturned) {
  // The simulated node refuses the capability request with EIO. Initialize returns it negated and
  // logs it in decimal at error priority.
  sim_.platform()->FailRequest(kIpuNode, kIpuRequestGetCapabilities, EIO, 1);
  platform::LogCapture log;
  EXPECT_EQ(hal_->Initialize(), -EIO);
  EXPECT_THAT(log.Messages(base::kLogPriorityError),
              ElementsAre("unable to get IPU capabilities, error = -5"));
}

// Single units.

struct SingleUnitCase {
  const char* name;
  // Calls one single-unit operation through the interface with the case's id.
  std::function<int32_t(HalInterface*, int32_t)> call;
  unsigned long request;
  // Allocations of processors, pools, channels and interrupts warn and note that the runtime may
  // recover. Stream allocations and every release log at error priority.
  int priority;
  const char* failure;  // for id 3 and EBUSY
};

// Each operation sends exactly one request whose value is the id itself. The failure texts match
// the layer's formatting exactly, including the spaces before some commas.
const SingleUnitCase kSingleUnitCases[] = {
    {"AllocateProcessor",
     [](HalInterface* h, int32_t id) { return h->AllocateProcessor(id); },
     kIpuRequestAllocateProcessor, base::kLogPriorityWarning,
     "stp3: unable to allocate processor , error = -16 (Note: IPU Runtime may "
     "be able to recover)"},
    {"AllocateLineBufferPool",
     [](HalInterface* h, int32_t id) { return h->AllocateLineBufferPool(id); },
     kIpuRequestAllocateLineBufferPool, base::kLogPriorityWarning,
     "lbp3: unable to allocate line buffer pool, error = -16 (Note: IPU "
     "Runtime may be able to recover)"},
    {"AllocateDmaChannel",
     [](HalInterface* h, int32_t id) { return h->AllocateDmaChannel(id); },
     kIpuRequestAllocateDmaChannel, base::kLogPriorityWarning,
     "dma_ch3: unable to allocate dma channel, error = -16 (Note: IPU Runtime "
     "may be able to recover)"},
    {"AllocateInterrupt",
     [](HalInterface* h, int32_t id) { return h->AllocateInterrupt(id); },
     kIpuRequestAllocateInterrupt, base::kLogPriorityWarning,
     "int3: unable to allocate interrupt , error = -16 (Note: IPU Runtime may "
     "be able to recover)"},
    {"AllocateMipiInputStream",
     [](HalInterface* h, int32_t id) { return h->AllocateMipiInputStream(id); },
     kIpuRequestAllocateMipiInputStream, base::kLogPriorityError,
     "mipi input stream3: unable to allocate stream , error = -16"},
    {"AllocateMipiOutputStream",
     [](HalInterface* h, int32_t id) {
       return h->AllocateMipiOutputStream(id);
     },
     kIpuRequestAllocateMipiOutputStream, base::kLogPriorityError,
     "mipi output stream3: unable to allocate stream , error = -16"},
    {"FreeProcessor",
     [](HalInterface* h, int32_t id) { return h->FreeProcessor(id); },
     kIpuRequestFreeProcessor, base::kLogPriorityError,
     "stp3: unable to release processor , error = -16"},
    {"FreeLineBufferPool",
     [](HalInterface* h, int32_t id) { return h->FreeLineBufferPool(id); },
     kIpuRequestFreeLineBufferPool, base::kLogPriorityError,
     "lbp3: unable to release line buffer pool , error = -16"},
    {"FreeDmaChannel",
     [](HalInterface* h, int32_t id) { return h->FreeDmaChannel(id); },
     kIpuRequestFreeDmaChannel, base::kLogPriorityError,
     "dma_ch3: unable to release dma channel , error = -16"},
    {"FreeInterrupt",
     [](HalInterface* h, int32_t id) { return h->FreeInterrupt(id); },
     kIpuRequestFreeInterrupt, base::kLogPriorityError,
     "int3: unable to release interrupt , error = -16"},
    {"FreeMipiInputStream",
     [](HalInterface* h, int32_t id) { return h->FreeMipiInputStream(id); },
     kIpuRequestFreeMipiInputStream, base::kLogPriorityError,
     "mipi input stream3: unable to release stream , error = -16"},
    {"FreeMipiOutputStream",
     [](HalInterface* h, int32_t id) { return h->FreeMipiOutputStream(id); },
     kIpuRequestFreeMipiOutputStream, base::kLogPriorityError,
     "mipi output stream3: unable to release stream , error = -16"},
};

TEST_F(IpuHardwareHalTest, SingleUnitOperationsSendTheIdByValue) {
  for (const SingleUnitCase& c : kSingleUnitCases) {
    SCOPED_TRACE(c.name);
    const size_t first = io_.requests().size();
    // Injects EBUSY on this operation's request, so the call still sends its id and then returns
    // the driver's error negated.
    sim_.platform()->FailRequest(kIpuNode, c.request, EBUSY, 1);
    platform::LogCapture log;
    EXPECT_EQ(c.call(hal_, 3), -EBUSY);
    auto requests = RequestsSince(first);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].request, c.request);
    // The recorded value is the id 3, passed by value rather than through a pointer.
    EXPECT_EQ(requests[0].value, 3u);
    EXPECT_EQ(requests[0].fd, hal_->fd());
    // A failure logs exactly once, at the case's priority.
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].priority, c.priority);
    EXPECT_THAT(log.Messages(), ElementsAre(c.failure));
    // Each entry starts with the layer's source path, ahead of the message itself.
    EXPECT_THAT(log.Texts()[0],
                testing::StartsWith("host_sw/hal/ipu_hardware_hal:"));
  }
}

TEST_F(IpuHardwareHalTest, SingleUnitsAreTakenAndGivenBack) {
  // Captured across the successful calls to show that success logs nothing.
  platform::LogCapture log;
  EXPECT_EQ(hal_->AllocateProcessor(2), 0);
  EXPECT_EQ(hal_->AllocateLineBufferPool(0), 0);
  EXPECT_EQ(hal_->AllocateDmaChannel(31), 0);
  EXPECT_EQ(hal_->AllocateInterrupt(59), 0);
  // The simulated model reports, by id, the units the driver holds after each call.
  EXPECT_THAT(ipu()->HeldUnits(IpuModel::Unit::kStp), ElementsAre(2));
  EXPECT_THAT(ipu()->HeldUnits(IpuModel::Unit::kDmaChannel), ElementsAre(31));
  EXPECT_EQ(hal_->FreeProcessor(2), 0);
  EXPECT_EQ(hal_->FreeInterrupt(59), 0);
  EXPECT_THAT(ipu()->HeldUnits(IpuModel::Unit::kStp), IsEmpty());
  EXPECT_THAT(ipu()->HeldUnits(IpuModel::Unit::kInterrupt), IsEmpty());
  EXPECT_THAT(log.Messages(), IsEmpty());
  // The driver's refusals come back unchanged: id 15 is outside the IPU.
  log.Clear();
  EXPECT_EQ(hal_->AllocateProcessor(15), -EINVAL);
  EXPECT_THAT(log.Messages(),
              ElementsAre("stp15: unable to allocate processor , error = -22 "
                          "(Note: IPU Runtime may be able to recover)"));
}

// Bulk allocation.

// The record of a bulk request as sent.
IpuBulkResourceRequest BulkRecordOf(const RecordingDeviceIo::Request& r) {
  // Copies the raw bytes the layer sent into the driver's record type. The size check comes first
  // so a record of another layout is caught, and memcpy avoids an unaligned read.
  IpuBulkResourceRequest record;
  EXPECT_EQ(r.record.size(), sizeof(record));
  std::memcpy(&record, r.record.data(), sizeof(record));
  return record;
}

TEST_F(IpuHardwareHalTest, BulkRequestShiftsTheStpMask) {
  struct Case {
    uint64_t stp_id_mask;
    uint64_t driver_stp_mask;
    std::vector<int32_t> stps_held;
  };
  // Worked case: 0b110 shifted right by one gives 0b11, which the model reports as STPs 1 and 2.
  // 1<<14 becomes 1<<13, which is STP 14.
  const Case cases[] = {
      {0b110, 0b11, {1, 2}},  // STP ids 1 and 2
      {0b1, 0, {}},           // bit 0 names no STP and is dropped
      {0, 0, {}},
      {uint64_t{1} << 14, uint64_t{1} << 13, {14}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stp_id_mask);
    const size_t first = io_.requests().size();
    // The LBP, DMA channel and interrupt masks and the timeout pass through unchanged; only the
    // STP mask is altered.
    EXPECT_EQ(hal_->AllocateResources(c.stp_id_mask, 0b101, 0x3, 0x10, 777), 0);
    auto requests = RequestsSince(first);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].request, kIpuRequestAllocateResources);
    const IpuBulkResourceRequest record = BulkRecordOf(requests[0]);
    EXPECT_EQ(record.stp_mask, c.driver_stp_mask);
    EXPECT_EQ(record.lbp_mask, 0b101u);
    EXPECT_EQ(record.dma_channel_mask, 0x3u);
    EXPECT_EQ(record.interrupt_mask, 0x10u);
    EXPECT_EQ(record.timeout_ns, 777u);
    EXPECT_EQ(ipu()->HeldUnits(IpuModel::Unit::kStp), c.stps_held);
    // LBP mask 0b101 holds pools 0 and 2, and interrupt mask 0x10 holds interrupt 4, because in
    // these masks bit n means unit n.
    EXPECT_THAT(ipu()->HeldUnits(IpuModel::Unit::kLbp), ElementsAre(0, 2));
    EXPECT_THAT(ipu()->HeldUnits(IpuModel::Unit::kInterrupt), ElementsAre(4));
    // Frees everything so the next case starts with no unit held.
    ASSERT_EQ(hal_->FreeResources(), 0);
  }
}

TEST_F(IpuHardwareHalTest, BulkFailureIsLoggedInHexadecimal) {
  // STP 2 is held by another descriptor; the driver waits 1 ms for it.
  int other = OpenOther();
  ASSERT_EQ(OtherIoctl(other, kIpuRequestAllocateProcessor, 2), 0);
  platform::LogCapture log;
  // The log shows the masks as the caller gave them, before the shift: 0b110 is 6, 255 is ff,
  // 0xABC is abc, and 1000000 is f4240. The error is the negated errno printed as unsigned 32-bit
  // hex, unlike the decimal used elsewhere.
  EXPECT_EQ(hal_->AllocateResources(0b110, 255, 0xABC, 0x10, 1000000),
            -ETIMEDOUT);
  ASSERT_EQ(log.Entries().size(), 1u);
  // A bulk failure is logged as a warning, not an error.
  EXPECT_EQ(log.Entries()[0].priority, base::kLogPriorityWarning);
  EXPECT_THAT(log.Messages(),
              ElementsAre("Unable to allocate bulk resources; stp_id_mask = 6 "
                          "lbp_id_mask = ff dma_channel_id_mask = abc "
                          "interrupt_id_mask = 10 timeout_ns = f4240 , error "
                          "= ffffff92"));
  // All or nothing: none of the free units was taken.
  EXPECT_THAT(ipu()->HeldUnits(IpuModel::Unit::kStp), ElementsAre(2));
  EXPECT_THAT(ipu()->HeldUnits(IpuModel::Unit::kLbp), IsEmpty());
  // Closing the other descriptor stops its STP from outliving the test.
  platform::Device().Close(other);
}

// Release and reset.

TEST_F(IpuHardwareHalTest, FreeResourcesReleasesEverythingThisLayerHolds) {
  int other = OpenOther();
  ASSERT_EQ(OtherIoctl(other, kIpuRequestAllocateProcessor, 1), 0);
  // 0b1100 names STPs 2 and 3 and is shifted to driver mask 0b110. The other descriptor's STP 1 is
  // not among them, so the call succeeds.
  ASSERT_EQ(hal_->AllocateResources(0b1100, 0b1, 0b1, 0b1, 0), 0);
  const size_t first = io_.requests().size();
  EXPECT_EQ(hal_->FreeResources(), 0);
  auto requests = RequestsSince(first);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request, kIpuRequestFreeResources);
  // FreeResources carries no argument, because the driver releases units by descriptor.
  EXPECT_EQ(requests[0].value, 0u);
  // Only the other descriptor's STP stays taken.
  EXPECT_THAT(ipu()->HeldUnits(IpuModel::Unit::kStp), ElementsAre(1));
  EXPECT_THAT(ipu()->HeldUnits(IpuModel::Unit::kLbp), IsEmpty());
  // Holding nothing, the request is still sent and its result returned.
  EXPECT_EQ(hal_->FreeResources(), 0);
  // Two requests have been sent since `first`, one per call, because the layer keeps no record of
  // what it holds.
  EXPECT_EQ(RequestsSince(first).size(), 2u);
  platform::Device().Close(other);
}

TEST_F(IpuHardwareHalTest, ReleaseAndResetFailuresAreLogged) {
  struct Case {
    const char* name;
    std::function<int32_t(HalInterface*)> call;
    unsigned long request;
    const char* failure;
  };
  const Case cases[] = {
      {"FreeResources", [](HalInterface* h) { return h->FreeResources(); },
       kIpuRequestFreeResources,
       "Unable to release IPU resources , error = -5"},
      {"ResetIpu", [](HalInterface* h) { return h->ResetIpu(); },
       kIpuRequestResetIpu, "IPU reset failed, error = -5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case injects EIO on its own request. Both failures log at error priority with the code
    // in decimal.
    sim_.platform()->FailRequest(kIpuNode, c.request, EIO, 1);
    platform::LogCapture log;
    EXPECT_EQ(c.call(hal_), -EIO);
    EXPECT_THAT(log.Messages(base::kLogPriorityError), ElementsAre(c.failure));
  }
}

TEST_F(IpuHardwareHalTest, ResetIpuSendsOneRequestWithoutArgument) {
  const size_t first = io_.requests().size();
  EXPECT_EQ(hal_->ResetIpu(), 0);
  auto requests = RequestsSince(first);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request, kIpuRequestResetIpu);
  EXPECT_EQ(requests[0].value, 0u);
  // The model counts the reset requests it has received; one call makes one reset.
  EXPECT_EQ(ipu()->reset_count(), 1);
}

TEST_F(IpuHardwareHalTest, DestroyingTheLayerClosesItsDescriptor) {
  // STP 1 is held on the layer's descriptor, so the other descriptor is refused with EBUSY.
  ASSERT_EQ(hal_->AllocateProcessor(1), 0);
  int other = OpenOther();
  EXPECT_EQ(OtherIoctl(other, kIpuRequestAllocateProcessor, 1), -EBUSY);
  // Destroying the layer closes its descriptor. From here on hal_ dangles and must not be used.
  hal_holder_.reset();
  // The driver released what the closed descriptor held.
  EXPECT_EQ(OtherIoctl(other, kIpuRequestAllocateProcessor, 1), 0);
  platform::Device().Close(other);
}

// Operations without a request of their own.

TEST_F(IpuHardwareHalTest, ReservedAndLocalOperationsSendNothing) {
  struct Case {
    const char* name;
    std::function<int32_t(HalInterface*)> call;
    bool logs_not_implemented;
  };
  // Reserved15 to 17 log "Not implemented" yet return 0. The other reserved calls and the three
  // local operations return 0 silently. None of them reaches the device.
  const Case cases[] = {
      {"15", [](HalInterface* h) { return h->Reserved15(); }, true},
      {"16", [](HalInterface* h) { return h->Reserved16(); }, true},
      {"17", [](HalInterface* h) { return h->Reserved17(); }, true},
      {"34", [](HalInterface* h) { return h->Reserved34(); }, false},
      {"35", [](HalInterface* h) { return h->Reserved35(); }, false},
      {"45", [](HalInterface* h) { return h->Reserved45(); }, false},
      {"46", [](HalInterface* h) { return h->Reserved46(); }, false},
      {"47", [](HalInterface* h) { return h->Reserved47(); }, false},
      {"48", [](HalInterface* h) { return h->Reserved48(); }, false},
      {"60", [](HalInterface* h) { return h->Reserved60(); }, false},
      {"61", [](HalInterface* h) { return h->Reserved61(); }, false},
      {"64", [](HalInterface* h) { return h->Reserved64(); }, false},
      {"82", [](HalInterface* h) { return h->Reserved82(); }, false},
      {"90", [](HalInterface* h) { return h->Reserved90(); }, false},
      {"91", [](HalInterface* h) { return h->Reserved91(); }, false},
      {"95", [](HalInterface* h) { return h->Reserved95(); }, false},
      {"AcknowledgeInterrupt",
       [](HalInterface* h) { return h->AcknowledgeInterrupt(16); }, false},
      {"SetProgramName",
       [](HalInterface* h) {
         // SetProgramName returns nothing, so the wrapper supplies 0 to fit the table.
         h->SetProgramName(1, "blur");
         return 0;
       },
       false},
      {"Shutdown",
       [](HalInterface* h) {
         h->Shutdown();
         return 0;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t first = io_.requests().size();
    platform::LogCapture log;
    EXPECT_EQ(c.call(hal_), 0);
    EXPECT_THAT(RequestsSince(first), IsEmpty());
    if (c.logs_not_implemented) {
      EXPECT_THAT(log.Messages(base::kLogPriorityError),
                  ElementsAre("Not implemented"));
    } else {
      EXPECT_THAT(log.Messages(), IsEmpty());
    }
  }
}

TEST_F(IpuHardwareHalTest, OperationsOfLaterFamiliesAreRefusedForNow) {
  // Gives WaitForInterrupt well-formed arguments: an initialised config with a one-second timeout
  // and one wait on interrupt 16.
  InterruptConfig config(absl::Seconds(1));
  config.AddWaitInterrupt(16, 1, false);
  config.set_initialized();
  InterruptWaitResult result(config.timeout());
  ProgramState state;
  const std::function<int32_t(HalInterface*)> calls[] = {
      [](HalInterface* h) { return h->ResetDma(); },
      [](HalInterface* h) { return h->StartDmaTransfer(0, 1); },
      [](HalInterface* h) { return h->StartProcessor(1); },
      [&](HalInterface* h) { return h->GetProgramState(1, &state); },
      [&](HalInterface* h) { return h->WaitForInterrupt(config, &result); },
      [](HalInterface* h) { return h->PerformanceMonitorAcquire(1); },
      [](HalInterface* h) { return h->EnableNoMipiInputStreams(-1, false); },
      [](HalInterface* h) { return h->ClearPcHistogram(0); },
  };
  for (const auto& call : calls) {
    const size_t first = io_.requests().size();
    platform::LogCapture log;
    // Each call returns -EOPNOTSUPP, sends no request and logs once at error priority.
    EXPECT_EQ(call(hal_), -EOPNOTSUPP);
    EXPECT_THAT(RequestsSince(first), IsEmpty());
    EXPECT_THAT(log.Messages(base::kLogPriorityError),
                ElementsAre("Not implemented"));
  }
  platform::LogCapture log;
  // These two queries return a bool and so cannot carry an error code. Each returns false and logs
  // one message.
  EXPECT_FALSE(hal_->GetProcessorIdle(1));
  EXPECT_FALSE(hal_->WaitForAllProcessorsIdle());
  EXPECT_THAT(log.Messages(base::kLogPriorityError),
              ElementsAre("Not implemented", "Not implemented"));
}

TEST_F(IpuHardwareHalTest, HostMemoryCopies) {
  const char source[] = "stencil";
  char destination[sizeof(source)] = {};
  // WriteHostMemory copies from its last argument into its second. ReadHostMemory copies from its
  // second argument into its last.
  EXPECT_EQ(hal_->WriteHostMemory(0, destination, sizeof(source), source), 0);
  EXPECT_STREQ(destination, "stencil");
  char back[sizeof(source)] = {};
  EXPECT_EQ(hal_->ReadHostMemory(0, destination, sizeof(back), back), 0);
  EXPECT_STREQ(back, "stencil");
  // The same address on both sides is left alone.
  EXPECT_EQ(hal_->WriteHostMemory(0, back, sizeof(back), back), 0);
  EXPECT_STREQ(back, "stencil");
}

using IpuHardwareHalDeathTest = IpuHardwareHalTest;

TEST_F(IpuHardwareHalDeathTest, FatalReservedOperations) {
  // EXPECT_DEATH matches a regular expression, so any digits may follow the file name.
  const char kUnimplemented[] = "ipu_hardware_hal:[0-9]+ Unimplemented code \n";
  EXPECT_DEATH(hal_->Reserved2(), kUnimplemented);
  EXPECT_DEATH(hal_->Reserved50(), kUnimplemented);
  EXPECT_DEATH(hal_->Reserved62(), kUnimplemented);
  EXPECT_DEATH(hal_->Reserved92(), kUnimplemented);
  EXPECT_DEATH(hal_->Reserved93(), kUnimplemented);
  EXPECT_DEATH(hal_->Reserved94(), kUnimplemented);
  // Reserved72 dies with its own explanation, which follows the same text as the other reserved
  // calls.
  EXPECT_DEATH(hal_->Reserved72(),
               "Unimplemented code Named buffers are not supported in "
               "hardware HAL");
}

TEST_F(IpuHardwareHalDeathTest, NullArgumentsAreProgrammingErrors) {
  char byte = 0;
  // Null pointers are CHECK failures that abort the process; they are not error returns.
  EXPECT_DEATH(hal_->WriteHostMemory(0, nullptr, 1, &byte),
               "Check failed: dst_address != nullptr");
  EXPECT_DEATH(hal_->ReadHostMemory(0, &byte, 1, nullptr),
               "Check failed: data != nullptr");
  EXPECT_DEATH(hal_->GetProgramCounter(1, nullptr),
               "Check failed: program_counter != nullptr");
  InterruptConfig config(absl::Seconds(1));
  config.set_initialized();
  InterruptWaitResult result(config.timeout());
  // PollInterrupt aborts even when its arguments are valid.
  EXPECT_DEATH(hal_->PollInterrupt(config, &result),
               "poll interrupt unimplemented");
}

TEST(IpuHardwareHalConstructionDeathTest, NeedsADescriptor) {
  IpuDescription description;
  // Constructing the layer with descriptor -1 aborts.
  EXPECT_DEATH(IpuHardwareHal(-1, &description), "Check failed: fd_ != -1");
}

}  // namespace
}  // namespace ipu
