#include "probe/flags.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace weftor::probe {
namespace {

using u64 = std::uint64_t;
constexpr std::uint8_t loopend = 1, repeat = 2, loopstart = 4;

struct flagcase {
  std::string name;
  std::vector<std::pair<u64, u64>> read;  // first frame, count
  std::vector<std::pair<u64, std::uint8_t>> marks;
  u64 expected;
};

// What the case's flags name, in blocks of at most 1000 frames.
u64 named(const flagcase& c) {
  flagmarks m;
  for (const auto& [at, count] : c.read) m.read(at, count);
  for (const auto& [at, flags] : c.marks) m.add(at, flags);
  return m.interleave(1000);
}

// Frame n of the first channel, and of the second, in blocks of k frames.
constexpr u64 first(u64 n, u64 k) { return n / k * 2 * k + n % k; }
constexpr u64 second(u64 n, u64 k) { return first(n, k) + k; }

TEST(FlagMarks, PairAtTheInterleave) {
  // 100 frames a channel in blocks of 32, and of 7 (an odd number).
  const std::vector<flagcase> cases = {
      {"an end flag on each channel's last frame",
       {{0, 256}},
       {{first(99, 32), loopend}, {second(99, 32), loopend}},
       32},
      {"loop start and loop end",
       {{0, 256}},
       {{first(0, 32), loopstart},
        {second(0, 32), loopstart},
        {first(99, 32), loopend | repeat},
        {second(99, 32), loopend | repeat}},
       32},
      {"the end flag and the end frame after it",
       {{0, 256}},
       {{first(99, 7), loopend}, {first(100, 7), 7}, {second(99, 7), loopend}, {second(100, 7), 7}},
       7},
      {"a loop point inside each channel too",
       {{0, 256}},
       {{first(0, 7), loopstart},
        {first(40, 7), loopstart},
        {second(0, 7), loopstart},
        {second(40, 7), loopstart},
        {first(99, 7), loopend},
        {second(99, 7), loopend}},
       7},
      {"a flag at every block end of a stream: the block, not a multiple",
       {{0, 256}},
       {{31, repeat}, {63, repeat}, {95, repeat}, {127, repeat}, {159, repeat}, {191, repeat}},
       32},
      {"high bits of the flag byte are no flags",
       {{0, 256}},
       {{first(99, 32), loopend | 0x80}, {second(99, 32), loopend}},
       32},
      {"a twin where nothing was read does not count against it",
       {{0, 64}, {1000, 64}},
       {{0, loopstart}, {32, loopstart}, {1040, loopend}},
       32},
  };
  for (const flagcase& c : cases) EXPECT_EQ(named(c), c.expected) << c.name;
}

TEST(FlagMarks, NameNothingWithoutTwins) {
  const std::vector<flagcase> cases = {
      {"no flags", {{0, 256}}, {}, 0},
      {"one channel's end", {{0, 256}}, {{199, loopend}}, 0},
      {"one channel's loop: its start and end differ",
       {{0, 256}},
       {{0, loopstart}, {199, loopend | repeat}},
       0},
      {"one channel's end flag and end frame", {{0, 256}}, {{199, loopend}, {200, 7}}, 0},
      {"a flag on one channel only",
       {{0, 256}},
       {{first(0, 32), loopstart}, {second(0, 32), loopstart}, {first(99, 32), loopend}},
       0},
      {"twins flagged differently",
       {{0, 256}},
       {{first(99, 32), loopend}, {second(99, 32), repeat}},
       0},
      {"the only pairing longer than allowed", {{0, 4096}}, {{10, loopend}, {2010, loopend}}, 0},
  };
  for (const flagcase& c : cases) EXPECT_EQ(named(c), c.expected) << c.name;
}

// Random bytes, or an encoder that flags every frame: flags too many to be
// marks name nothing, however they pair, and the list stays bounded.
TEST(FlagMarks, TooManyAreNoMarks) {
  flagmarks m;
  m.read(0, 1 << 20);
  for (u64 at = 0; at < (1 << 20); ++at) m.add(at, loopend);
  EXPECT_EQ(m.interleave(1 << 19), 0u);
}

// Windows that overlap add the same frames twice.
TEST(FlagMarks, FramesReadTwiceCountOnce) {
  flagmarks m;
  for (int pass = 0; pass < 3; ++pass) {
    m.read(0, 256);
    m.add(first(99, 32), loopend);
    m.add(second(99, 32), loopend);
  }
  EXPECT_EQ(m.interleave(1000), 32u);
}

}  // namespace
}  // namespace weftor::probe
