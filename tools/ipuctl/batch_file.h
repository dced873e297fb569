// Reading the files a person hands to ipuctl: batches in protobuf text
// format, raw bodies and payloads.
#ifndef TOOLS_IPUCTL_BATCH_FILE_H_
#define TOOLS_IPUCTL_BATCH_FILE_H_

#include <string>

#include "protocol/ipu.pb.h"

namespace ipuctl {

// Reads the whole of `path` into `*bytes`. False with `*error` ("PATH: why")
// when it cannot be read.
bool ReadFile(const std::string& path, std::string* bytes, std::string* error);

// Writes `size` bytes to `path`, replacing it. False with `*error`.
bool WriteFile(const std::string& path, const void* data, size_t size,
               std::string* error);

// Parses `text` as one ipu.CommandMessages in protobuf text format. False
// with `*error` = "NAME:LINE:COLUMN: what" (1-based) at the first error.
bool ParseBatchText(const std::string& name, const std::string& text,
                    ipu::CommandMessages* batch, std::string* error);

// Parses `bytes` as ipuctld does (binary wire format, strings checked for
// UTF-8), without logging.
bool ParseBatchBytes(const std::string& bytes, ipu::CommandMessages* batch);

// The protobuf text format of `statuses`, one field per line.
std::string StatusText(const ipu::CommandStatusMessages& statuses);

}  // namespace ipuctl

#endif  // TOOLS_IPUCTL_BATCH_FILE_H_
