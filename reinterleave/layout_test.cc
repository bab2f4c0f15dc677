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

TEST(Layout, PlacesFramesOfEveryChannel) {
  struct channelcase {
    int channels;
    u64 blocksize;
    int channel;
    u64 frame;
    u64 offset;
  };
  const channelcase cases[] = {
      // One channel: its frames in order, whatever the block size.
      {1, 16, 0, 7, 112},
      {1, 48, 0, 4, 64},
      {1, 4096, 0, 300, 4800},
      // Three channels of one-frame blocks: each frame group is 48 bytes.
      {3, 16, 0, 1, 48},
      {3, 16, 2, 1, 80},
      // Three channels of two-frame blocks: block i of channel c at (3i + c) 32.
      {3, 32, 0, 1, 16},
      {3, 32, 1, 2, 128},
      {3, 32, 2, 3, 176},
      // The last channel's last frame of a block, and the next block group.
      {8, 48, 7, 2, 7 * 48 + 32},
      {8, 48, 0, 3, 8 * 48},
      {6, 2048, 5, 128, 6 * 2048 + 5 * 2048},
      // Offsets past 2^32 are exact.
      {4, 1048576, 3, u64{1} << 26, (u64{1} << 32) + 3 * 1048576},
      {8, 16, 1, u64{1} << 27, (u64{1} << 34) + 16},
  };
  for (const channelcase& c : cases) {
    EXPECT_EQ((layout{c.blocksize, c.channels}.position(c.channel, c.frame)), c.offset)
        << c.channels << " channels of " << c.blocksize << ", channel " << c.channel << " frame "
        << c.frame;
  }
}

TEST(Layout, FramesBelowCountsWholeFramesOnly) {
  for (const int channels : {1, 2, 3, 4, 8}) {
    for (const u64 blocksize : {u64{16}, u64{32}, u64{48}, u64{160}, u64{4096}}) {
      const layout l{blocksize, channels};
      for (int channel = 0; channel < channels; ++channel) {
        u64 expected = 0;  // only grows with x
        for (u64 x = 0; x < 4 * l.groupsize() + 40; ++x) {
          while (l.position(channel, expected) + framesize <= x) ++expected;
          ASSERT_EQ(l.framesbelow(channel, x), expected)
              << channels << " channels, block " << blocksize << " channel " << channel
              << " offset " << x;
        }
      }
    }
  }
}

// The end probe, walked as a stream would: after each group the stream
// stands past what the last channel's read got, and a probe there must find
// a byte.
u64 probedgroups(u64 length, layout in) {
  u64 groups = 0;
  u64 position = 0;
  while (position < length) {
    const u64 last = in.position(in.channels - 1, groups);
    position = last < length ? std::min(last + framesize, length) : last;
    ++groups;
  }
  return groups;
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
      ASSERT_EQ(framepaircount(length, layout{blocksize}), probedgroups(length, layout{blocksize}))
          << length << " bytes, block " << blocksize;
    }
  }
}

TEST(Layout, FrameGroupCountFollowsTheEndProbe) {
  struct countcase {
    u64 length;
    int channels;
    u64 blocksize;
    u64 groups;
  };
  const countcase cases[] = {
      {0, 1, 16, 0},
      {1, 1, 4096, 1},  // one channel: every whole or partial frame
      {33, 1, 4096, 3},
      {48, 1, 16, 3},
      {0, 3, 16, 0},
      {1, 3, 16, 1},
      {40, 3, 16, 1},  // the last channel's frame 0 is short: still one
                       // group
      {48, 3, 16, 1},  // no byte past it
      {49, 3, 16, 2},
      {64, 3, 32, 1},  // ends with channel 1's block: only group 0
      {90, 3, 32, 2},  // ends inside the last channel's frame 1
      {96, 3, 32, 2},  // ends with the last channel's block
      {97, 3, 32, 3},  // one byte of the next block group starts group 2        {4 * 8 * 48, 8, 48,
                       // 12},  // whole block groups: every group
      {7 * 48 + 1, 8, 48, 1},
  };
  for (const countcase& c : cases) {
    EXPECT_EQ(framegroupcount(c.length, layout{c.blocksize, c.channels}), c.groups)
        << c.length << " bytes, " << c.channels << " channels of " << c.blocksize;
  }
  for (const int channels : {1, 3, 4, 6, 8}) {
    for (const u64 blocksize : {u64{16}, u64{32}, u64{48}, u64{112}}) {
      const layout l{blocksize, channels};
      for (u64 length = 0; length < 5 * l.groupsize(); ++length) {
        ASSERT_EQ(framegroupcount(length, l), probedgroups(length, l))
            << length << " bytes, " << channels << " channels of " << blocksize;
      }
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

TEST(Layout, OutputEndsAfterTheLastChannelsLastFrame) {
  EXPECT_EQ(outputlength(0, layout{16384, 8}), 0U);
  EXPECT_EQ(outputlength(5, layout{16384, 1}), 80U);  // one channel: its frames, nothing more
  EXPECT_EQ(outputlength(3, layout{16, 3}), 144U);
  EXPECT_EQ(outputlength(2, layout{16384, 6}), 5U * 16384U + 32U);
  EXPECT_EQ(outputlength(1025, layout{16384, 4}), 7U * 16384U + 16U);
}

}  // namespace
}  // namespace weftor
