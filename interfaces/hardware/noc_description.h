// Network-on-chip descriptions: the IPU's blocks as numbered NOC nodes.
//
// Node 0 holds the DMA engine (DMA id 0) and LBP 0; node k (k >= 1) holds
// STP k and LBP k. Two topologies exist: a bidirectional ring, in which the
// odd nodes come clockwise in ascending order and the even nodes in
// descending order, and a two-column wide mesh (node 0 is row 0, nodes 1 and
// 2 row 1, nodes 3 and 4 row 2, ...).
//
// A description is default-constructed with zero nodes, given its node count
// with set_num_noc_nodes() and initialised with InitializeClockwiseIds().
// Violated preconditions are programming errors and end the process.
#ifndef INTERFACES_HARDWARE_NOC_DESCRIPTION_H_
#define INTERFACES_HARDWARE_NOC_DESCRIPTION_H_

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace ipu {

// STP ids count from 1 (STP k sits on NOC node k).
inline constexpr int32_t kFirstStpId = 1;

// One hop of a NOC path: (from node, to node).
using NocHop = std::pair<int32_t, int32_t>;

class NocDescription {
 public:
  virtual ~NocDescription();

  // A new, owned copy of the same class (node count and clockwise ids).
  virtual std::unique_ptr<NocDescription> Clone() const = 0;
  // Hops from an STP to an LBP, the NOC distance plus one.
  virtual int32_t GetStpLbpDistance(int32_t stp_id, int32_t lbp_id) const = 0;
  virtual int32_t GetLbpStpDistance(int32_t lbp_id, int32_t stp_id) const = 0;
  // Hops from the DMA engine to an LBP, the NOC distance plus one.
  virtual int32_t GetDmaLbpDistance(int32_t dma_id, int32_t lbp_id) const = 0;
  virtual int32_t GetLbpDmaDistance(int32_t lbp_id, int32_t dma_id) const = 0;
  // Hops between two NOC nodes.
  virtual int32_t GetNocDistance(int32_t noc1, int32_t noc2) const = 0;
  // The NOC node that holds an LBP.
  virtual int32_t GetLbpNocNode(int32_t lbp_id) const = 0;
  // The pool at which a line buffer spanning `num_slices` pools starts.
  virtual int32_t GetBasePoolId(int32_t base_pool_id, int32_t num_slices,
                                int32_t num_storage_nodes) const = 0;
  // The hops of the shortest path from `from` to `to`.
  virtual std::vector<NocHop> GetNocPath(int32_t from, int32_t to) const = 0;
  // Fills clockwise_ids() from the node count. Does nothing at this level.
  virtual void InitializeClockwiseIds();

  int32_t num_noc_nodes() const { return num_noc_nodes_; }
  void set_num_noc_nodes(int32_t n) { num_noc_nodes_ = n; }
  // Every node in clockwise ring order, twice over, with node 0 at both ends
  // (2N + 1 entries); empty before InitializeClockwiseIds().
  const std::vector<int32_t>& clockwise_ids() const { return clockwise_ids_; }

 protected:
  NocDescription() = default;
  NocDescription(const NocDescription&) = default;
  NocDescription& operator=(const NocDescription&) = default;

  int32_t num_noc_nodes_ = 0;
  std::vector<int32_t> clockwise_ids_;
};

// The distance checks and LBP placement shared by both topologies.
class GenericNocDescription : public NocDescription {
 public:
  int32_t GetStpLbpDistance(int32_t stp_id, int32_t lbp_id) const override;
  int32_t GetLbpStpDistance(int32_t lbp_id, int32_t stp_id) const override;
  int32_t GetDmaLbpDistance(int32_t dma_id, int32_t lbp_id) const override;
  int32_t GetLbpDmaDistance(int32_t lbp_id, int32_t dma_id) const override;
  int32_t GetLbpNocNode(int32_t lbp_id) const override;
  void InitializeClockwiseIds() override;

 protected:
  GenericNocDescription() = default;
  GenericNocDescription(const GenericNocDescription&) = default;
  GenericNocDescription& operator=(const GenericNocDescription&) = default;
};

// A bidirectional ring; line buffers cannot span pools.
class BidirRingNocDescription : public GenericNocDescription {
 public:
  BidirRingNocDescription() = default;
  BidirRingNocDescription(const BidirRingNocDescription&) = default;
  BidirRingNocDescription& operator=(const BidirRingNocDescription&) = default;
  ~BidirRingNocDescription() override;

  std::unique_ptr<NocDescription> Clone() const override;
  int32_t GetNocDistance(int32_t noc1, int32_t noc2) const override;
  int32_t GetBasePoolId(int32_t base_pool_id, int32_t num_slices,
                        int32_t num_storage_nodes) const override;
  // Walks clockwise_ids() both ways and returns the shorter walk, the
  // clockwise one on a tie; empty when `from` == `to`. Both ids must be
  // nodes of the ring.
  std::vector<NocHop> GetNocPath(int32_t from, int32_t to) const override;
};

// Two columns of nodes; spanning line buffers start on an odd pool. Has no
// path query.
class WideMeshNocDescription : public GenericNocDescription {
 public:
  WideMeshNocDescription() = default;
  WideMeshNocDescription(const WideMeshNocDescription&) = default;
  WideMeshNocDescription& operator=(const WideMeshNocDescription&) = default;
  ~WideMeshNocDescription() override;

  std::unique_ptr<NocDescription> Clone() const override;
  int32_t GetNocDistance(int32_t noc1, int32_t noc2) const override;
  int32_t GetBasePoolId(int32_t base_pool_id, int32_t num_slices,
                        int32_t num_storage_nodes) const override;
  // Not available on the mesh: ends the process.
  std::vector<NocHop> GetNocPath(int32_t from, int32_t to) const override;
};

}  // namespace ipu

#endif  // INTERFACES_HARDWARE_NOC_DESCRIPTION_H_
