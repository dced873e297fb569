// Handlers of the device and resource commands: IPU_INIT, IPU_CLEANUP,
// IPU_GET_HW_CONFIG, IPU_RESET, IPU_ACQUIRE_RESOURCES and
// IPU_RELEASE_RESOURCES.

// The handlers are part of the command processor and log as it.
#define IPU_LOG_FILE "host_sw/command/processor/command_processor.cc"

#include <string.h>

#include <memory>
#include <utility>

#include "base/logging.h"
#include "host_sw/command/processor/command_processor.h"
#include "host_sw/command/processor/mutex_helpers.h"
#include "simulator/proto/hardware_config_helpers.h"

namespace ipu {

// Returns the current HAL or null. On null it also logs "<name> failed: not initialized." and sets
// ERROR, so the caller only has to return. Every caller in this file holds hardware_mutex_ while
// calling it and while using the pointer.
HalInterface* CommandProcessor::HalOrRefuse(const char* command_name,
                                            CommandStatusMessage* status) {
  if (hal_ == nullptr) {
    LOG(ERROR) << command_name << " failed: not initialized.";
    status->set_status(CommandStatusMessage::ERROR);
  }
  return hal_.get();
}

void CommandProcessor::IpuInit(const CommandContext& context) {
  const CommandMessage& command = context.command;
  // The status is appended before any check, so each command gets exactly one status entry, even
  // when it is refused.
  CommandStatusMessage* status = AppendStatus(context.statuses, command.id());
  // The body is checked before the lock is taken, so a command without an ipu_init body never
  // reaches the hardware set-up. A wrong body is an ERROR here, whereas the acquire handler
  // reports INVALID_ARGUMENT.
  if (command.body_case() != CommandMessage::kIpuInit) {
    LOG(ERROR) << "IpuInit missing ipu_init field";
    status->set_status(CommandStatusMessage::ERROR);
    return;
  }
  MutexLock lock(&hardware_mutex_);
  // A second init is refused while a HAL exists, and the existing HAL is left untouched.
  if (hal_ != nullptr) {
    LOG(ERROR) << "IpuInit failed: already initialized."
               << " Command: " << command.DebugString();
    status->set_status(CommandStatusMessage::ERROR);
    return;
  }
  // The hardware is set up once in the life of the process; later inits
  // reuse it and ignore their path.
  if (!hardware_set_up_) {
    const int32_t ret =
        hardware_setup_->SetupHardware(command.ipu_init().cfg_or_dev_path());
    // A negative return carries an errno, so strerror(-ret) gives its text; a setup that fails
    // with -EINVAL logs "Invalid argument".
    if (ret < 0) {
      LOG(ERROR) << "IpuInit failed to setup hardware."
                 << " Command: " << command.DebugString()
                 << " Error: " << strerror(-ret);
      status->set_status(CommandStatusMessage::FAILED);
      return;
    }
    // The flag is set only after a successful set-up, so a failed set-up is tried again, with its
    // own path, by the next IPU_INIT.
    hardware_set_up_ = true;
  }
  // From here on, a failure leaves hardware_set_up_ true and hal_ null, so the next init skips the
  // set-up and only creates and initialises a HAL again.
  std::unique_ptr<HalInterface> hal = hardware_setup_->CreateHal();
  if (hal == nullptr) {
    LOG(ERROR) << "IpuInit failed to create HAL.";
    status->set_status(CommandStatusMessage::FAILED);
    return;
  }
  const int32_t ret = hal->Initialize();
  if (ret != 0) {
    LOG(ERROR) << "IpuInit failed to initialize hardware: " << strerror(-ret);
    status->set_status(CommandStatusMessage::FAILED);
    return;
  }
  // The HAL is kept only after Initialize returns 0; on the failing paths the local unique_ptr
  // destroys it when the function returns.
  hal_ = std::move(hal);
  status->set_status(CommandStatusMessage::OK);
}

void CommandProcessor::IpuCleanup(const CommandContext& context) {
  CommandStatusMessage* status =
      AppendStatus(context.statuses, context.command.id());
  MutexLock lock(&hardware_mutex_);
  if (HalOrRefuse("IpuCleanup", status) == nullptr) return;
  // Shutdown runs before the HAL is destroyed; after the reset, every command that needs the HAL
  // gets ERROR until a new IPU_INIT succeeds.
  hal_->Shutdown();
  hal_.reset();
  status->set_status(CommandStatusMessage::OK);
}

// Needs no HAL: it reads the set-up's configuration, so it answers OK before any init and after
// cleanup alike.
void CommandProcessor::IpuGetHwConfig(const CommandContext& context) {
  CommandStatusMessage* status =
      AppendStatus(context.statuses, context.command.id());
  proto::HardwareConfig* hw_config = status->mutable_hw_config();
  {
    MutexLock lock(&hardware_mutex_);
    // The lock covers only the read of the configuration; the status is set after it is released.
    ToHardwareConfigProto(hardware_setup_->GetHwConfig(), hw_config);
  }
  status->set_status(CommandStatusMessage::OK);
}

void CommandProcessor::IpuReset(const CommandContext& context) {
  const CommandMessage& command = context.command;
  CommandStatusMessage* status = AppendStatus(context.statuses, command.id());
  MutexLock lock(&hardware_mutex_);
  HalInterface* hal = HalOrRefuse("IpuReset", status);
  if (hal == nullptr) return;
  const int32_t ret = hal->ResetIpu();
  if (ret != 0) {
    LOG(ERROR) << "IpuReset failed: " << strerror(-ret)
               << " Command: " << command.DebugString();
    status->set_status(CommandStatusMessage::FAILED);
    return;
  }
  status->set_status(CommandStatusMessage::OK);
}

void CommandProcessor::IpuAcquireResources(const CommandContext& context) {
  const CommandMessage& command = context.command;
  CommandStatusMessage* status = AppendStatus(context.statuses, command.id());
  // A missing or different body gives INVALID_ARGUMENT, checked before the lock and before the HAL
  // check, so it is reported even when there is no HAL.
  if (command.body_case() != CommandMessage::kIpuAcquireResources) {
    LOG(ERROR) << "IpuAcquireResources missing ipu_acquire_resources field"
               << " Command: " << command.DebugString();
    status->set_status(CommandStatusMessage::INVALID_ARGUMENT);
    return;
  }
  const CommandMessage::IpuAcquireResources& body =
      command.ipu_acquire_resources();
  MutexLock lock(&hardware_mutex_);
  HalInterface* hal = HalOrRefuse("IpuAcquireResources", status);
  if (hal == nullptr) return;
  // The masks and the timeout go to the HAL unchanged; for example, STP mask 0b110 asks for STPs 1
  // and 2.
  const int32_t ret = hal->AllocateResources(
      body.stp_id_mask(), body.lbp_id_mask(), body.dma_channel_id_mask(),
      body.interrupt_id_mask(), body.timeout_ns());
  if (ret != 0) {
    LOG(ERROR) << "IpuAcquireResources failed: " << strerror(-ret);
    status->set_status(CommandStatusMessage::FAILED);
    return;
  }
  status->set_status(CommandStatusMessage::OK);
}

void CommandProcessor::IpuReleaseResources(const CommandContext& context) {
  CommandStatusMessage* status =
      AppendStatus(context.statuses, context.command.id());
  MutexLock lock(&hardware_mutex_);
  HalInterface* hal = HalOrRefuse("IpuReleaseResources", status);
  if (hal == nullptr) return;
  const int32_t ret = hal->FreeResources();
  if (ret != 0) {
    LOG(ERROR) << "IpuReleaseResources failed: " << strerror(-ret);
    status->set_status(CommandStatusMessage::FAILED);
    return;
  }
  status->set_status(CommandStatusMessage::OK);
}

}  // namespace ipu
