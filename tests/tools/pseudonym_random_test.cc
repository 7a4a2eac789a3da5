#include "tools/pseudonym_random.h"

#include <gtest/gtest.h>

#include <set>

namespace hisconv::tools {
namespace {

// The published splitmix64 sequence for seed 0: the same on every compiler and library.
TEST(PseudonymRandom, IsSplitMix64) {
  PseudonymRandom r(0);
  EXPECT_EQ(r.Next(), 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(r.Next(), 0x6E789E6AA1B965F4ULL);
  EXPECT_EQ(r.Next(), 0x06C45D188009454FULL);
}

TEST(PseudonymRandom, BoundedDrawsStayInRangeAndReachEveryValue) {
  PseudonymRandom r(42);
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    std::uint64_t v = r.Below(26);
    ASSERT_LT(v, 26u);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 26u);
  EXPECT_EQ(r.Below(1), 0u);
  EXPECT_EQ(r.Below(0), 0u);
  // A bound just above half the range rejects nearly half the draws and still ends.
  EXPECT_LT(r.Below((1ULL << 63) + 1), (1ULL << 63) + 1);
}

TEST(PseudonymRandom, TheClinicCodeTakesPartInTheSeed) {
  EXPECT_EQ(MixClinicSeed(1, "3501200000"), MixClinicSeed(1, "3501200000"));
  EXPECT_NE(MixClinicSeed(1, "3501200000"), MixClinicSeed(1, "3501200001"));
  EXPECT_NE(MixClinicSeed(1, "3501200000"), MixClinicSeed(2, "3501200000"));
  EXPECT_NE(MixClinicSeed(0, ""), MixClinicSeed(0, std::string_view("\0", 1)));
}

}  // namespace
}  // namespace hisconv::tools
