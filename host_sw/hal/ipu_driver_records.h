// The IPU driver's request interface: device nodes, request numbers and the
// records that travel through ioctl. The driver (and the simulated IPU in
// platform/sim) decodes exactly these bytes; every field is little-endian.
//
// Request numbers use the Linux encoding: direction in bits 30-31 (1 write,
// 2 read, 3 both), argument size in bits 16-29, type in bits 8-15, number in
// bits 0-7. A request with a 4-byte write argument takes the 32-bit value
// itself as its argument, not a pointer; every other record is passed by
// pointer.
#ifndef HOST_SW_HAL_IPU_DRIVER_RECORDS_H_
#define HOST_SW_HAL_IPU_DRIVER_RECORDS_H_

#include <cstddef>
#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the IPU driver records are little-endian");

namespace ipu {

// The IPU device of the accelerator's own driver.
inline constexpr char kTolvaneNode[] = "/dev/tolvane";
// The IPU device on the coprocessor.
inline constexpr char kIpuNode[] = "/dev/ipu";
// The coprocessor's state manager: present when the IPU sits on the
// coprocessor and may be powered off.
inline constexpr char kStateManagerNode[] = "/dev/ondrel_sm";

// Capabilities, IpuCapabilities*. 'p' 1 is answered by both nodes; the
// hardware setup asks "/dev/ipu" with 'i' 1.
inline constexpr unsigned long kIpuRequestGetCapabilities = 0x80247001;
inline constexpr unsigned long kIpuRequestGetIpuCapabilities = 0x80246901;

// Single units; the argument is the unit id by value.
inline constexpr unsigned long kIpuRequestAllocateDmaChannel = 0x40047002;
inline constexpr unsigned long kIpuRequestFreeDmaChannel = 0x40047007;
inline constexpr unsigned long kIpuRequestAllocateInterrupt = 0x40047008;
inline constexpr unsigned long kIpuRequestFreeInterrupt = 0x4004700C;
inline constexpr unsigned long kIpuRequestAllocateLineBufferPool = 0x4004700D;
inline constexpr unsigned long kIpuRequestFreeLineBufferPool = 0x40047011;
inline constexpr unsigned long kIpuRequestAllocateProcessor = 0x40047012;
inline constexpr unsigned long kIpuRequestFreeProcessor = 0x40047015;
inline constexpr unsigned long kIpuRequestAllocateMipiInputStream = 0x40047024;
inline constexpr unsigned long kIpuRequestFreeMipiInputStream = 0x40047025;
inline constexpr unsigned long kIpuRequestAllocateMipiOutputStream = 0x4004702D;
inline constexpr unsigned long kIpuRequestFreeMipiOutputStream = 0x4004702E;

// Reset of the whole IPU; no argument.
inline constexpr unsigned long kIpuRequestResetIpu = 0x00007052;
// Bulk allocation, IpuBulkResourceRequest*.
inline constexpr unsigned long kIpuRequestAllocateResources = 0x40287053;
// Releases every unit the descriptor holds; argument 0 by value.
inline constexpr unsigned long kIpuRequestFreeResources = 0x40047054;

// The device's capability record ('p' 1, 'i' 1), 36 bytes.
struct IpuCapabilities {
  uint32_t word0;  // kept by the hardware setup, not interpreted
  uint32_t word1;
  uint32_t word2;
  uint32_t hardware_id;  // selects the built-in hardware configuration
  uint32_t num_stps;
  uint32_t num_interrupts;
  uint32_t num_lbps;
  uint32_t num_dma_channels;
  // Set the configuration's device kind: 2 with flag_a, else 3 with flag_b,
  // else 4.
  uint8_t flag_a;
  uint8_t flag_b;
  uint8_t padding[2];
};
static_assert(sizeof(IpuCapabilities) == 36, "capability record is 36 bytes");
static_assert(offsetof(IpuCapabilities, hardware_id) == 12, "");
static_assert(offsetof(IpuCapabilities, num_dma_channels) == 28, "");
static_assert(offsetof(IpuCapabilities, flag_a) == 32, "");
static_assert(offsetof(IpuCapabilities, flag_b) == 33, "");

// The bulk allocation record ('p' 83), 40 bytes. Bit k of a mask stands for
// unit id k, except in the STP mask, where bit k stands for STP id k + 1.
struct IpuBulkResourceRequest {
  uint64_t stp_mask;
  uint64_t lbp_mask;
  uint64_t dma_channel_mask;
  uint64_t interrupt_mask;
  // How long the driver may wait for units held by other descriptors.
  uint64_t timeout_ns;
};
static_assert(sizeof(IpuBulkResourceRequest) == 40,
              "bulk allocation record is 40 bytes");
static_assert(offsetof(IpuBulkResourceRequest, interrupt_mask) == 24, "");
static_assert(offsetof(IpuBulkResourceRequest, timeout_ns) == 32, "");

}  // namespace ipu

#endif  // HOST_SW_HAL_IPU_DRIVER_RECORDS_H_
