#include "probe/analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "probe/channels.h"
#include "probe/settings.h"
#include "tests/adpcm/encoder.h"

namespace weftor::probe {
namespace {

using u64 = std::uint64_t;
using bytes = std::vector<std::byte>;
using samples = std::vector<std::int16_t>;
namespace enc = adpcm::testing;

// Input in memory. Fails the test on any read outside its length; can fail
// its read number `failat` (from 1) or have no length at all, and records
// where each read began.
class memorysource final : public source {
 public:
  explicit memorysource(bytes data) : data_(std::move(data)) {}

  std::optional<u64> length() override {
    if (nolength) return std::nullopt;
    return data_.size();
  }
  bool read(u64 offset, std::byte* buffer, std::size_t size) override {
    EXPECT_LE(offset + size, data_.size()) << "read past the end";
    offsets.push_back(offset);
    if (offset + size > data_.size() || offsets.size() == failat) return false;
    std::memcpy(buffer, data_.data() + offset, size);
    return true;
  }

  std::size_t failat = 0;  // 0: no read fails
  bool nolength = false;
  std::vector<u64> offsets;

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

// Channels encoded each on its own, padded to whole blocks of `blocksize`,
// and laid out a block of each in turn.
bytes interleaved(const std::vector<samples>& channels, std::size_t blocksize) {
  std::vector<bytes> encoded;
  for (const samples& c : channels) encoded.push_back(enc::encode(c));
  std::size_t longest = 0;
  for (const bytes& e : encoded) longest = std::max(longest, e.size());
  const std::size_t blocks = (longest + blocksize - 1) / blocksize;
  bytes out;
  for (bytes& e : encoded) e.resize(blocks * blocksize);
  for (std::size_t i = 0; i < blocks; ++i) {
    for (const bytes& e : encoded) {
      const auto from = e.begin() + static_cast<std::ptrdiff_t>(i * blocksize);
      out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(blocksize));
    }
  }
  return out;
}

finding probe(bytes data, std::size_t top = 3) {
  memorysource input(std::move(data));
  return findinterleave(input, top);
}

// The mean of two signals, weighted `wa` to `wb`: a second channel that
// sounds like the first.
samples mix(const samples& a, const samples& b, int wa, int wb) {
  samples out(a.size());
  for (std::size_t n = 0; n < a.size(); ++n) {
    out[n] = static_cast<std::int16_t>((a[n] * wa + b[n] * wb) / (wa + wb));
  }
  return out;
}

// Partly antiphase channels: a mid and a negated side as loud as it, from
// two tunes `seed` and `seed` + 1. L = M + S and R = M - S are as unlike as
// unrelated channels, and only how each channel continues its own history
// finds them.
struct stereopair {
  samples left, right;
};
stereopair midside(std::uint32_t seed, std::size_t count) {
  const samples mid = music(seed, count), side = music(seed + 1, count);
  stereopair out{samples(count), samples(count)};
  for (std::size_t n = 0; n < count; ++n) {
    out.left[n] = static_cast<std::int16_t>((mid[n] + side[n]) / 2);
    out.right[n] = static_cast<std::int16_t>((mid[n] - side[n]) / 2);
  }
  return out;
}

// The kinds of stereo, each at the interleaves that matter for it, with the
// lowest confidence each may be found with as the method stands: a change
// of the method resets them from what it then measures, never on a guess.
enum class stereo {
  correlated,  // channels that sound alike: music, and a mix of it with another tune
  fewpairs,    // the same with drums, in four block pairs: few block starts to judge by
  identical,   // the same frames in both channels
  independent  // two unrelated tunes: only how each channel continues tells
};

struct stereocase {
  std::size_t blocksize;
  stereo kind;
  confidence lowest;
};

const stereocase stereocases[] = {
    {0x10, stereo::correlated, confidence::certain},
    {0x800, stereo::correlated, confidence::certain},
    {0x1800, stereo::correlated, confidence::certain},
    {0x4000, stereo::correlated, confidence::certain},
    {0x6000, stereo::correlated, confidence::certain},
    {0x10 * 37, stereo::correlated, confidence::certain},  // an odd number of frames
    {0x6000, stereo::fewpairs, confidence::certain},
    // Four block pairs are as smooth read as four channels: few block
    // starts tell two from more.
    {0x8000, stereo::fewpairs, confidence::unsure},
    // Four block pairs: a delayed neighbour would be as alike, and the
    // continuation cannot tell the two apart on so few block starts.
    {0x10 * 1501, stereo::fewpairs, confidence::unsure},
    {0x20000, stereo::fewpairs, confidence::unsure},
    {0x10, stereo::identical, confidence::certain},
    {0x200, stereo::identical, confidence::certain},
    {0x1000, stereo::identical, confidence::certain},
    {0x8000, stereo::identical, confidence::certain},
    {0x2000, stereo::independent, confidence::certain},
};

// The material of each kind, made once: the rows share it.
bytes stereodata(const stereocase& c) {
  static const samples tune = music(1, 28 * 20000);
  static const samples correlated = mix(tune, music(2, 28 * 20000), 3, 1);
  static const samples mono = music(3, 28 * 20000);
  static const samples first = music(4, 28 * 20000), second = music(5, 28 * 20000);
  switch (c.kind) {
    case stereo::correlated:
      return interleaved(tune, correlated, c.blocksize);
    case stereo::fewpairs: {
      const std::size_t count = c.blocksize / 16 * 28 * 4;
      const samples a = drums(16, count);
      return interleaved(a, mix(a, drums(17, count), 1, 1), c.blocksize);
    }
    case stereo::identical:
      return interleaved(mono, mono, c.blocksize);
    case stereo::independent:
      break;
  }
  return interleaved(first, second, c.blocksize);
}

// One CTest entry a row, so that the rows run side by side (under an
// emulator each takes tens of seconds).
class Stereo : public testing::TestWithParam<stereocase> {};

TEST_P(Stereo, FoundWithItsLowestConfidence) {
  const stereocase& c = GetParam();
  const finding f = probe(stereodata(c));
  EXPECT_FALSE(f.readfailed);
  EXPECT_EQ(f.interleave, c.blocksize);
  EXPECT_GE(f.sure, c.lowest) << word(f.sure) << ", expected at least " << word(c.lowest);
  EXPECT_EQ(f.identical, c.kind == stereo::identical);
  EXPECT_TRUE(f.spuadpcm);
  ASSERT_FALSE(f.candidates.empty());
  EXPECT_EQ(f.candidates.front().interleave, c.blocksize);
  for (std::size_t j = 1; j < f.candidates.size(); ++j) {
    EXPECT_GE(f.candidates[j - 1].score, f.candidates[j].score);
  }
}

void PrintTo(const stereocase& c, std::ostream* out) {
  static const char* const kinds[] = {"correlated", "fewpairs", "identical", "independent"};
  *out << kinds[static_cast<int>(c.kind)] << "_0x" << std::hex << c.blocksize << std::dec;
}

std::string stereoname(const testing::TestParamInfo<stereocase>& row) {
  std::ostringstream name;
  PrintTo(row.param, &name);
  return name.str();
}

INSTANTIATE_TEST_SUITE_P(FindInterleave, Stereo, testing::ValuesIn(stereocases), stereoname);

// A second channel that is the first delayed by whole frames, encoded from
// the same state, holds the first one's frames byte for byte a few frames
// on: equal frames then pair up at a neighbour of the true interleave,
// everywhere but at the ends of its blocks, and must not be taken as proof
// of it.
TEST(FindInterleave, FramesEqualAtADelayAreNoProof) {
  const bytes left = enc::encode(music(18, 28 * 40000));
  for (const std::size_t delay : {1u, 3u, 7u}) {
    for (const std::size_t blocksize : {0x800u, 0x10u * 3521u}) {
      SCOPED_TRACE(testing::Message() << "delay " << delay << ", 0x" << std::hex << blocksize);
      bytes l = left;
      bytes r(delay * 16, std::byte{0});
      r.insert(r.end(), left.begin(), left.end() - static_cast<std::ptrdiff_t>(delay * 16));
      const std::size_t whole = (l.size() + blocksize - 1) / blocksize * blocksize;
      l.resize(whole);
      r.resize(whole);
      const finding f = probe(enc::interleave(l, r, blocksize));
      EXPECT_FALSE(f.identical);
      if (f.interleave != blocksize) {
        EXPECT_NE(f.sure, confidence::certain) << "0x" << std::hex << f.interleave;
      }
    }
  }
}

// Two unrelated drum tracks in 8 block pairs: 15 block starts, so the true
// interleave ranks low, behind a candidate that precisely gains nothing,
// yet it gains where one channel would not. That is a guess, never "one
// channel".
TEST(FindInterleave, FewBlockPairsAreNotOneChannel) {
  struct testcase {
    std::uint32_t seed;
    std::size_t blocksize;
  };
  const testcase cases[] = {{30, 0x8000}, {31, 0x10000}, {33, 0x4000},
                            {34, 0x8000}, {36, 0x10000}, {39, 0x8000}};
  for (const testcase& c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", 0x" << std::hex << c.blocksize);
    const std::size_t count = c.blocksize / 16 * 28 * 8;
    const finding f =
        probe(interleaved(drums(c.seed, count), drums(c.seed + 100, count), c.blocksize));
    EXPECT_NE(f.why, reason::onechannel);
    EXPECT_EQ(f.interleave, c.blocksize);
  }
}

// One or two block pairs hold too few block starts to tell by, but each
// channel's first and last frames are flagged at the same frame numbers,
// exactly a block apart: that names the interleave, as a guess.
TEST(FindInterleave, FlagsNameTheInterleaveOfAFewBlockPairs) {
  struct testcase {
    std::size_t blocksize;
    double pairs;
    enc::lastblock ending;
    enc::flagstyle style;
  };
  const testcase cases[] = {
      {0x800, 1, enc::lastblock::cut, enc::flagstyle::end},
      {0x1000, 1.5, enc::lastblock::padded, enc::flagstyle::loop},
      {0x10 * 37, 2, enc::lastblock::shortened, enc::flagstyle::endframe},
      {0x4000, 1.3, enc::lastblock::shortened, enc::flagstyle::end},
  };
  for (const testcase& c : cases) {
    SCOPED_TRACE(testing::Message() << "0x" << std::hex << c.blocksize << std::dec << ", "
                                    << c.pairs << " block pairs");
    const auto count =
        static_cast<std::size_t>(static_cast<double>(c.blocksize / 16 * 28) * c.pairs);
    const bytes data =
        enc::encodestereo(drums(40, count), drums(41, count), c.blocksize, c.ending, c.style);
    const finding f = probe(data);
    EXPECT_EQ(f.interleave, c.blocksize);
    EXPECT_EQ(f.sure, confidence::unsure);
    ASSERT_FALSE(f.candidates.empty());
    EXPECT_EQ(f.candidates.front().interleave, c.blocksize);
  }
}

// Flags that pair at another interleave than the one found speak against
// it: the answer stands, but is no longer certain; unless theirs divides
// it, as loop points at equal steps in each channel do.
TEST(FindInterleave, FlagsThatDisagreeLeaveNothingCertain) {
  const samples tune = music(1, 28 * 20000);
  const bytes data = interleaved(tune, mix(tune, music(2, 28 * 20000), 3, 1), 0x800);
  ASSERT_EQ(probe(data).sure, confidence::certain);
  struct testcase {
    std::size_t apart;  // frames between the two flagged frames
    confidence sure;
  };
  const testcase cases[] = {{48, confidence::unsure},    // neither divides the other
                            {256, confidence::unsure},   // a multiple
                            {64, confidence::certain}};  // a divisor
  for (const testcase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.apart << " frames apart");
    bytes flagged = data;
    flagged[5 * 16 + 1] = std::byte{1};
    flagged[(5 + c.apart) * 16 + 1] = std::byte{1};
    const finding f = probe(flagged);
    EXPECT_EQ(f.interleave, 0x800u);
    EXPECT_EQ(f.sure, c.sure);
  }
}

// Partly antiphase channels in 8 block pairs gain at their 15 block starts,
// but lead thousands of other candidates by little, if at all. Flags that
// pair a block apart name the interleave before any gain is seen, so a
// gain as a certain winner must show proves it; without them no answer may
// be certain and wrong.
TEST(FindInterleave, FlagsMakeAWeakGainCertain) {
  // At 0x8000 the flags' interleave is not the best scored: its channels are
  // more alike at a neighbour, which gains nothing.
  for (const std::size_t blocksize : {0x800u, 0x4000u, 0x8000u, 0x12d0u}) {
    const std::size_t count = blocksize / 16 * 28 * 8;
    const auto [left, right] = midside(60, count);
    for (const enc::flagstyle style : {enc::flagstyle::end, enc::flagstyle::none}) {
      const bool flagged = style != enc::flagstyle::none;
      SCOPED_TRACE(testing::Message()
                   << "0x" << std::hex << blocksize << (flagged ? ", end flags" : ", no flags"));
      const finding f =
          probe(enc::encodestereo(left, right, blocksize, enc::lastblock::padded, style));
      if (flagged) {
        EXPECT_EQ(f.interleave, blocksize);
        EXPECT_EQ(f.sure, confidence::certain) << word(f.sure);
      } else if (f.interleave != blocksize) {
        EXPECT_NE(f.sure, confidence::certain) << "0x" << std::hex << f.interleave;
      }
    }
  }
}

// Stereo of 16 to 32 KiB (a sound effect, a jingle) holds block starts
// enough to be sure of: two unrelated tunes, from two to 128 frames a block.
TEST(FindInterleave, ShortStereoIsCertain) {
  struct testcase {
    std::size_t blocksize;
    std::size_t bytes;
  };
  const testcase cases[] = {{0x20, 0x4400}, {0x40, 0x7000}, {0x100, 0x5000}, {0x800, 0x6000}};
  for (const testcase& c : cases) {
    SCOPED_TRACE(testing::Message() << "0x" << std::hex << c.blocksize << " in 0x" << c.bytes);
    const std::size_t count = c.bytes / 32 * 28;
    const finding f = probe(interleaved(music(50, count), music(51, count), c.blocksize));
    EXPECT_EQ(f.interleave, c.blocksize);
    EXPECT_EQ(f.sure, confidence::certain) << word(f.sure);
  }
}

// Partly antiphase channels (see midside). Judged by the second difference
// alone, the longest of these was only a guess.
TEST(FindInterleave, PartlyAntiphaseChannels) {
  const auto [left, right] = midside(40, 28 * 20000);
  for (const std::size_t blocksize : {0x40u, 0x800u, 0x10u * 37u, 0x4000u, 0x10u * 1501u}) {
    SCOPED_TRACE(testing::Message() << "0x" << std::hex << blocksize);
    const finding f = probe(interleaved(left, right, blocksize));
    EXPECT_EQ(f.interleave, blocksize);
    EXPECT_EQ(f.sure, confidence::certain) << word(f.sure);
  }
}

// Blocks too long for the windows, whose block pairs the long pass reads
// apart: at a smaller scale (windows of 16 KiB, candidates up to 256 KiB),
// so that a few hundred KiB stand for the tens of MiB that blocks of 1 to
// 16 MiB take. Shorter blocks, in the windows' range, must stay ahead.
TEST(FindInterleave, LongBlocks) {
  settings small;
  small.sampling.window = 16 << 10;
  small.sampling.longest = 256 << 10;
  const samples a = music(16, 28 * 20000);
  const bytes left = enc::encode(a), right = enc::encode(mix(a, music(17, 28 * 20000), 3, 1));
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
  const auto pcmof = [](const samples& from) {
    bytes out;
    for (std::int16_t v : from) {
      out.push_back(static_cast<std::byte>(v & 0xff));
      out.push_back(static_cast<std::byte>((v >> 8) & 0xff));
    }
    return out;
  };
  const bytes pcm = pcmof(music(9, 1 << 16));
  // Zero frames are valid SPU ADPCM, and silent PCM is nothing but them:
  // a tenth of sound among them must still tell.
  samples quiet = music(9, 1 << 16);
  for (std::size_t n = 0; n < quiet.size(); ++n) {
    if (n % 2800 >= 280) quiet[n] = 0;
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
      {"16-bit PCM, silent but for a tenth", pcmof(quiet), reason::notspuadpcm},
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
// So it is with flags at every 64th frame, as a stream's own blocks have
// them, which pair as two channels' would: a guess at most.
TEST(FindInterleave, OneChannelIsNeverConfident) {
  for (std::uint32_t seed : {11u, 12u, 13u}) {
    for (const bool flagged : {false, true}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << (flagged ? ", flagged" : ""));
      bytes data = enc::encode(music(seed, 28 * 16000));
      for (std::size_t at = 63 * 16; flagged && at < data.size(); at += 64 * 16) {
        data[at + 1] = std::byte{2};
      }
      const finding f = probe(data);
      EXPECT_TRUE(f.interleave == 0 || f.sure == confidence::unsure);
      if (f.interleave == 0) {
        EXPECT_EQ(f.why, reason::onechannel);
      }
    }
  }
}

// A failed read is the answer, whichever read it is: in the first window,
// in a later one, or in the pass over the long candidates. At a smaller
// scale (as in LongBlocks), so that a few hundred KiB have four windows and
// a long pass.
TEST(FindInterleave, ReadFailures) {
  settings small;
  small.sampling.window = 16 << 10;
  small.sampling.longest = 256 << 10;
  small.sampling.stopcertain = false;
  const samples a = music(14, 28 * 20000);
  const bytes data = interleaved(a, mix(a, music(15, 28 * 20000), 3, 1), 0x800);
  memorysource whole(data);
  ASSERT_NE(findinterleave(whole, 3, small).interleave, 0u);
  // The start is read once to find where the data starts; then the windows
  // read one piece each from offset 0 on, the long pass starts over at
  // offset 0, and the count of the channels reads the start once more.
  const std::vector<u64>& o = whole.offsets;
  const std::size_t longpass =
      static_cast<std::size_t>(std::find(o.begin() + 2, o.end(), u64{0}) - o.begin()) + 1;
  ASSERT_EQ(longpass, 6u) << "the start, four windows, then the long pass";
  ASSERT_GT(o.size(), longpass + 1);
  struct testcase {
    const char* name;
    std::size_t failat;
  };
  const testcase cases[] = {
      {"the start", 1},
      {"the first window", 2},
      {"the second window", 3},
      {"the last window", longpass - 1},
      {"the long pass's first read", longpass},
      {"the long pass's last read", o.size() - 1},
      {"the count of the channels", o.size()},
  };
  for (const testcase& c : cases) {
    SCOPED_TRACE(c.name);
    memorysource failing(data);
    failing.failat = c.failat;
    const finding f = findinterleave(failing, 3, small);
    EXPECT_EQ(failing.offsets.size(), c.failat) << "reads after the failed one";
    EXPECT_TRUE(f.readfailed);
    EXPECT_EQ(f.interleave, 0u);
    EXPECT_EQ(f.sure, confidence::none);
    EXPECT_TRUE(f.candidates.empty());
  }
  memorysource unknown(data);
  unknown.nolength = true;
  const finding f = findinterleave(unknown, 3);
  EXPECT_TRUE(f.readfailed);
  EXPECT_TRUE(unknown.offsets.empty());
}

// A large input is read no further than the answer needs: once the windows
// so far make it certain, no further window and no long pass; where they
// never do (one channel), every window and the long pass. The answer is the
// one that reading it all gives. At LongBlocks' scale.
TEST(FindInterleave, ReadsUntilCertain) {
  settings small;
  small.sampling.window = 16 << 10;
  small.sampling.longest = 256 << 10;
  settings all = small;
  all.sampling.stopcertain = false;
  const samples a = music(14, 28 * 20000);
  const bytes stereo = interleaved(a, mix(a, music(15, 28 * 20000), 3, 1), 0x800);
  const bytes mono = enc::encode(music(16, 28 * 40000));
  struct testcase {
    const char* what;
    const bytes& data;
    bool certain;  // and so read in fewer windows, without the long pass
  };
  const testcase cases[] = {{"stereo", stereo, true}, {"one channel", mono, false}};
  for (const testcase& c : cases) {
    SCOPED_TRACE(c.what);
    memorysource everything(c.data), enough(c.data);
    const finding full = findinterleave(everything, 3, all);
    const finding f = findinterleave(enough, 3, small);
    EXPECT_EQ(f.interleave, full.interleave);
    EXPECT_EQ(f.sure, full.sure);
    EXPECT_EQ(f.sure == confidence::certain, c.certain);
    // After the start, the windows read one piece each; the long pass
    // starts over at 0; the count of the channels reads the start last.
    std::vector<u64> o = enough.offsets;
    if (c.certain) {
      ASSERT_FALSE(o.empty());
      EXPECT_EQ(o.back(), 0u);
      o.pop_back();
    }
    const auto restart = std::find(o.begin() + 2, o.end(), u64{0});
    const auto windows = static_cast<std::size_t>(restart - o.begin()) - 1;
    if (c.certain) {
      EXPECT_LT(windows, 4u);
      EXPECT_EQ(restart, o.end());
    } else {
      EXPECT_EQ(windows, 4u);
      EXPECT_NE(restart, o.end());
      EXPECT_EQ(o, everything.offsets);
    }
  }
}

// An input of several windows is read first in a smaller one at its
// start, which alone makes a clear stereo file certain: the windows read
// nothing past it, and the answer is the one that reading every window
// gives.
TEST(FindInterleave, ReadsASmallerFirstWindow) {
  settings s;
  s.sampling.first = 256 << 10;
  settings all = s;
  all.sampling.stopcertain = false;
  // 2.5 MiB: more than one window.
  const std::size_t count = 28 * (5 << 15);
  const samples a = music(17, count);
  const bytes data = interleaved(a, mix(a, music(18, count), 3, 1), 0x800);
  ASSERT_GT(data.size(), s.sampling.window);
  memorysource everything(data), enough(data);
  const finding full = findinterleave(everything, 3, all);
  const finding f = findinterleave(enough, 3, s);
  EXPECT_EQ(full.interleave, 0x800u);
  EXPECT_EQ(f.interleave, full.interleave);
  EXPECT_EQ(f.sure, confidence::certain);
  // The windows read nothing past the first; the count of the channels
  // then reads the data's first two windows, in pieces of 1 MiB, last.
  const std::vector<u64>& o = enough.offsets;
  const auto counted = std::find(o.rbegin(), o.rend(), u64{0}).base() - 1;
  ASSERT_GT(counted, o.begin() + 1);
  for (auto it = o.begin(); it != counted; ++it) EXPECT_LT(*it, u64{256} << 10);
  for (auto it = counted; it != o.end(); ++it) {
    EXPECT_EQ(*it, static_cast<u64>(it - counted) << 20);
    EXPECT_LT(*it, 2 * u64{s.sampling.window});
  }
}

// Data behind what rippers leave before it: the offset found is where its
// first channel's first block starts, counted past whole block pairs of
// zero bytes; any prefix moves neither the interleave nor the channels.
// The channels of a surround mix or of layered stems: tunes mixed
// differently into each, so that neighbours sound alike and others less.
std::vector<samples> mixdown(int channels, std::uint32_t seed, std::size_t count) {
  std::vector<samples> tunes;
  for (int i = 0; i < 3; ++i) tunes.push_back(music(seed + static_cast<std::uint32_t>(i), count));
  std::vector<samples> out;
  for (int c = 0; c < channels; ++c) {
    out.push_back(mix(tunes[static_cast<std::size_t>(c) % 3],
                      tunes[static_cast<std::size_t>(c + 1) % 3], 3, 1 + c % 2));
  }
  return out;
}

// Blocks that alternate among more channels than two are counted, never
// read as two channels of another size (blocks of B among N read as two
// look like blocks of B or of (N - 1) B); two channels stay two.
TEST(FindInterleave, CountsTheChannels) {
  struct testcase {
    int channels;
    std::size_t blocksize;
  };
  const testcase cases[] = {{2, 0x800}, {3, 0x800}, {4, 0x400}, {5, 0x1000},
                            {6, 0x100}, {7, 0x200}, {8, 0x40}};
  for (const testcase& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels of " + std::to_string(c.blocksize));
    // 24 blocks of each channel.
    const std::size_t count = c.blocksize / 16 * 28 * 24;
    const bytes data = interleaved(mixdown(c.channels, 30, count), c.blocksize);
    const finding f = probe(data);
    EXPECT_EQ(f.channels, c.channels);
    EXPECT_EQ(f.interleave, c.blocksize);
    EXPECT_EQ(f.offset, 0u);
    EXPECT_GE(f.sure, confidence::unsure);
    ASSERT_FALSE(f.candidates.empty());
    EXPECT_EQ(f.candidates.front().interleave, c.blocksize);
    EXPECT_EQ(f.candidates.front().channels, c.channels);
  }
}

// Blocks of a frame or a few among more channels leave no grid that two
// channels' reading holds, so its answer may name none of their layouts:
// they are weighed whatever it names.
TEST(CountChannels, WeighsSmallBlocksWhateverTwoChannelsName) {
  struct testcase {
    int channels;
    std::size_t blocksize;
  };
  const testcase cases[] = {{7, 0x10}, {5, 0x20}, {3, 0x50}, {8, 0xe0}};
  const channelknobs k = settings{}.channels;
  for (const testcase& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels of " + std::to_string(c.blocksize));
    std::vector<samples> own;
    for (int i = 0; i < c.channels; ++i) {
      const auto seed = static_cast<std::uint32_t>(60 + i);
      own.push_back(i % 2 != 0 ? drums(seed, 28 * 1024) : music(seed, 28 * 1024));
    }
    const bytes data = interleaved(own, c.blocksize);
    // Two channels of 0x1000, which names no layout of such blocks.
    channelcount out;
    countchannels(data.data(), data.size(), data.size(), 0x1000, k, out);
    EXPECT_EQ(out.channels, c.channels);
    EXPECT_EQ(out.interleave, c.blocksize);
    // Found by the sound alone, as a resonance could be: a guess.
    EXPECT_TRUE(out.unnamed);
    const channelverdict v = decidechannels(out, 0x1000, k);
    EXPECT_EQ(v.channels, c.channels);
    EXPECT_EQ(v.interleave, c.blocksize);
    EXPECT_EQ(v.most, confidence::unsure);
  }
}

// Four channels that copy one sound at two levels read as two identical
// channels; the count leads them, unsurely: never two channels, sure.
TEST(FindInterleave, IdenticalCopiesAreNoSureTwoChannels) {
  for (const std::uint32_t seed : {70u, 71u, 72u}) {
    for (const std::size_t blocksize : {std::size_t{0x100}, std::size_t{0x800}}) {
      SCOPED_TRACE(std::to_string(seed) + " at " + std::to_string(blocksize));
      const samples a = music(seed, 28 * 8000);
      samples quieter = a;
      for (std::int16_t& x : quieter) x = static_cast<std::int16_t>(x * 3 / 5);
      const finding f = probe(interleaved(std::vector<samples>{a, a, quieter, quieter}, blocksize));
      EXPECT_EQ(f.interleave, blocksize);
      if (f.channels != 4) {
        EXPECT_EQ(f.sure, confidence::unsure);
      }
    }
  }
}

// A count given is the answer's: the interleave is found for it; one
// channel has none.
TEST(FindInterleave, TakesTheCountGiven) {
  const std::size_t count = 0x400 / 16 * 28 * 24;
  const bytes four = interleaved(mixdown(4, 40, count), 0x400);
  memorysource input(four);
  const finding f = findinterleave(input, 3, 4);
  EXPECT_EQ(f.channels, 4);
  EXPECT_EQ(f.interleave, 0x400u);
  for (const candidate& c : f.candidates) EXPECT_EQ(c.channels, 4);
  const finding one = findinterleave(input, 3, 1);
  EXPECT_FALSE(one.readfailed);
  EXPECT_EQ(one.interleave, 0u);
  EXPECT_EQ(one.why, reason::onechannel);
  EXPECT_EQ(one.channels, 1);
  const samples a = music(41, 28 * 24000);
  memorysource stereo(interleaved(a, mix(a, music(42, 28 * 24000), 3, 1), 0x800));
  const finding two = findinterleave(stereo, 3, 2);
  EXPECT_EQ(two.channels, 2);
  EXPECT_EQ(two.interleave, 0x800u);
  EXPECT_EQ(two.sure, confidence::certain);
  const finding from = findinterleaveat(input, 3, 0, 4);
  EXPECT_EQ(from.channels, 4);
  EXPECT_EQ(from.interleave, 0x400u);
}

TEST(FindInterleave, FindsWhereTheDataStarts) {
  const samples a = music(21, 28 * 24000);
  const bytes data = interleaved(a, mix(a, music(22, 28 * 24000), 3, 1), 0x800);
  std::mt19937 rng(23);
  const auto randombytes = [&](std::size_t n) {
    bytes out(n);
    for (std::byte& b : out) b = std::byte(rng() & 0xff);
    return out;
  };
  // A header in the shape of a VAGp one: magic, version, sizes, a name.
  bytes vagp(0x30);
  const char magic[] = "VAGp\0\0\0\x20";
  std::memcpy(vagp.data(), magic, 8);
  std::memcpy(vagp.data() + 0x20, "BGM01", 5);
  bytes text(0x40, std::byte{' '});
  const char line[] = "BGM_TITLE\r\n1999/04/01\r\n";
  std::memcpy(text.data(), line, sizeof line - 1);
  struct testcase {
    const char* name;
    bytes prefix;
    u64 offset;
  };
  const testcase cases[] = {
      {"none", {}, 0},
      {"a VAGp-style header", vagp, 0x30},
      {"4 marker bytes", randombytes(4), 4},
      {"0x1f84 random bytes", randombytes(0x1f84), 0x1f84},
      {"a line of text", text, 0x40},
      {"zero bytes of one block", bytes(0x800), 0x800},
      {"zero bytes of a block pair", bytes(0x1000), 0},
      {"0x30 zero bytes", bytes(0x30), 0x30},
  };
  for (const testcase& c : cases) {
    SCOPED_TRACE(c.name);
    bytes file = c.prefix;
    file.insert(file.end(), data.begin(), data.end());
    const finding f = probe(file);
    EXPECT_EQ(f.interleave, 0x800u);
    EXPECT_EQ(f.offset, c.offset);
    EXPECT_EQ(f.sure, confidence::certain);
    EXPECT_TRUE(f.spuadpcm);
  }
  // Given, the offset is taken as it is.
  memorysource given(data);
  const finding f = findinterleaveat(given, 3, 0);
  EXPECT_EQ(f.interleave, 0x800u);
  EXPECT_EQ(f.offset, 0u);
  memorysource past(data);
  EXPECT_EQ(findinterleaveat(past, 3, data.size() + 5).why, reason::tooshort);
  // Random bytes after the data change nothing; random bytes alone are no
  // SPU ADPCM anywhere.
  EXPECT_EQ(probe(randombytes(1 << 16)).why, reason::notspuadpcm);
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
