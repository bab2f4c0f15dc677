#include "probe/survivors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace weftor::probe {
namespace {

// 3000 candidates that show nothing but for a few: one whose channels are
// alike, one whose block starts gain, one with equal frames.
std::vector<tally> tallies() {
  std::vector<tally> t(3000);
  for (std::size_t j = 0; j < t.size(); ++j) {
    t[j].count = 8;
    t[j].sum = 0;
    t[j].sumsq = 8 * 0.25f;
    t[j].similar = 16;
    t[j].pairenergy = t[j].otherenergy = 100;
    // Unalike, and alike one block on as much as at the same time.
    t[j].pairdot = t[j].otherdot = static_cast<float>(j % 7);
  }
  tally& alike = t[2310 - 1];
  alike.pairdot = 50;
  alike.otherdot = 0;
  tally& gaining = t[2100 - 1];
  gaining.sum = 8;
  gaining.sumsq = 8.5f;
  t[1999 - 1].equal = 1;
  return t;
}

TEST(Survivors, KeepWhatTheVerdictReads) {
  samplingknobs s;
  s.fullbelow = 256;
  s.chanceevery = 64;
  s.keepalike = 1;
  s.keepgaining = 1;
  s.keepwithnear = 1;
  s.keepnear = 4;
  s.decodegaining = 1;
  s.decodeevery = 512;
  survivors keep;
  keep.choose(tallies(), s, scoringknobs{});
  ASSERT_EQ(keep.full.size(), 3001u);
  ASSERT_EQ(keep.decode.size(), 3001u);
  struct testcase {
    std::uint32_t k;
    bool full, decode;
  };
  const testcase cases[] = {
      {1, true, true},      // the shortest; a divisor of everything
      {256, true, false},   // still the shortest
      {257, false, false},  // nothing
      {320, true, false},   // every 64th
      {1024, true, true},   // and every 512th
      {2310, true, true},   // the most alike, decoded as a divisor of its own
      {2306, true, false},  // its neighbours, 4 frames either side
      {2314, true, false},  {2315, false, false},
      {1155, false, true},                        // its divisors are decoded again
      {2100, true, true},                         // the one that gains most
      {2096, true, true},                         // and its neighbours
      {2104, true, true},   {1050, false, true},  // and its divisors
      {1999, true, false},                        // equal frames
      {2999, false, false},
  };
  for (const testcase& c : cases) {
    SCOPED_TRACE(c.k);
    EXPECT_EQ(keep.full[c.k] != 0, c.full);
    EXPECT_EQ(keep.decode[c.k] != 0, c.decode);
  }
}

// Candidates that show the same are kept shortest first, whichever
// standard library's nth_element picks among equals: the page (libc++) and
// the native program (libstdc++) must keep the same ones.
TEST(Survivors, TiesGoToTheShortest) {
  std::vector<tally> same(3000);
  for (tally& t : same) {
    t.count = 8;
    t.sum = 4;
    t.sumsq = 4;
    t.similar = 16;
    t.pairenergy = t.otherenergy = 100;
    t.pairdot = 30;
  }
  samplingknobs s;
  s.fullbelow = 0;
  s.chanceevery = 100000;
  s.decodeevery = 100000;
  s.keepalike = 3;
  s.keepgaining = 3;
  s.decodegaining = 2;
  s.keepwithnear = 0;
  survivors keep;
  keep.choose(same, s, scoringknobs{});
  std::vector<std::uint32_t> full, decode;
  for (std::uint32_t k = 1; k < keep.full.size(); ++k) {
    if (keep.full[k] != 0) full.push_back(k);
    if (keep.decode[k] != 0) decode.push_back(k);
  }
  EXPECT_EQ(full, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(decode, (std::vector<std::uint32_t>{1, 2}));  // and their divisors
}

}  // namespace
}  // namespace weftor::probe
