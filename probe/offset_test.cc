#include "probe/offset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace weftor::probe {
namespace {

using u64 = std::uint64_t;
using bytes = std::vector<std::byte>;

// `count` frames as an encoder writes them: filter 0 to 4, shift 0 to 12,
// flags 0 to 7, samples at random, none of them all zero bytes.
bytes frames(std::size_t count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  bytes out(16 * count);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::byte(rng() & 0xff);
  for (std::size_t at = 0; at < out.size(); at += 16) {
    out[at] = std::byte((rng() % 5) << 4 | (1 + rng() % 12));
    out[at + 1] = std::byte(rng() % 8);
  }
  return out;
}

bytes joined(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<u64> ats(const std::vector<origin>& origins) {
  std::vector<u64> out;
  for (const origin& o : origins) out.push_back(o.at);
  return out;
}

std::vector<origin> originsfor(const bytes& file) {
  const offsetknobs k;
  const std::size_t size = headbytes(file.size(), k);
  return originsof(file.data(), size, k);
}

// Data from byte 0 is measured from there alone; after a prefix, first
// from where the frames start to be plausible, at their alignment.
TEST(Origins, WhereTheFramesSayTheDataMayStart) {
  const bytes data = frames(20000, 1);
  EXPECT_EQ(ats(originsfor(data)), std::vector<u64>{0});
  std::mt19937 rng(2);
  bytes junk(0x1f84);
  for (std::byte& b : junk) b = std::byte(rng() & 0xff);
  // Bytes that no encoder writes as a frame header end the prefix: 0x5f
  // has filter 5.
  junk.back() = std::byte{0x5f};
  junk[junk.size() - 16] = std::byte{0x5f};
  const std::vector<origin> after = originsfor(joined(junk, data));
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front().at, 0x1f84u);
  EXPECT_EQ(after.front().anchor, 0x1f84u);
  for (const origin& o : after) EXPECT_EQ(o.at % 16, 0x1f84u % 16) << o.at;
  // After zero bytes: byte 0 first, as a file whose data starts silent,
  // then where the frames start to sound.
  const std::vector<origin> padded = originsfor(joined(bytes(0x800), data));
  ASSERT_GE(padded.size(), 2u);
  EXPECT_EQ(padded[0].at, 0u);
  EXPECT_EQ(padded[0].anchor, 0u);
  EXPECT_EQ(padded[1].at, 0x800u);
  EXPECT_EQ(padded[1].silence, 0x800u);
  // A short file behind a long prefix: judged on the data alone.
  bytes half(1 << 15);
  for (std::byte& b : half) b = std::byte(rng() & 0xff);
  half.back() = std::byte{0x5f};
  half[half.size() - 16] = std::byte{0x5f};
  const std::vector<origin> behind = originsfor(joined(half, frames(2048, 4)));
  ASSERT_FALSE(behind.empty());
  EXPECT_EQ(behind.front().at, u64{1} << 15);
  // No alignment holds plausible frames: as from byte 0.
  bytes noise(1 << 16);
  for (std::byte& b : noise) b = std::byte(rng() & 0xff);
  EXPECT_EQ(ats(originsfor(noise)), std::vector<u64>{0});
  // Nothing but zero bytes.
  EXPECT_EQ(ats(originsfor(bytes(4096))), std::vector<u64>{0});
}

// A source that fails on demand, to see what offsetat reads.
class memory final : public source {
 public:
  explicit memory(bytes data) : data_(std::move(data)) {}
  std::optional<u64> length() override { return data_.size(); }
  bool read(u64 offset, std::byte* buffer, std::size_t size) override {
    if (fail || offset + size > data_.size()) return false;
    std::memcpy(buffer, data_.data() + offset, size);
    return true;
  }
  bool fail = false;

 private:
  bytes data_;
};

TEST(OffsetAt, TheAnchorsBlockMovedPastZeroBlockPairs) {
  const bytes file = joined(bytes(0x3000), frames(1000, 3));
  memory input(file);
  struct testcase {
    origin o;
    u64 interleave;
    u64 offset;
  };
  const testcase cases[] = {
      // Data at 0x3000: its block start, then back by 0x1000 while zero.
      {{0x3000, 0x3000}, 0x800, 0},
      {{0x3000, 0x3000}, 0x1000, 0x1000},
      {{0x3000, 0x3000}, 0x400, 0},
      // The anchor's block in the origin's grid.
      {{0, 0x3000}, 0x800, 0},
      {{0, 0x3010}, 0x1000, 0x1000},
      {{0x10, 0x3000}, 0x800, 0x810},
      // An origin past its anchor: the block before it.
      {{0x3020, 0x3000}, 0x800, 0x820},
      // A block that would start before the input: the origin itself.
      {{0x20, 0x10}, 0x800, 0x20},
  };
  for (const testcase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "at " << c.o.at << ", anchor " << c.o.anchor << ", " << c.interleave);
    EXPECT_EQ(offsetat(input, c.o, c.interleave), c.offset);
  }
  input.fail = true;
  EXPECT_FALSE(offsetat(input, {0x3000, 0x3000}, 0x800));
}

// The answers of origins, in the order measured.
originanswer at(u64 offset, u64 interleave, confidence sure, double z, double likeness = 0.5,
                std::size_t sounding = 0) {
  originanswer a;
  a.from.at = offset;
  a.from.anchor = offset;
  a.from.sounding = sounding;
  a.offset = offset;
  a.interleave = interleave;
  a.sure = sure;
  a.z = z;
  a.likeness = likeness;
  return a;
}

// `a` with its winner's gain at its block starts, in standard errors.
originanswer gains(originanswer a, double t) {
  a.t = t;
  return a;
}

// `a` in `channels` channels.
originanswer more(originanswer a, int channels) {
  a.channels = channels;
  return a;
}

// `a` after bytes that are no SPU ADPCM.
originanswer prefixed(originanswer a) {
  a.from.prefixed = true;
  return a;
}

TEST(ChooseOrigin, FirstUnlessClearlyBetterAndNeverSureOfAGuess) {
  using c = confidence;
  originanswer none = at(0, 0, c::none, 0);
  none.why = reason::onechannel;
  originanswer unlike = none;
  unlike.why = reason::notspuadpcm;
  originanswer lookalike = at(0x30, 0x800, c::certain, 1);
  lookalike.from.lookalike = true;
  originanswer silent = at(0x800, 0x800, c::certain, 1);
  silent.from.silence = 0x800;
  originanswer shortsilent = at(0x40, 0x20, c::certain, 1);
  shortsilent.from.silence = 0x20;
  struct testcase {
    const char* name;
    std::vector<originanswer> answers;
    std::size_t index;
    confidence sure;
  };
  const testcase cases[] = {
      {"one", {at(0, 0x800, c::certain, 1)}, 0, c::certain},
      {"more sure later",
       {at(0, 0x800, c::unsure, 1), at(0x30, 0x800, c::certain, 1)},
       1,
       c::certain},
      {"as sure, not clearly ahead",
       {at(0, 0x800, c::certain, 1), at(0x830, 0x800, c::certain, 1.5, 0.5, 1)},
       0,
       c::certain},
      {"as sure and clearly ahead",
       {at(0, 0x800, c::likely, 0.2), at(0x830, 0x800, c::likely, 1.5, 0.5, 1)},
       1,
       c::likely},
      {"another interleave as sure and clearly ahead",
       {at(0, 0x800, c::likely, 0.2), at(0x830, 0x200, c::likely, 1.5, 0.5, 1)},
       1,
       c::unsure},
      {"a guess does not replace no interleave", {none, at(0x30, 0x800, c::unsure, 1)}, 0, c::none},
      {"unless the data did not look like SPU ADPCM",
       {unlike, at(0x30, 0x800, c::unsure, 1)},
       1,
       c::unsure},
      {"a reason over not SPU ADPCM", {unlike, none}, 1, c::none},
      {"one interleave from two offsets, as sure",
       {at(0x30, 0x800, c::certain, 1), at(0x40, 0x800, c::certain, 0.8)},
       0,
       c::unsure},
      {"from another sounding, no rival",
       {at(0x30, 0x800, c::certain, 1), at(0x40, 0x800, c::certain, 0.8, 0.5, 1)},
       0,
       c::certain},
      {"another interleave certain elsewhere",
       {at(0x30, 0x800, c::certain, 2), at(0x40, 0x400, c::certain, 0.2, 0.5, 1)},
       0,
       c::unsure},
      {"an earlier guess against a header's field",
       {at(0, 0x800, c::unsure, 1), lookalike},
       1,
       c::unsure},
      {"the other channel order, more alike",
       {at(0, 0x800, c::certain, 1, -0.6), at(0x800, 0x800, c::certain, 0.9, 0.6)},
       1,
       c::certain},
      {"the other channel order, as alike",
       {at(0, 0x800, c::certain, 1, 0.05), at(0x800, 0x800, c::certain, 0.9, 0.1)},
       0,
       c::unsure},
      {"a block of zero bytes before the anchor, alike channels", {silent}, 0, c::certain},
      {"a block of zero bytes before the anchor, unlike channels",
       {[&] {
         originanswer a = silent;
         a.likeness = 0.02;
         return a;
       }()},
       0,
       c::unsure},
      {"a short block of zero bytes before the anchor", {shortsilent}, 0, c::unsure},
      {"of two guesses at one interleave, blocks that gain",
       {gains(at(0, 0x800, c::unsure, 1), -0.2), gains(at(0x30, 0x800, c::unsure, 0.1), 0.4)},
       1,
       c::unsure},
      {"of two guesses at one interleave, both gaining: the first",
       {gains(at(0, 0x800, c::unsure, 1), 0.2), gains(at(0x30, 0x800, c::unsure, 0.1), 0.4)},
       0,
       c::unsure},
      // More channels than two: the likeness pairs two only.
      {"four channels in another order, more alike: the first, a guess",
       {more(at(0, 0x800, c::certain, 1, -0.6), 4), more(at(0x800, 0x800, c::certain, 0.9, 0.6), 4)},
       0,
       c::unsure},
      {"four channels in another order, more sure: the first",
       {more(at(0, 0x800, c::unsure, 1), 4), more(at(0x800, 0x800, c::certain, 3), 4)},
       0,
       c::unsure},
      {"four channels behind a block of zero bytes, alike",
       {[&] {
         originanswer a = more(silent, 4);
         a.likeness = 0.9;
         return a;
       }()},
       0,
       c::unsure},
      {"four channels from a header's field", {more(lookalike, 4)}, 0, c::unsure},
      {"four short blocks after a prefix", {prefixed(more(at(0x30, 0x40, c::certain, 1), 4))}, 0,
       c::unsure},
      {"four long blocks after a prefix", {prefixed(more(at(0x30, 0x800, c::certain, 1), 4))}, 0,
       c::certain},
      {"two short blocks after a prefix", {prefixed(at(0x30, 0x40, c::certain, 1))}, 0,
       c::certain},
  };
  for (const testcase& t : cases) {
    SCOPED_TRACE(t.name);
    const originchoice got = chooseorigin(t.answers, offsetknobs{});
    EXPECT_EQ(got.index, t.index);
    EXPECT_EQ(got.sure, t.sure);
  }
}

}  // namespace
}  // namespace weftor::probe
