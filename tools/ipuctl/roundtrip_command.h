// ipuctl roundtrip: a buffer's contents to ipuctld and back. The pieces
// below are what RunRoundtrip is made of.
#ifndef TOOLS_IPUCTL_ROUNDTRIP_COMMAND_H_
#define TOOLS_IPUCTL_ROUNDTRIP_COMMAND_H_

#include <cstdint>
#include <string>

#include "tools/ipuctl/cli.h"

namespace ipuctl {

struct RoundtripArgs {
  LinkOptions link;
  uint32_t size = 0;  // bytes per transfer; required
  uint32_t repeat = 1;
  uint32_t queue = 0;
  bool help = false;
};

// Parses the arguments of `ipuctl roundtrip`. False with `*error`.
bool ParseRoundtripArgs(const Args& args, RoundtripArgs* out,
                        std::string* error);

// The bytes written in round `round` (from 0): every byte depends on its
// offset and on the round, so a stale or shifted buffer does not compare
// equal.
std::string RoundtripPattern(uint32_t size, uint32_t round);

// The offset of the first byte where `got` differs from `want` (sizes
// included), or -1 when they are equal.
int64_t FirstDifference(const void* got, size_t got_size,
                        const std::string& want);

}  // namespace ipuctl

#endif  // TOOLS_IPUCTL_ROUNDTRIP_COMMAND_H_
