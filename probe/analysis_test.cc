#include "probe/analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "probe/tuning.h"
#include "tests/adpcm/encoder.h"

namespace weftor::probe {
namespace {

using u64 = std::uint64_t;
using bytes = std::vector<std::byte>;
using samples = std::vector<std::int16_t>;
namespace enc = adpcm::testing;

// Input in memory. Fails the test on any read outside its length, and can
// fail its reads or have no length at all.
class memorysource final : public source {
 public:
  explicit memorysource(bytes data) : data_(std::move(data)) {}

  std::optional<u64> length() override {
    if (nolength) return std::nullopt;
    return data_.size();
  }
  bool read(u64 offset, std::byte* buffer, std::size_t size) override {
    EXPECT_LE(offset + size, data_.size()) << "read past the end";
    if (offset + size > data_.size() || failreads) return false;
    std::memcpy(buffer, data_.data() + offset, size);
    bytesread += size;
    return true;
  }

  bool failreads = false;
  bool nolength = false;
  u64 bytesread = 0;

 private:
  bytes data_;
};

// A huge silent input, made up as it is read: nothing of it is held.
class hugesource final : public source {
 public:
  explicit hugesource(u64 length) : length_(length) {}
  std::optional<u64> length() override { return length_; }
  bool read(u64 offset, std::byte* buffer, std::size_t size) override {
    EXPECT_LE(offset + size, length_) << "read past the end";
    std::memset(buffer, 0, size);
    bytesread += size;
    return offset + size <= length_;
  }
  u64 bytesread = 0;

 private:
  u64 length_;
};

// Something like music: a few tones whose loudness wanders, and some noise
// through a low-pass filter; `seed` picks the tones.
samples music(std::uint32_t seed, std::size_t count) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  double f[3], phase[3];
  for (int i = 0; i < 3; ++i) {
    f[i] = 0.005 + 0.05 * u(rng);
    phase[i] = 6.28 * u(rng);
  }
  samples out(count);
  double noise = 0;
  for (std::size_t n = 0; n < count; ++n) {
    const double t = static_cast<double>(n);
    double v = 0;
    for (int i = 0; i < 3; ++i) {
      v += 3000 * (1.2 + std::sin(t * 0.0003 * (i + 1) + phase[i])) * std::sin(t * f[i] + phase[i]);
    }
    noise = 0.9 * noise + 400 * (u(rng) - 0.5);
    out[n] = static_cast<std::int16_t>(std::lround(std::clamp(v + noise, -32000.0, 32000.0)));
  }
  return out;
}

// Something like drums: filtered noise in bursts of random loudness, which
// resembles itself only over a frame or so.
samples drums(std::uint32_t seed, std::size_t count) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  samples out(count);
  double noise = 0, loud = 0;
  for (std::size_t n = 0; n < count; ++n) {
    if (n % 700 == 0) loud = 8000 * u(rng);
    loud *= 0.997;
    noise = 0.9 * noise + (u(rng) - 0.5);
    out[n] = static_cast<std::int16_t>(std::lround(std::clamp(loud * noise, -32000.0, 32000.0)));
  }
  return out;
}

// Two channels encoded, padded to whole blocks of `blocksize`, interleaved.
bytes interleaved(const samples& left, const samples& right, std::size_t blocksize) {
  bytes l = enc::encode(left);
  bytes r = enc::encode(right);
  const std::size_t whole = (l.size() + blocksize - 1) / blocksize * blocksize;
  l.resize(whole);
  r.resize(whole);
  return enc::interleave(l, r, blocksize);
}

finding probe(bytes data, std::size_t top = 3) {
  memorysource input(std::move(data));
  return findinterleave(input, top);
}

// Stereo that sounds alike in both channels, at common and odd interleaves.
TEST(FindInterleave, CorrelatedChannels) {
  for (std::size_t blocksize :
       std::vector<std::size_t>{0x10, 0x800, 0x1800, 0x4000, 0x6000, 0x10 * 37}) {
    SCOPED_TRACE(blocksize);
    const samples a = music(1, 28 * 20000);
    const samples b = music(2, 28 * 20000);
    samples right(a.size());
    for (std::size_t n = 0; n < a.size(); ++n) {
      right[n] = static_cast<std::int16_t>((a[n] * 3 + b[n]) / 4);
    }
    const finding f = probe(interleaved(a, right, blocksize));
    EXPECT_FALSE(f.readfailed);
    EXPECT_EQ(f.interleave, blocksize);
    EXPECT_NE(f.sure, confidence::none);
    EXPECT_FALSE(f.identical);
    EXPECT_TRUE(f.spuadpcm);
    ASSERT_FALSE(f.candidates.empty());
    EXPECT_EQ(f.candidates.front().interleave, blocksize);
    for (std::size_t j = 1; j < f.candidates.size(); ++j) {
      EXPECT_GE(f.candidates[j - 1].score, f.candidates[j].score);
    }
  }
}

// Large blocks in a short input leave few block starts to judge by; the
// channels alike only at the true interleave still find it. Not certain:
// channels alike with a delay between them are alike only at a wrong
// interleave a little off the true one, and four block pairs give too few
// block starts for the continuation to tell the two apart.
TEST(FindInterleave, CorrelatedChannelsInFewBlockPairs) {
  for (std::size_t blocksize : std::vector<std::size_t>{0x6000, 0x8000, 0x10 * 1501, 0x20000}) {
    SCOPED_TRACE(blocksize);
    const std::size_t count = blocksize / 16 * 28 * 4;  // four block pairs
    const samples a = drums(16, count);
    const samples b = drums(17, count);
    samples right(a.size());
    for (std::size_t n = 0; n < a.size(); ++n) {
      right[n] = static_cast<std::int16_t>((a[n] + b[n]) / 2);
    }
    const finding f = probe(interleaved(a, right, blocksize));
    EXPECT_EQ(f.interleave, blocksize);
    EXPECT_GE(f.sure, confidence::unsure);
  }
}

TEST(FindInterleave, IdenticalChannelsAreFoundAndSaidToBe) {
  for (std::size_t blocksize : std::vector<std::size_t>{0x10, 0x200, 0x1000, 0x8000}) {
    SCOPED_TRACE(blocksize);
    const samples a = music(3, 28 * 20000);
    const finding f = probe(interleaved(a, a, blocksize));
    EXPECT_EQ(f.interleave, blocksize);
    EXPECT_TRUE(f.identical);
    EXPECT_EQ(f.sure, confidence::certain);
  }
}

TEST(FindInterleave, IndependentChannelsFromHowEachContinues) {
  for (std::size_t blocksize : std::vector<std::size_t>{0x2000}) {
    SCOPED_TRACE(blocksize);
    const finding f = probe(interleaved(music(4, 28 * 20000), music(5, 28 * 20000), blocksize));
    EXPECT_EQ(f.interleave, blocksize);
    EXPECT_FALSE(f.identical);
  }
}

// Blocks too long for the windows, whose block pairs the long pass reads
// apart: at a smaller scale (windows of 16 KiB, candidates up to 256 KiB),
// so that a few hundred KiB stand for the tens of MiB that blocks of 1 to
// 16 MiB take. Shorter blocks, in the windows' range, must stay ahead.
TEST(FindInterleave, LongBlocks) {
  settings small;
  small.window = 16 << 10;
  small.longest = 256 << 10;
  const samples a = music(16, 28 * 20000);
  const samples b = music(17, 28 * 20000);
  samples mixed(a.size());
  for (std::size_t n = 0; n < a.size(); ++n) {
    mixed[n] = static_cast<std::int16_t>((a[n] * 3 + b[n]) / 4);
  }
  const bytes left = enc::encode(a), right = enc::encode(mixed);
  struct testcase {
    std::size_t blocksize;
    bool identical;
    confidence sure;  // at least
  };
  const testcase cases[] = {
      {0x8000, false, confidence::unsure},        // this music gains little at block starts
      {0x10 * 1111, false, confidence::certain},  // an odd number of frames
      {0x2010, false, confidence::unsure},        // just too long for the windows: few block starts
      {0x8000, true, confidence::certain},        // identical channels
      {0x1800, false, confidence::certain},       // a window holds few block pairs
      {0x800, false, confidence::certain},        // the windows' own
      {0x200, false, confidence::certain},        // the windows' own
  };

  for (const testcase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << c.blocksize << (c.identical ? " identical" : ""));
    bytes l = left, r = c.identical ? left : right;
    const std::size_t whole = (l.size() + c.blocksize - 1) / c.blocksize * c.blocksize;
    l.resize(whole);
    r.resize(whole);
    memorysource input(enc::interleave(l, r, c.blocksize));
    const finding f = findinterleave(input, 3, small);
    EXPECT_EQ(f.interleave, c.blocksize);
    EXPECT_GE(f.sure, c.sure);
    EXPECT_EQ(f.identical, c.identical);
    ASSERT_FALSE(f.candidates.empty());
    EXPECT_EQ(f.candidates.front().interleave, c.blocksize);
    for (std::size_t j = 1; j < f.candidates.size(); ++j) {
      EXPECT_GE(f.candidates[j - 1].score, f.candidates[j].score);
    }
  }
}

TEST(FindInterleave, TopLimitsTheCandidates) {
  const bytes data = interleaved(music(6, 28 * 4000), music(7, 28 * 4000), 0x800);
  EXPECT_TRUE(probe(data, 0).candidates.empty());
  EXPECT_EQ(probe(data, 1).candidates.size(), 1u);
  EXPECT_EQ(probe(data, 5).candidates.size(), 5u);
}

// Inputs with no interleave to find, and why.
TEST(FindInterleave, NoInterleave) {
  std::mt19937 rng(8);
  bytes random(1 << 16);
  for (std::byte& b : random) b = static_cast<std::byte>(rng());
  bytes pcm;
  for (std::int16_t v : music(9, 1 << 16)) {
    pcm.push_back(static_cast<std::byte>(v & 0xff));
    pcm.push_back(static_cast<std::byte>((v >> 8) & 0xff));
  }
  struct testcase {
    const char* name;
    bytes data;
    reason why;
  };
  const testcase cases[] = {
      {"empty", {}, reason::tooshort},
      {"shorter than a frame", bytes(15, std::byte{0x12}), reason::tooshort},
      {"one frame", enc::encode(music(10, 28)), reason::tooshort},
      {"silence", bytes(1 << 16), reason::silence},
      {"silent frames with headers",
       [] {
         bytes b(1 << 16);
         for (std::size_t i = 0; i < b.size(); i += 16) b[i] = std::byte{0x1c};
         return b;
       }(),
       reason::silence},
      {"random bytes", random, reason::notspuadpcm},
      {"16-bit PCM", pcm, reason::notspuadpcm},
  };
  for (const testcase& c : cases) {
    SCOPED_TRACE(c.name);
    const finding f = probe(c.data);
    EXPECT_FALSE(f.readfailed);
    EXPECT_EQ(f.interleave, 0u);
    EXPECT_EQ(f.sure, confidence::none);
    EXPECT_EQ(f.why, c.why);
    EXPECT_TRUE(f.candidates.empty());
  }
  EXPECT_FALSE(probe(random).spuadpcm);
  EXPECT_TRUE(probe(bytes(1 << 16)).spuadpcm);
}

// One channel continues well everywhere in file order: no interleave, or at
// worst a guess.
TEST(FindInterleave, OneChannelIsNeverConfident) {
  for (std::uint32_t seed : {11u, 12u, 13u}) {
    const finding f = probe(enc::encode(music(seed, 28 * 16000)));
    EXPECT_TRUE(f.interleave == 0 || f.sure == confidence::unsure) << seed;
    if (f.interleave == 0) {
      EXPECT_EQ(f.why, reason::onechannel);
    }
  }
}

TEST(FindInterleave, ReadFailures) {
  const bytes data = interleaved(music(14, 28 * 2000), music(15, 28 * 2000), 0x800);
  memorysource failing(data);
  failing.failreads = true;
  finding f = findinterleave(failing, 3);
  EXPECT_TRUE(f.readfailed);
  EXPECT_EQ(f.interleave, 0u);
  EXPECT_TRUE(f.candidates.empty());
  memorysource unknown(data);
  unknown.nolength = true;
  f = findinterleave(unknown, 3);
  EXPECT_TRUE(f.readfailed);
  EXPECT_EQ(unknown.bytesread, 0u);
}

// A large input is sampled: a few MiB read, whatever its length.
TEST(FindInterleave, LargeInputsAreSampled) {
  for (u64 length : {u64{5} << 30, (u64{5} << 30) + 13}) {
    hugesource input(length);
    const finding f = findinterleave(input, 3);
    EXPECT_EQ(f.why, reason::silence);
    EXPECT_LE(input.bytesread, u64{16} << 20);
  }
}

TEST(Words, ForEveryValue) {
  EXPECT_STREQ(word(confidence::certain), "certain");
  EXPECT_STREQ(word(confidence::likely), "likely");
  EXPECT_STREQ(word(confidence::unsure), "unsure");
  EXPECT_STREQ(word(confidence::none), "none");
  EXPECT_STREQ(word(reason::silence), "silence");
  EXPECT_STREQ(word(reason::onechannel), "one channel");
  EXPECT_STREQ(word(reason::notspuadpcm), "not spu adpcm");
  EXPECT_STREQ(word(reason::tooshort), "too short");
  EXPECT_STREQ(word(reason::none), "");
}

}  // namespace
}  // namespace weftor::probe
