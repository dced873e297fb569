/*
 * Checks the NOC descriptions against fixed tables and brute-force properties. Initialized builds
 * a description in the required order, node count and then InitializeClockwiseIds, and RingHops
 * recomputes ring distance independently from the order in clockwise_ids(), so distances and paths
 * are tested against the list they are walked on. The death tests match the text of the failing
 * CHECK, so renaming a checked expression or changing a message breaks them.
 */
#include "interfaces/hardware/noc_description.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/clone_ptr.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ipu {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Returns by value through the public copy constructors of the concrete classes.
template <typename Noc>
Noc Initialized(int32_t num_nodes) {
  Noc noc;
  noc.set_num_noc_nodes(num_nodes);
  noc.InitializeClockwiseIds();
  return noc;
}

// Hops between two nodes when walking the ring either way, from the node
// order of clockwise_ids().
int32_t RingHops(const NocDescription& noc, int32_t a, int32_t b) {
  const auto& ids = noc.clockwise_ids();
  const int32_t n = noc.num_noc_nodes();
  auto pos = [&](int32_t id) {
    // Only the first N entries are searched; they hold each node once, so the index is the node's
    // clockwise position.
    return static_cast<int32_t>(std::find(ids.begin(), ids.begin() + n, id) -
                                ids.begin());
  };
  // Adding n before the second modulo keeps the difference in 0..n-1. Example n = 9, nodes 1 and 2
  // at positions 1 and 8: cw = 7, so min(7, 2) = 2.
  const int32_t cw = ((pos(b) - pos(a)) % n + n) % n;
  return std::min(cw, n - cw);
}

TEST(ClockwiseIds, OddNodesAscendThenEvenNodesDescendTwiceRound) {
  EXPECT_THAT(
      Initialized<BidirRingNocDescription>(9).clockwise_ids(),
      ElementsAre(0, 1, 3, 5, 7, 8, 6, 4, 2, 0, 1, 3, 5, 7, 8, 6, 4, 2, 0));
  // For N = 4 the largest even id is 2, so each round is 0 1 3 2.
  EXPECT_THAT(Initialized<BidirRingNocDescription>(4).clockwise_ids(),
              ElementsAre(0, 1, 3, 2, 0, 1, 3, 2, 0));
  EXPECT_THAT(Initialized<BidirRingNocDescription>(2).clockwise_ids(),
              ElementsAre(0, 1, 0, 1, 0));
  EXPECT_THAT(Initialized<BidirRingNocDescription>(1).clockwise_ids(),
              ElementsAre(0, 0, 0));
}

TEST(ClockwiseIds, HoldEveryNodeTwiceWithNodeZeroAtBothEnds) {
  for (int32_t n = 1; n <= 33; ++n) {
    SCOPED_TRACE(n);
    // The mesh class shows that the generic layer builds the same list for both topologies.
    const auto ids = Initialized<WideMeshNocDescription>(n).clockwise_ids();
    ASSERT_EQ(ids.size(), 2u * n + 1);
    EXPECT_EQ(ids.front(), 0);
    EXPECT_EQ(ids.back(), 0);
    for (int32_t node = 1; node < n; ++node) {
      EXPECT_EQ(std::count(ids.begin(), ids.end(), node), 2) << node;
    }
  }
}

TEST(ClockwiseIds, ReinitialisingReplacesTheList) {
  auto noc = Initialized<BidirRingNocDescription>(9);
  // Reinitialising with three nodes must drop the old 19 entries rather than append to them.
  noc.set_num_noc_nodes(3);
  noc.InitializeClockwiseIds();
  EXPECT_THAT(noc.clockwise_ids(), ElementsAre(0, 1, 2, 0, 1, 2, 0));
}

TEST(NocDescriptionDeathTest, InitialisingWithoutNodesIsFatal) {
  BidirRingNocDescription noc;
  EXPECT_DEATH(noc.InitializeClockwiseIds(),
               "noc_description:[0-9]+ Check failed: num_noc_nodes_ > 0\n");
}

struct DistanceCase {
  int32_t num_nodes;
  int32_t noc1;
  int32_t noc2;
  int32_t distance;
};

TEST(RingNoc, DistanceTable) {
  // Each case is also checked with its nodes swapped, testing symmetry. {9, 3, 4, 4}: opposite
  // parity, d = 7 / 2 + 1 = 4 against 9 - 4 = 5.
  const DistanceCase cases[] = {
      {16, 15, 14, 1}, {9, 1, 2, 2}, {9, 7, 8, 1}, {9, 0, 0, 0},
      {9, 0, 1, 1},    {9, 0, 2, 1}, {9, 3, 4, 4}, {9, 1, 7, 3},
      {9, 8, 0, 4},    {4, 0, 3, 2}, {1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto noc = Initialized<BidirRingNocDescription>(c.num_nodes);
    EXPECT_EQ(noc.GetNocDistance(c.noc1, c.noc2), c.distance)
        << c.num_nodes << ": " << c.noc1 << " " << c.noc2;
    EXPECT_EQ(noc.GetNocDistance(c.noc2, c.noc1), c.distance);
  }
}

TEST(RingNoc, DistanceIsTheShorterWayRoundTheRing) {
  for (int32_t n = 1; n <= 17; ++n) {
    auto noc = Initialized<BidirRingNocDescription>(n);
    for (int32_t a = 0; a < n; ++a) {
      for (int32_t b = 0; b < n; ++b) {
        EXPECT_EQ(noc.GetNocDistance(a, b), RingHops(noc, a, b))
            << n << ": " << a << " " << b;
      }
    }
  }
}

TEST(RingNoc, UnitDistancesAddOneHop) {
  auto noc = Initialized<BidirRingNocDescription>(9);
  // Nodes 1 and 2 are two hops apart, plus one.
  EXPECT_EQ(noc.GetStpLbpDistance(1, 2), 3);
  EXPECT_EQ(noc.GetLbpStpDistance(2, 1), 3);
  EXPECT_EQ(noc.GetStpLbpDistance(8, 7), 2);
  // Node 4 is two hops from node 0 along the even arc, plus one.
  EXPECT_EQ(noc.GetDmaLbpDistance(0, 4), 3);
  EXPECT_EQ(noc.GetLbpDmaDistance(4, 0), 3);
  EXPECT_EQ(noc.GetDmaLbpDistance(0, 0), 1);
  EXPECT_EQ(noc.GetLbpNocNode(5), 5);
}

TEST(RingNoc, PathTable) {
  auto noc = Initialized<BidirRingNocDescription>(9);
  // The path goes back through node 0 instead of seven hops forward.
  EXPECT_THAT(noc.GetNocPath(1, 2), ElementsAre(NocHop(1, 0), NocHop(0, 2)));
  EXPECT_THAT(noc.GetNocPath(0, 0), IsEmpty());
  EXPECT_THAT(noc.GetNocPath(7, 8), ElementsAre(NocHop(7, 8)));
  EXPECT_THAT(noc.GetNocPath(2, 5), ElementsAre(NocHop(2, 0), NocHop(0, 1),
                                                NocHop(1, 3), NocHop(3, 5)));
  // Both ways are two hops long: the clockwise walk wins.
  auto square = Initialized<BidirRingNocDescription>(4);
  EXPECT_THAT(square.GetNocPath(0, 3), ElementsAre(NocHop(0, 1), NocHop(1, 3)));
  // From 3 the clockwise walk is 3 2 0 and the other is 3 1 0; the tie again goes clockwise.
  EXPECT_THAT(square.GetNocPath(3, 0), ElementsAre(NocHop(3, 2), NocHop(2, 0)));
}

TEST(RingNoc, PathsAreChainsAsLongAsTheDistance) {
  for (int32_t n : {1, 2, 9, 16}) {
    auto noc = Initialized<BidirRingNocDescription>(n);
    for (int32_t from = 0; from < n; ++from) {
      for (int32_t to = 0; to < n; ++to) {
        const auto path = noc.GetNocPath(from, to);
        // Length equal to the distance, hops between neighbours and an unbroken chain from `from`
        // to `to` tie GetNocPath to GetNocDistance.
        ASSERT_EQ(static_cast<int32_t>(path.size()),
                  noc.GetNocDistance(from, to))
            << n << ": " << from << " -> " << to;
        int32_t at = from;
        for (const auto& hop : path) {
          EXPECT_EQ(hop.first, at);
          EXPECT_EQ(noc.GetNocDistance(hop.first, hop.second), 1);
          at = hop.second;
        }
        EXPECT_EQ(at, to);
      }
    }
  }
}

TEST(RingNoc, BasePoolOfAnUnsplitLineBufferIsItsOwn) {
  auto noc = Initialized<BidirRingNocDescription>(9);
  // num_storage_nodes plays no part on the ring.
  EXPECT_EQ(noc.GetBasePoolId(4, 1, 9), 4);
}

TEST(RingNocDeathTest, FailedChecksNameTheirCondition) {
  auto noc = Initialized<BidirRingNocDescription>(9);
  EXPECT_DEATH(noc.GetBasePoolId(4, 2, 9),
               "Check failed: num_slices == 1 Line buffer spanning not "
               "supported by NOC\n");
  EXPECT_DEATH(noc.GetStpLbpDistance(0, 1),
               "Check failed: stp_id >= kFirstStpId\n");
  EXPECT_DEATH(noc.GetStpLbpDistance(9, 1),
               "Check failed: stp_id < num_noc_nodes_\n");
  // The LBP-to-STP call runs the STP-to-LBP checks, so 9 fails as lbp_id.
  EXPECT_DEATH(noc.GetLbpStpDistance(9, 1),
               "Check failed: lbp_id < num_noc_nodes_\n");
  EXPECT_DEATH(noc.GetDmaLbpDistance(1, 1), "Check failed: dma_id == 0\n");
  EXPECT_DEATH(noc.GetLbpDmaDistance(9, 0),
               "Check failed: lbp_id < num_noc_nodes_\n");
  EXPECT_DEATH(noc.GetNocDistance(0, -1),
               "Check failed: \\(noc1 >= 0\\) && \\(noc2 >= 0\\)\n");
  // `to` equals the node count; only the message prefix is matched.
  EXPECT_DEATH(noc.GetNocPath(0, 9), "Check failed: ");

  BidirRingNocDescription empty;
  // With zero nodes the node-count check fails before any id check.
  EXPECT_DEATH(empty.GetStpLbpDistance(1, 1),
               "Check failed: num_noc_nodes_ > 0\n");
  EXPECT_DEATH(empty.GetDmaLbpDistance(0, 0),
               "Check failed: num_noc_nodes_ > 0\n");
  empty.set_num_noc_nodes(9);
  // A node count without InitializeClockwiseIds leaves the list empty.
  EXPECT_DEATH(empty.GetNocPath(1, 2),
               "Check failed: !clockwise_ids_.empty\\(\\) "
               "InitializeClockwiseIds\\(\\) was not called\n");
}

TEST(WideMeshNoc, DistanceTable) {
  const DistanceCase cases[] = {
      {9, 0, 2, 1}, {9, 1, 2, 1}, {9, 1, 4, 2},    {9, 0, 1, 1},
      {9, 0, 0, 0}, {9, 3, 4, 1}, {9, 2, 4, 1},    {9, 0, 8, 4},
      {9, 1, 8, 4}, {9, 7, 8, 1}, {16, 15, 14, 2},
  };
  for (const auto& c : cases) {
    auto noc = Initialized<WideMeshNocDescription>(c.num_nodes);
    EXPECT_EQ(noc.GetNocDistance(c.noc1, c.noc2), c.distance)
        << c.noc1 << " " << c.noc2;
    EXPECT_EQ(noc.GetNocDistance(c.noc2, c.noc1), c.distance);
  }
  auto noc = Initialized<WideMeshNocDescription>(9);
  // Nodes 1 and 4 are two mesh hops apart, plus one; node 8 sits in row 4, so 4 + 1 = 5 from the
  // DMA.
  EXPECT_EQ(noc.GetStpLbpDistance(1, 4), 3);
  EXPECT_EQ(noc.GetDmaLbpDistance(0, 8), 5);
}

TEST(WideMeshNoc, SpanningLineBuffersStartOnAnOddPool) {
  struct Case {
    int32_t base_pool_id, num_slices, num_storage_nodes, expected;
  };
  const Case cases[] = {
      {6, 2, 9, 5},  // even pool moves down to the odd one
      {8, 2, 9, 7},  // clamped to 9 - 2 = 7, already odd
      {3, 1, 9, 3},  // no spanning: unchanged
      {8, 1, 9, 8},  // no spanning, not clamped either
      {0, 2, 9, 0},  // pool 0 stays
      {4, 3, 9, 3},  // 4 -> 3, and 3 + 3 <= 9
      {5, 4, 9, 5},  // clamped to 5, odd
      {7, 2, 9, 7},
  };
  auto noc = Initialized<WideMeshNocDescription>(9);
  for (const auto& c : cases) {
    EXPECT_EQ(
        noc.GetBasePoolId(c.base_pool_id, c.num_slices, c.num_storage_nodes),
        c.expected)
        << c.base_pool_id << " " << c.num_slices << " " << c.num_storage_nodes;
  }
}

TEST(WideMeshNocDeathTest, FailedChecksNameTheirCondition) {
  auto noc = Initialized<WideMeshNocDescription>(9);
  // Ten slices over nine nodes clamp to min(0, -1) = -1.
  EXPECT_DEATH(noc.GetBasePoolId(0, 10, 9),
               "Check failed: base_pool_id >= 0\n");
  EXPECT_DEATH(noc.GetNocPath(0, 1),
               "Check failed: false WideMeshNocDescription:GetNocPath\\(\\) "
               "not implemented\n");
  EXPECT_DEATH(noc.GetNocDistance(-1, 0),
               "Check failed: \\(noc1 >= 0\\) && \\(noc2 >= 0\\)\n");
}

TEST(NocClone, CopiesKeepTheirClassAndState) {
  base::clone_ptr<NocDescription> ring(
      std::make_unique<BidirRingNocDescription>());
  ring->set_num_noc_nodes(9);
  ring->InitializeClockwiseIds();
  base::clone_ptr<NocDescription> mesh(
      std::make_unique<WideMeshNocDescription>());
  mesh->set_num_noc_nodes(9);

  base::clone_ptr<NocDescription> ring_copy = ring;
  base::clone_ptr<NocDescription> mesh_copy = mesh;
  // The copy keeps the node count and the initialised list.
  EXPECT_EQ(ring_copy->num_noc_nodes(), 9);
  EXPECT_EQ(ring_copy->clockwise_ids(), ring->clockwise_ids());
  // Nodes 1 and 4 are three hops apart on the ring, two on the mesh.
  EXPECT_EQ(ring_copy->GetNocDistance(1, 4), 3);
  EXPECT_EQ(mesh_copy->GetNocDistance(1, 4), 2);
  // The mesh was never initialised, and its copy keeps the empty list.
  EXPECT_THAT(mesh_copy->clockwise_ids(), IsEmpty());
}

}  // namespace
}  // namespace ipu
