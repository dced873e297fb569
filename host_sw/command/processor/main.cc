// ipuctld: the command processor daemon of the coprocessor. Builds the link,
// the hardware setup and the buffer allocator, hands them to the command
// processor and serves the host until SIGTERM.
#include <errno.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "absl/flags/flag.h"
#include "absl/flags/parse.h"
#include "base/logging.h"
#include "host_sw/command/processor/buffer_allocator/buffer_allocator_ion_impl.h"
#include "host_sw/command/processor/command_processor.h"
#include "host_sw/command/processor/startup.h"
#include "host_sw/hal/ipu_hardware_setup.h"
#include "host_sw/profile/profiler.h"
#include "system/brennet/manager/execute_parameters_io/execute_parameters_io.h"
#include "system/comm/brennet_comm_impl.h"

#if IPU_WITH_SIMULATOR
#include "platform/sim/install.h"
#endif

ABSL_FLAG(std::string, profiler_timing_out, "",
          "Path to write profiler event information");
ABSL_FLAG(int32_t, brennet_comm_port, 13,
          "Brennetcomm channel ID that command processor will use");

namespace {

// --profiler_timing_out as parsed, published for the SIGTERM path once the
// flags are parsed (before that the profiler has not been started).
std::atomic<const std::string*> parsed_profiler_timing_out{nullptr};

void StopProfilerOnSigterm() {
  const std::string* profiler_timing_out =
      parsed_profiler_timing_out.load(std::memory_order_acquire);
  if (profiler_timing_out != nullptr && !profiler_timing_out->empty()) {
    profile::StopProfiler();
  }
}

}  // namespace

int main(int argc, char** argv) {
  tolvane::ExecuteParametersLoader execute_parameters_loader;
  if (!execute_parameters_loader.LoadExecuteParameters(&argc, &argv)) {
    LOG(WARNING) << ipu::ExecuteParametersWarning(argc, argv);
  }
#if IPU_WITH_SIMULATOR
  // ONDREL_SIM_DIR (possibly set by the parameter file) selects the simulated
  // platform; it must be in place before any device is opened.
  std::string sim_error;
  if (!platform::sim::InstallFromEnvironment(&sim_error)) {
    LOG(ERROR) << sim_error;
    return 1;
  }
#endif

  auto comm = std::make_unique<brennet::CommImpl>(brennet::kModeServer);
  std::unique_ptr<ipu::HardwareSetup> hardware_setup =
      std::make_unique<ipu::IpuHardwareSetup>();
  std::unique_ptr<brennet::BufferAllocator> buf_allocator =
      brennet::BufferAllocatorIon::Create();
  CHECK(buf_allocator) << "BufferAllocator Creation failed";
  auto processor = std::make_unique<ipu::CommandProcessor>(
      std::move(comm), std::move(hardware_setup), std::move(buf_allocator));

  ipu::InstallSigtermHandler(&StopProfilerOnSigterm);
  absl::ParseCommandLine(argc, argv);
  static const std::string profiler_timing_out =
      absl::GetFlag(FLAGS_profiler_timing_out);
  parsed_profiler_timing_out.store(&profiler_timing_out,
                                   std::memory_order_release);

  // Profiling stays off when the path is empty or cannot be opened.
  profile::StartProfiler(profiler_timing_out);

  processor->set_channel_id(absl::GetFlag(FLAGS_brennet_comm_port));
  processor->Run(std::numeric_limits<uint32_t>::max());
  processor.reset();
  return 0;
}
