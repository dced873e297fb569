/*
 * Computes hop counts, LBP placement, line-buffer base pools and ring paths over the numbered NOC
 * nodes. The generic layer checks STP, LBP and DMA ids against the node count and adds one hop to
 * the node-to-node distance that each topology supplies through GetNocDistance. The ring's
 * GetNocPath walks the clockwise_ids_ list built by InitializeClockwiseIds, so the order must be
 * set_num_noc_nodes, then InitializeClockwiseIds, then any path query; distance queries need only
 * the node count.
 */
#include "interfaces/hardware/noc_description.h"

#include <algorithm>
#include <cstdlib>

#include "base/logging.h"

namespace ipu {

NocDescription::~NocDescription() = default;

void NocDescription::InitializeClockwiseIds() {}

int32_t GenericNocDescription::GetStpLbpDistance(int32_t stp_id,
                                                 int32_t lbp_id) const {
  // The node-count check runs first, so an empty description fails here before any id check; a
  // negative lbp_id is stopped later by GetNocDistance.
  CHECK_GT(num_noc_nodes_, 0);
  CHECK_GE(stp_id, kFirstStpId);
  CHECK_LT(stp_id, num_noc_nodes_);
  CHECK_LT(lbp_id, num_noc_nodes_);
  return GetNocDistance(stp_id, lbp_id) + 1;
}

int32_t GenericNocDescription::GetLbpStpDistance(int32_t lbp_id,
                                                 int32_t stp_id) const {
  // The ids are swapped, so a bad id fails under the STP-to-LBP check names.
  return GetStpLbpDistance(stp_id, lbp_id);
}

int32_t GenericNocDescription::GetDmaLbpDistance(int32_t dma_id,
                                                 int32_t lbp_id) const {
  CHECK_GT(num_noc_nodes_, 0);
  // Only the DMA engine on node 0 is accepted: GetDmaLbpDistance(0, 4) on nine nodes is 4 / 2 + 1
  // = 3.
  CHECK_EQ(dma_id, 0);
  CHECK_LT(lbp_id, num_noc_nodes_);
  return GetNocDistance(dma_id, lbp_id) + 1;
}

int32_t GenericNocDescription::GetLbpDmaDistance(int32_t lbp_id,
                                                 int32_t dma_id) const {
  return GetDmaLbpDistance(dma_id, lbp_id);
}

int32_t GenericNocDescription::GetLbpNocNode(int32_t lbp_id) const {
  return lbp_id;
}

void GenericNocDescription::InitializeClockwiseIds() {
  CHECK_GT(num_noc_nodes_, 0);
  const int32_t n = num_noc_nodes_;
  clockwise_ids_.clear();
  clockwise_ids_.reserve(2 * static_cast<size_t>(n) + 1);
  clockwise_ids_.push_back(0);
  for (int32_t id = 1; id < n; id += 2) clockwise_ids_.push_back(id);
  // For N = 9 the odd run is 1 3 5 7 and the even run starts at 8, giving 0 1 3 5 7 8 6 4 2 per
  // round; for N = 1 largest_even is 0, the even loop is skipped and the list ends as 0 0 0.
  const int32_t largest_even = (n - 1) % 2 == 0 ? n - 1 : n - 2;
  for (int32_t id = largest_even; id >= 2; id -= 2)
    clockwise_ids_.push_back(id);
  const size_t once_round = clockwise_ids_.size();
  for (size_t i = 0; i < once_round; ++i) {
    clockwise_ids_.push_back(clockwise_ids_[i]);
  }
  clockwise_ids_.push_back(0);
}

BidirRingNocDescription::~BidirRingNocDescription() = default;

std::unique_ptr<NocDescription> BidirRingNocDescription::Clone() const {
  return std::make_unique<BidirRingNocDescription>(*this);
}

int32_t BidirRingNocDescription::GetNocDistance(int32_t noc1,
                                                int32_t noc2) const {
  CHECK((noc1 >= 0) && (noc2 >= 0));
  // Widened to 64 bits so a + b cannot overflow.
  const int64_t a = noc1;
  const int64_t b = noc2;
  if (a % 2 == b % 2) return static_cast<int32_t>(std::llabs(a - b) / 2);
  // Nodes of opposite parity: the clockwise run from the odd to the even
  // node passes the far end of the ring.
  const int64_t d = (a + b) / 2 + 1;
  // d counts the hops from the odd node back through node 0 to the even one, (a + 1) / 2 + b / 2,
  // and N - d is the other way round: N = 9, nodes 3 and 4 give d = 4 against 5.
  return static_cast<int32_t>(std::min<int64_t>(d, num_noc_nodes_ - d));
}

int32_t BidirRingNocDescription::GetBasePoolId(
    int32_t base_pool_id, int32_t num_slices,
    int32_t /*num_storage_nodes*/) const {
  CHECK(num_slices == 1) << "Line buffer spanning not supported by NOC";
  return base_pool_id;
}

std::vector<NocHop> BidirRingNocDescription::GetNocPath(int32_t from,
                                                        int32_t to) const {
  CHECK(!clockwise_ids_.empty()) << "InitializeClockwiseIds() was not called";
  CHECK((from >= 0) && (from < num_noc_nodes_));
  CHECK((to >= 0) && (to < num_noc_nodes_));

  std::vector<NocHop> clockwise;
  // The first occurrence of `from` is in the first round, so the forward walk meets `to` before
  // the list ends.
  auto first = std::find(clockwise_ids_.begin(), clockwise_ids_.end(), from);
  for (auto it = first; *it != to && it + 1 != clockwise_ids_.end(); ++it) {
    clockwise.emplace_back(*it, *(it + 1));
  }

  std::vector<NocHop> counter_clockwise;
  // The last occurrence lies in the second round or is the closing 0. Example N = 9, 1 to 2:
  // forward 1 3 5 7 8 6 4 2 is seven hops, backward 1 0 2 is two.
  auto last = std::find(clockwise_ids_.rbegin(), clockwise_ids_.rend(), from);
  for (auto it = last; *it != to && it + 1 != clockwise_ids_.rend(); ++it) {
    counter_clockwise.emplace_back(*it, *(it + 1));
  }

  // A tie keeps the clockwise walk.
  if (clockwise.size() > counter_clockwise.size()) return counter_clockwise;
  return clockwise;
}

WideMeshNocDescription::~WideMeshNocDescription() = default;

std::unique_ptr<NocDescription> WideMeshNocDescription::Clone() const {
  return std::make_unique<WideMeshNocDescription>(*this);
}

int32_t WideMeshNocDescription::GetNocDistance(int32_t noc1,
                                               int32_t noc2) const {
  CHECK((noc1 >= 0) && (noc2 >= 0));
  const int64_t row1 = (static_cast<int64_t>(noc1) + 1) / 2;
  const int64_t row2 = (static_cast<int64_t>(noc2) + 1) / 2;
  int64_t distance = std::llabs(row1 - row2);
  const bool other_column = noc1 % 2 != noc2 % 2;
  // Node 0 never adds a column step. Example 1 and 4: rows 1 and 2, other column, so 2.
  if (noc1 != 0 && noc2 != 0 && other_column) distance += 1;
  return static_cast<int32_t>(distance);
}

int32_t WideMeshNocDescription::GetBasePoolId(int32_t base_pool_id,
                                              int32_t num_slices,
                                              int32_t num_storage_nodes) const {
  if (num_slices == 1) return base_pool_id;
  // Example 6, 2, 9: min(6, 7) = 6, even, so 5; more slices than nodes makes this negative and
  // fails the check below.
  base_pool_id = std::min(base_pool_id, num_storage_nodes - num_slices);
  // A line buffer that spans pools starts on an odd one.
  if (base_pool_id > 0 && num_slices > 1 && base_pool_id % 2 == 0) {
    base_pool_id -= 1;
  }
  CHECK_GE(base_pool_id, 0);
  CHECK_LE(base_pool_id + num_slices, num_storage_nodes);
  return base_pool_id;
}

std::vector<NocHop> WideMeshNocDescription::GetNocPath(int32_t /*from*/,
                                                       int32_t /*to*/) const {
  CHECK(false) << "WideMeshNocDescription:GetNocPath() not implemented";
  return {};
}

}  // namespace ipu
