#include "reinterleave/layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace weftor {
namespace {

using u64 = std::uint64_t;

struct positioncase {
  u64 blocksize;
  u64 frame;
  u64 first;
  u64 second;
};

TEST(Layout, PlacesFramesOfBothChannels) {
  const positioncase cases[] = {
      // One frame per block: the channels alternate frame by frame.
      {16, 0, 0, 16},
      {16, 5, 160, 176},
      // Two frames per block.
      {32, 0, 0, 32},
      {32, 1, 16, 48},
      {32, 2, 64, 96},
      {32, 3, 80, 112},
      {32, 4, 128, 160},
      {32, 5, 144, 176},
      // The last frame of a block and the first of the next block pair.
      {16384, 1023, 16384 - 16, 2 * 16384 - 16},
      {16384, 1024, 2 * 16384, 3 * 16384},
      // Offsets past 2^32 are exact.
      {1048576, u64{1} << 27, u64{1} << 32, (u64{1} << 32) + 1048576},
      {16, u64{1} << 28, u64{1} << 33, (u64{1} << 33) + 16},
  };
  for (const positioncase& c : cases) {
    const layout l{c.blocksize};
    EXPECT_EQ(l.position(firstchannel, c.frame), c.first) << c.blocksize << " frame " << c.frame;
    EXPECT_EQ(l.position(secondchannel, c.frame), c.second) << c.blocksize << " frame " << c.frame;
  }
}

TEST(Layout, FramesBelowCountsWholeFramesOnly) {
  for (const u64 blocksize : {u64{16}, u64{32}, u64{48}, u64{160}, u64{4096}}) {
    const layout l{blocksize};
    for (int channel : {firstchannel, secondchannel}) {
      for (u64 x = 0; x < 8 * blocksize + 40; ++x) {
        u64 expected = 0;
        while (l.position(channel, expected) + framesize <= x) ++expected;
        ASSERT_EQ(l.framesbelow(channel, x), expected)
            << "block " << blocksize << " channel " << channel << " offset " << x;
      }
    }
  }
}

// The end probe, walked as a stream would: after each pair the stream stands
// past what the second read got, and a probe there must find a byte.
u64 probedpairs(u64 length, layout in) {
  u64 pairs = 0;
  u64 position = 0;
  while (position < length) {
    const u64 second = in.position(secondchannel, pairs);
    position = second < length ? std::min(second + framesize, length) : second;
    ++pairs;
  }
  return pairs;
}

TEST(Layout, FramePairCountFollowsTheEndProbe) {
  struct countcase {
    u64 length;
    u64 blocksize;
    u64 pairs;
  };
  const countcase cases[] = {
      {0, 16, 0},
      {1, 16, 1},
      {16, 16, 1},
      {17, 16, 1},  // the second frame is short: still one pair
      {33, 16, 2},  // one byte of the next pair's first frame starts it
      {64, 16, 2},
      {48, 32, 1},   // the first channel's frame at 16 is not copied
      {80, 32, 3},   // pair 2's second frame lies wholly past the end
      {128, 32, 4},  // whole block pairs: every pair
      {2 * 16384 * 3, 16384, 3 * 1024},
  };
  for (const countcase& c : cases) {
    EXPECT_EQ(framepaircount(c.length, layout{c.blocksize}), c.pairs)
        << c.length << " bytes, block " << c.blocksize;
  }
  for (const u64 blocksize : {u64{16}, u64{32}, u64{48}, u64{64}, u64{112}}) {
    for (u64 length = 0; length < 10 * blocksize; ++length) {
      ASSERT_EQ(framepaircount(length, layout{blocksize}), probedpairs(length, layout{blocksize}))
          << length << " bytes, block " << blocksize;
    }
  }
}

TEST(Layout, OutputEndsAfterTheLastSecondChannelFrame) {
  EXPECT_EQ(outputlength(0, layout{16384}), 0U);
  EXPECT_EQ(outputlength(2, layout{16384}), 16384U + 32U);
  EXPECT_EQ(outputlength(1024, layout{16384}), 2U * 16384U);
  EXPECT_EQ(outputlength(1025, layout{16384}), 3U * 16384U + 16U);
  EXPECT_EQ(outputlength(3, layout{16}), 96U);
}

}  // namespace
}  // namespace weftor
