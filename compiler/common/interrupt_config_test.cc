/*
 * Checks how InterruptConfig collects the interrupts a wait should watch and how
 * InterruptWaitResult records the interrupts that arrive during a wait. A config is filled with
 * AddWaitInterrupt, sealed with set_initialized, and then read back: its entries, two 64-bit
 * masks, its timeout and a config id drawn from a counter shared across the process. Adding after
 * sealing, asking for the id before sealing, and adding an id whose mask bit is already set all
 * end the process. The result tests record arrivals and check both lists, both masks, the bit
 * queries and, given an interrupt description, the STP arrivals.
 */
#include "compiler/common/interrupt_config.h"

#include <cstdlib>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ipu {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Matches a wait entry on id and required value only. The id is cast to uint32_t so that a plain
// int literal compares with the unsigned field. The entry's flag is checked separately.
MATCHER_P2(Entry, id, required, "") {
  return arg.interrupt_id == static_cast<uint32_t>(id) &&
         arg.required == required;
}

// Matches a received record on all four fields. Each expected value is cast to its field's width
// (64, 32 and 16 bits), so literals of any integer type compare.
MATCHER_P4(Received, id, wide, middle, shrt, "") {
  return arg.interrupt_id == static_cast<uint32_t>(id) &&
         arg.wide_value == static_cast<uint64_t>(wide) &&
         arg.middle_value == static_cast<uint32_t>(middle) &&
         arg.short_value == static_cast<uint16_t>(shrt);
}

// Only the int64 maximum is taken as infinite; one less stays a finite count. 1500 ns converts
// exactly to 1.5 µs, and 0 gives the zero duration.
TEST(InterruptConfig, TimeoutOfTheLargestNanosecondCountIsInfinite) {
  EXPECT_EQ(InterruptConfig::TimeoutFromNanoseconds(
                std::numeric_limits<int64_t>::max()),
            absl::InfiniteDuration());
  EXPECT_EQ(InterruptConfig::TimeoutFromNanoseconds(
                std::numeric_limits<int64_t>::max() - 1),
            absl::Nanoseconds(std::numeric_limits<int64_t>::max() - 1));
  EXPECT_EQ(InterruptConfig::TimeoutFromNanoseconds(1500),
            absl::Microseconds(1.5));
  EXPECT_EQ(InterruptConfig::TimeoutFromNanoseconds(0), absl::ZeroDuration());
}

TEST(InterruptConfig, EntriesKeepTheirOrderAndSetTheirMaskBits) {
  InterruptConfig config(absl::Milliseconds(5));
  config.AddWaitInterrupt(16, 1, false);
  config.AddWaitInterrupt(0, 0, true);
  // A required value of -1 is not positive. Id 63 therefore appears in interrupts_mask but not in
  // required_mask.
  config.AddWaitInterrupt(63, -1, false);
  // Id 66 is above 63, so its bit is 66 mod 64 = 2, which is why both expected masks use 1 << 2.
  config.AddWaitInterrupt(64 + 2, 7, false);
  config.set_initialized();

  EXPECT_THAT(config.wait_entries(), ElementsAre(Entry(16, 1), Entry(0, 0),
                                                 Entry(63, -1), Entry(66, 7)));
  // Entry 1 is id 0, the only one added with true as its third argument, and the flag field
  // carries that value.
  EXPECT_TRUE(config.wait_entries()[1].flag);
  EXPECT_EQ(config.interrupts_mask(),
            (uint64_t{1} << 16) | 1 | (uint64_t{1} << 63) | (1 << 2));
  // Only positive `required` values count as required.
  EXPECT_EQ(config.required_mask(), (uint64_t{1} << 16) | (1 << 2));
  EXPECT_EQ(config.timeout(), absl::Milliseconds(5));
}

// InterruptIdToMask works modulo 64: 3 and 67 map to the same bit, and 64 maps to bit 0.
// IsWaitInterruptAdded tests that bit, so it reports 67 as added when only 3 was.
TEST(InterruptConfig, IdsSixtyFourApartShareABit) {
  EXPECT_EQ(InterruptIdToMask(3), InterruptIdToMask(67));
  EXPECT_EQ(InterruptIdToMask(64), 1u);
  InterruptConfig config(absl::ZeroDuration());
  config.AddWaitInterrupt(3, 1, false);
  EXPECT_TRUE(config.IsWaitInterruptAdded(3));
  EXPECT_TRUE(config.IsWaitInterruptAdded(67));
  EXPECT_FALSE(config.IsWaitInterruptAdded(4));
}

// Two configs sealed one after the other get ids exactly one apart, with the second config's id
// the larger.
TEST(InterruptConfig, EachRequestGetsTheNextId) {
  InterruptConfig a(absl::ZeroDuration());
  InterruptConfig b(absl::ZeroDuration());
  a.set_initialized();
  b.set_initialized();
  EXPECT_EQ(b.GetConfigId(), a.GetConfigId() + 1);
}

// 4 threads each take 2000 ids. The set must hold all 8000 distinct values, so no id is handed out
// twice under concurrent requests.
TEST(InterruptConfig, IdsAreUniqueAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::vector<std::vector<int64_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread writes only ids[t], so the vectors need no locking; only the id counter is
    // shared between threads.
    threads.emplace_back([&ids, t] {
      for (int i = 0; i < kPerThread; ++i) {
        InterruptConfig config(absl::ZeroDuration());
        config.set_initialized();
        ids[t].push_back(config.GetConfigId());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<int64_t> all;
  for (const auto& list : ids) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
}

TEST(InterruptConfigDeathTest, FirstRequestOfAProcessHasIdOne) {
  // The threadsafe style runs the statement in a freshly started process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 0 only when the first id taken in the fresh process is 1.
  EXPECT_EXIT(
      {
        InterruptConfig config(absl::ZeroDuration());
        config.set_initialized();
        std::exit(config.GetConfigId() == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Sets the style to fast for the death tests that follow.
  GTEST_FLAG_SET(death_test_style, "fast");
}

TEST(InterruptConfigDeathTest, SameIdTwiceIsFatal) {
  InterruptConfig config(absl::ZeroDuration());
  config.AddWaitInterrupt(3, 1, false);
  // 67 shares bit 3 with the id already added, so the bit-clear check fails. The message names the
  // requested id, 67, not 3.
  EXPECT_DEATH(config.AddWaitInterrupt(67, 0, false),
               "interrupt_config:[0-9]+ Check failed: 0 == interrupts_mask_ & "
               "InterruptIdToMask\\(interrupt_id\\) AddWaitInterrupt called "
               "for already added interrupt id: 67\n");
  // Re-adding the same id fails the same check.
  EXPECT_DEATH(config.AddWaitInterrupt(3, 1, false),
               "already added interrupt id: 3\n");
}

TEST(InterruptConfigDeathTest, AddingAfterInitialisationIsFatal) {
  InterruptConfig config(absl::ZeroDuration());
  config.set_initialized();
  // Entries are accepted only before set_initialized.
  EXPECT_DEATH(config.AddWaitInterrupt(1, 1, false),
               "Check failed: !initialized_\n");
}

TEST(InterruptConfigDeathTest, ConfigIdBeforeInitialisationIsFatal) {
  InterruptConfig config(absl::ZeroDuration());
  // A config id may be read only after set_initialized.
  EXPECT_DEATH(config.GetConfigId(), "Check failed: initialized_\n");
}

TEST(InterruptWaitResult, RecordsEveryArrivalInBothListsAndMasks) {
  InterruptWaitResult result(absl::Seconds(1));
  // With nothing recorded, an empty mask counts as all received, while any single id reads as not
  // received.
  EXPECT_TRUE(result.AreAllInterruptsReceived(0));
  EXPECT_FALSE(result.IsInterruptReceived(5));

  result.RecordInterrupt(5, 0x1122334455667788u, 0xAABBCCDDu, 0xEEFF);
  result.RecordInterrupt(67, 1, 2, 3);

  EXPECT_THAT(result.received_interrupts(),
              ElementsAre(Received(5, 0x1122334455667788u, 0xAABBCCDDu, 0xEEFF),
                          Received(67, 1, 2, 3)));
  EXPECT_THAT(result.all_received_interrupts(),
              ElementsAre(Received(5, 0x1122334455667788u, 0xAABBCCDDu, 0xEEFF),
                          Received(67, 1, 2, 3)));
  // The result masks use the same modulo-64 bits as the config, so id 67 sets bit 3.
  EXPECT_EQ(result.received_mask(), (1u << 5) | (1u << 3));
  EXPECT_EQ(result.all_received_mask(), (1u << 5) | (1u << 3));
  EXPECT_TRUE(result.IsInterruptReceived(5));
  EXPECT_TRUE(result.IsInterruptReceived(3));  // shares its bit with 67
  EXPECT_TRUE(result.AreAllInterruptsReceived((1u << 5) | (1u << 3)));
  // Bit 4 was never set, so a mask that includes it is not fully received.
  EXPECT_FALSE(result.AreAllInterruptsReceived((1u << 5) | (1u << 4)));
  // A result built without an interrupt description collects no STP arrivals.
  EXPECT_THAT(result.stp_interrupts(), IsEmpty());
}

TEST(InterruptWaitResult, CollectsStpInterruptsOnlyWhenAskedTo) {
  InterruptDescription desc;  // 16 DMA channels, 8 STPs, BIF, MMU
  desc.num_interrupts = 26;
  desc.first_stp_interrupt_id = 16;
  desc.bif_interrupt_id = 24;
  desc.mmu_interrupt_id = 25;

  // The third argument 1 turns STP collection on; 0 in the quiet result below turns it off.
  InterruptWaitResult collecting(absl::ZeroDuration(), &desc, 1);
  // Of 15 (a DMA channel), 18 and 24 (BIF), only 18 lies in the STP range 16–23, so it is the only
  // one collected.
  collecting.RecordInterrupt(15, 0, 0, 0);
  collecting.RecordInterrupt(18, 9, 8, 7);
  collecting.RecordInterrupt(24, 0, 0, 0);
  ASSERT_EQ(collecting.stp_interrupts().size(), 1u);
  const auto& stp = collecting.stp_interrupts()[0];
  EXPECT_EQ(stp.interrupt_id, 18u);
  // STP ids count from 1 here: 18 − 16 + 1 = 3.
  EXPECT_EQ(stp.stp_id, 3);
  EXPECT_EQ(stp.wide_value, 9u);
  EXPECT_EQ(stp.middle_value, 8u);
  EXPECT_EQ(stp.short_value, 7u);
  // STP arrivals also stay in the ordinary received list, which holds all three.
  EXPECT_EQ(collecting.received_interrupts().size(), 3u);

  InterruptWaitResult quiet(absl::ZeroDuration(), &desc, 0);
  quiet.RecordInterrupt(18, 9, 8, 7);
  EXPECT_THAT(quiet.stp_interrupts(), IsEmpty());
}

TEST(InterruptWaitResult, KeepsTheTimeLeft) {
  InterruptWaitResult result(absl::Milliseconds(20));
  EXPECT_EQ(result.timeout(), absl::Milliseconds(20));
  // set_timeout overwrites the stored remaining time.
  result.set_timeout(absl::Milliseconds(3));
  EXPECT_EQ(result.timeout(), absl::Milliseconds(3));
}

}  // namespace
}  // namespace ipu
