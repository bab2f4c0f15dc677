#include "tests/adpcm/encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace weftor::adpcm::testing {
namespace {

std::vector<std::int16_t> tone(std::size_t count, double amplitude, double period) {
  std::vector<std::int16_t> v(count);
  for (std::size_t i = 0; i < count; ++i) {
    v[i] = static_cast<std::int16_t>(
        std::lround(amplitude * std::sin(6.283185307 * static_cast<double>(i) / period)));
  }
  return v;
}

double snrdb(const std::vector<std::int16_t>& original, const std::vector<std::int16_t>& decoded) {
  double signal = 0;
  double noise = 0;
  for (std::size_t i = 0; i < original.size(); ++i) {
    signal += double(original[i]) * original[i];
    noise += (double(original[i]) - decoded[i]) * (double(original[i]) - decoded[i]);
  }
  return 10 * std::log10(signal / std::max(noise, 1.0));
}

// The decoded stream must follow the input closely: an encoder that judged
// its choices against the wrong history drifts away within a few frames.
TEST(Encoder, DecodesCloseToTheInput) {
  struct testcase {
    const char* name;
    std::vector<std::int16_t> samples;
    double minsnr;
  };
  std::mt19937 random(7);
  std::vector<std::int16_t> noise(28 * 200);
  for (auto& s : noise)
    s = static_cast<std::int16_t>(std::uniform_int_distribution<int>(-3000, 3000)(random));
  std::vector<std::int16_t> chirp(28 * 400);
  for (std::size_t i = 0; i < chirp.size(); ++i) {
    const double t = static_cast<double>(i);
    chirp[i] = static_cast<std::int16_t>(std::lround(12000 * std::sin(t * t / 20000.0)));
  }
  const testcase cases[] = {
      {"quiet low tone", tone(28 * 300, 300, 200), 30},
      {"loud tone", tone(28 * 300, 30000, 90), 30},
      {"full scale, clipping", tone(28 * 300, 40000, 150), 20},
      {"chirp", chirp, 20},
      {"white noise", noise, 10},
  };
  // The peak encoder chooses from the input alone, so it may lose a few dB.
  for (const method how : {method::exhaustive, method::peak}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (how == method::peak ? ", peak" : ", exhaustive"));
      const std::vector<std::byte> frames = encode(c.samples, flagstyle::none, how);
      ASSERT_EQ(frames.size(), c.samples.size() / 28 * 16);
      for (std::size_t f = 0; f < frames.size(); f += 16) ASSERT_TRUE(valid(&frames[f]));
      std::vector<std::int16_t> decoded = decode(frames);
      EXPECT_GT(snrdb(c.samples, decoded), c.minsnr - (how == method::peak ? 6 : 0));
    }
  }
}

// Silence is all-zero frames, and a last partial frame is padded with zeros.
TEST(Encoder, SilenceAndPartialFrames) {
  const std::vector<std::int16_t> silence(28 * 3 + 5, 0);
  const std::vector<std::byte> frames = encode(silence);
  ASSERT_EQ(frames.size(), 4u * 16);
  for (std::byte b : frames) EXPECT_EQ(b, std::byte{0});
}

// Samples that filter 0 can state exactly come back exactly.
TEST(Encoder, ExactWhereTheFormatAllowsIt) {
  std::vector<std::int16_t> samples(28 * 4);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>((int(i % 16) - 8) * 256);
  EXPECT_EQ(decode(encode(samples)), samples);
}

TEST(Encoder, Flags) {
  const std::vector<std::int16_t> samples = tone(28 * 3, 1000, 50);
  struct testcase {
    flagstyle style;
    std::byte first, middle, last;
  };
  const testcase cases[] = {
      {flagstyle::none, std::byte{0}, std::byte{0}, std::byte{0}},
      {flagstyle::end, std::byte{0}, std::byte{0}, loopend},
      {flagstyle::loop, loopstart, std::byte{0}, loopend | repeat},
  };
  for (const auto& c : cases) {
    const std::vector<std::byte> frames = encode(samples, c.style);
    EXPECT_EQ(frames[1], c.first);
    EXPECT_EQ(frames[16 + 1], c.middle);
    EXPECT_EQ(frames[32 + 1], c.last);
  }
  // The end frame after the flagged last one.
  const std::vector<std::byte> ended = encode(samples, flagstyle::endframe);
  ASSERT_EQ(ended.size(), 4u * 16);
  EXPECT_EQ(ended[32 + 1], loopend);
  EXPECT_EQ(ended[48], std::byte{0});
  EXPECT_EQ(ended[48 + 1], std::byte{7});
  for (std::size_t i = 50; i < 64; ++i) EXPECT_EQ(ended[i], std::byte{0x77});
  // One frame that both starts and ends the loop.
  EXPECT_EQ(encode(tone(28, 1000, 50), flagstyle::loop)[1], loopstart | loopend | repeat);
}

TEST(Encoder, InterleavesBlocksLeftFirst) {
  std::vector<std::byte> left(64), right(64);
  for (std::size_t i = 0; i < 64; ++i) {
    left[i] = std::byte(static_cast<unsigned char>(i));
    right[i] = std::byte(static_cast<unsigned char>(0x80 + i));
  }
  const std::vector<std::byte> out = interleave(left, right, 32);
  ASSERT_EQ(out.size(), 128u);
  EXPECT_EQ(out[0], std::byte{0});
  EXPECT_EQ(out[32], std::byte{0x80});
  EXPECT_EQ(out[64], std::byte{32});
  EXPECT_EQ(out[127], std::byte{0x80 + 63});
  EXPECT_THROW(interleave(left, right, 48), std::invalid_argument);
  EXPECT_THROW(interleave(left, std::vector<std::byte>(48), 16), std::invalid_argument);
}

// The three endings of a two-channel file of 5 frames a channel in blocks
// of 2 frames; the second channel is silent, so its frames are all zero.
TEST(Encoder, StereoEndings) {
  const std::vector<std::int16_t> left = tone(28 * 5, 5000, 40);
  const std::vector<std::int16_t> right(28 * 5, 0);
  struct testcase {
    lastblock ending;
    std::size_t length;
    std::size_t leftframes;  // frames of the first channel in the file
  };
  const testcase cases[] = {
      {lastblock::padded, 3 * 64, 5},
      {lastblock::cut, 2 * 64, 4},
      {lastblock::shortened, 2 * 64 + 32 + 16, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.ending));
    const std::vector<std::byte> out = encodestereo(left, right, 32, c.ending, flagstyle::end);
    ASSERT_EQ(out.size(), c.length);
    const std::vector<std::byte> alone =
        encode(std::span(left).first(28 * c.leftframes), flagstyle::end);
    for (std::size_t n = 0; n < c.leftframes; ++n) {
      const std::size_t at = n / 2 * 64 + n % 2 * 16;
      EXPECT_TRUE(std::equal(alone.data() + 16 * n, alone.data() + 16 * (n + 1), out.data() + at))
          << "frame " << n;
      // The silent channel's frames: zero but for the end flag on its last.
      const std::byte flag = n + 1 == c.leftframes ? loopend : std::byte{0};
      EXPECT_EQ(out[at + 32 + 1], flag) << "frame " << n;
    }
  }
  EXPECT_THROW(encodestereo(left, std::vector<std::int16_t>(28), 32), std::invalid_argument);
  EXPECT_THROW(encodestereo(left, right, 24), std::invalid_argument);
  EXPECT_THROW(encodestereo(left, right, 16 * 6, lastblock::cut), std::invalid_argument);
  // Cut with the end frame: whole blocks, the end frame included. Blocks of
  // 4 frames keep 3 of the 5 and the end frame; blocks of 6 keep all 5.
  EXPECT_EQ(encodestereo(left, right, 64, lastblock::cut, flagstyle::endframe).size(), 2u * 64);
  EXPECT_EQ(encodestereo(left, right, 96, lastblock::cut, flagstyle::endframe).size(), 2u * 96);
  EXPECT_THROW(encodestereo(left, right, 16 * 7, lastblock::cut, flagstyle::endframe),
               std::invalid_argument);
}

}  // namespace
}  // namespace weftor::adpcm::testing
