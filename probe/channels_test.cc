#include "probe/channels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace weftor::probe {
namespace {

using u64 = std::uint64_t;

bool named(const std::vector<layoutscore>& all, int channels, u64 interleave) {
  return std::any_of(all.begin(), all.end(), [&](const layoutscore& l) {
    return l.channels == channels && l.interleave == interleave;
  });
}

// Two channels of K name the layouts that read as them: N channels of
// K / m (pairs side by side; m = N - 1, a fraction of the block starts), of
// K / (j N - 1) (a channel's own block j groups back), of 2 to 4 K; whole
// frames, two block groups or more in the input.
TEST(LayoutsNamed, WhatTwoChannelsMayBe) {
  const u64 length = 1 << 24;
  const std::vector<layoutscore> all = layoutsnamed(0x1800, length);
  struct row {
    int channels;
    u64 interleave;
    bool expected;
  };
  const row rows[] =
      {
          {2, 0x1800, true},  {4, 0x800, true},  {3, 0xc00, true},
          {7, 0x400, true},   {8, 0x300, true},  {5, 0x1800, true},
          {2, 0x3000, true},  {6, 0x6000, true}, {5, 0x100, true},  // 0x1800 = (5 x 5 - 1) x 0x100
          {3, 0x1000, false},                                       // no such relation
          {9, 0x300, false},                                        // more than maxchannels
          {2, 0x8, false},                                          // not whole frames
      };
  for (const row& r : rows) {
    EXPECT_EQ(named(all, r.channels, r.interleave), r.expected)
        << r.channels << " x 0x" << std::hex << r.interleave;
  }
  for (const layoutscore& l : all) {
    EXPECT_EQ(l.interleave % 16, 0u);
    EXPECT_GE(l.channels, 2);
    EXPECT_LE(l.channels, maxchannels);
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [&](const layoutscore& o) {
                              return o.channels == l.channels && o.interleave == l.interleave;
                            }),
              1);
  }
  // Two block groups at least: 8 channels of 0x300 need 0x3000 bytes.
  EXPECT_TRUE(named(layoutsnamed(0x1800, 0x3000), 8, 0x300));
  EXPECT_FALSE(named(layoutsnamed(0x1800, 0x2fff), 8, 0x300));
  EXPECT_TRUE(layoutsnamed(0x10, 0x1f).empty());
}

// The count's verdict: another count from its lead, when it is clearly
// ahead of two channels; two channels kept from a lead over every other
// count; the count given whatever leads.
TEST(DecideChannels, FromTheLeads) {
  const channelknobs k;
  channelcount more;
  more.channels = 4;
  more.interleave = 0x800;
  more.layouts = {{4, 0x800, 0.01, 0.001, 100}, {2, 0x1800, 0.005, 0.001, 40}};
  more.echoz = 1e9;
  struct row {
    double z, overtwo;
    int given;
    int channels;
    u64 interleave;
    confidence most;
  };
  const double clear = k.switchz + 1;
  const row rows[] = {
      {k.certainz, clear, 0, 4, 0x800, confidence::certain},
      {k.likelyz, clear, 0, 4, 0x800, confidence::likely},
      {k.likelyz - 0.01, clear, 0, 4, 0x800, confidence::unsure},
      // Not clearly ahead of two channels: they stay, a guess.
      {k.certainz, k.switchz - 0.01, 0, 2, 0x1800, confidence::unsure},
      {k.certainz, clear, 2, 2, 0x1800, confidence::certain},  // two given: the analysis's
      {k.certainz, 0, 4, 4, 0x800, confidence::certain},
  };
  for (const row& r : rows) {
    channelcount c = more;
    c.z = r.z;
    c.overtwo = r.overtwo;
    const channelverdict v = decidechannels(c, 0x1800, k, r.given);
    EXPECT_EQ(v.channels, r.channels) << r.z << " given " << r.given;
    EXPECT_EQ(v.interleave, r.interleave) << r.z << " given " << r.given;
    EXPECT_EQ(v.most, r.most) << r.z << " given " << r.given;
  }
  channelcount two = more;
  two.channels = 2;
  two.interleave = 0x1800;
  two.twoz = k.keepz;
  EXPECT_EQ(decidechannels(two, 0x1800, k).most, confidence::certain);
  two.twoz = k.keepz - 0.01;
  const channelverdict v = decidechannels(two, 0x1800, k);
  EXPECT_EQ(v.channels, 2);
  EXPECT_EQ(v.interleave, 0x1800u);
  EXPECT_EQ(v.most, confidence::unsure);
  // A lead over the others that the layout's echo (each start continued
  // from its channel's block two back) matches: a sound that repeats.
  for (const int given : {0, 4}) {
    channelcount echo = more;
    echo.z = k.certainz;
    echo.overtwo = clear;
    echo.echoz = k.likelyz;
    EXPECT_EQ(decidechannels(echo, 0x1800, k, given).most, confidence::likely);
    echo.echoz = k.likelyz - 0.01;
    EXPECT_EQ(decidechannels(echo, 0x1800, k, given).channels, 4);
    EXPECT_EQ(decidechannels(echo, 0x1800, k, given).most, confidence::unsure);
  }
  // Blocks of a few frames whose starts do not mostly gain: a guess, even
  // given the count.
  channelcount resonant = more;
  resonant.z = k.certainz;
  resonant.overtwo = clear;
  resonant.resonant = true;
  EXPECT_EQ(decidechannels(resonant, 0x1800, k).channels, 4);
  EXPECT_EQ(decidechannels(resonant, 0x1800, k).most, confidence::unsure);
  EXPECT_EQ(decidechannels(resonant, 0x1800, k, 4).most, confidence::unsure);
  // One of them that the two-channel reading did not name: a guess too.
  channelcount unnamed = resonant;
  unnamed.resonant = false;
  unnamed.unnamed = true;
  EXPECT_EQ(decidechannels(unnamed, 0x1800, k).channels, 4);
  EXPECT_EQ(decidechannels(unnamed, 0x1800, k).most, confidence::unsure);
  // No layout of the count given: no interleave.
  channelcount none;
  EXPECT_EQ(decidechannels(none, 0x1800, k, 5).most, confidence::none);
}

}  // namespace
}  // namespace weftor::probe
