// ipuctl info: initialises the IPU, reads its hardware configuration and the
// coprocessor's clock, prints a short summary and cleans up again. The
// pieces below are what RunInfo is made of.
#ifndef TOOLS_IPUCTL_INFO_COMMAND_H_
#define TOOLS_IPUCTL_INFO_COMMAND_H_

#include <string>

#include "protocol/ipu.pb.h"

namespace ipuctl {

// The one batch of `ipuctl info`, on queue 0 with ids 1 to 5: IPU_INIT with
// `device` (empty: ipuctld chooses), IPU_GET_HW_CONFIG, CTRL_GET_TIMESTAMP,
// IPU_CLEANUP, CTRL_FLUSH_STATUSES.
ipu::CommandMessages InfoBatch(const std::string& device);

// The summary of the answer to InfoBatch, one "name: value" line each:
// hardware id, version, STPs, LBPs, DMA channels, interrupts, NOC model,
// clock period and the coprocessor's time. False with `*error` when a
// command failed or the answer is not the one InfoBatch asks for.
bool SummarizeInfo(const ipu::CommandStatusMessages& answer,
                   std::string* summary, std::string* error);

}  // namespace ipuctl

#endif  // TOOLS_IPUCTL_INFO_COMMAND_H_
