#include "wav/wav.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "adpcm/adpcm.h"
#include "reinterleave/layout.h"

namespace weftor::wav {
namespace {

using bytes = std::vector<std::byte>;

class memorysource final : public source {
 public:
  explicit memorysource(bytes data) : data_(std::move(data)) {}
  std::optional<std::uint64_t> length() override {
    if (nolength) return std::nullopt;
    return data_.size();
  }
  bool read(std::uint64_t offset, std::byte* buffer, std::size_t size) override {
    if (failat && offset + size > *failat) return false;
    EXPECT_LE(offset + size, data_.size());
    std::memcpy(buffer, data_.data() + offset, size);
    return true;
  }
  bool nolength = false;
  std::optional<std::uint64_t> failat;  // reads that reach past it fail

 private:
  bytes data_;
};

// Takes bytes only in order, as a pipe does.
class memorysink final : public sink {
 public:
  bool positionable() override { return false; }
  bool write(std::uint64_t offset, const std::byte* data, std::size_t size) override {
    EXPECT_EQ(offset, out.size());
    if (failat && out.size() + size > *failat) return false;
    out.insert(out.end(), data, data + size);
    return true;
  }
  bytes out;
  std::optional<std::uint64_t> failat;
};

std::uint32_t le32(const bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | std::to_integer<std::uint32_t>(b[at + static_cast<std::size_t>(i)]);
  return v;
}
std::uint64_t le64(const bytes& b, std::size_t at) {
  return le32(b, at) | std::uint64_t{le32(b, at + 4)} << 32;
}
std::uint16_t le16(const bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(b[at]) |
                                    std::to_integer<unsigned>(b[at + 1]) << 8);
}
std::string tag(const bytes& b, std::size_t at) {
  std::string s;
  for (std::size_t i = 0; i < 4; ++i) s += static_cast<char>(b[at + i]);
  return s;
}

// Frames a standard encoder could write, with flags 0 to 6 (none silent).
bytes randomframes(std::size_t count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  bytes out(count * adpcm::framebytes);
  for (std::size_t f = 0; f < count; ++f) {
    std::byte* frame = out.data() + f * adpcm::framebytes;
    frame[0] = static_cast<std::byte>((rng() % 5) << 4 | rng() % 13);
    frame[1] = static_cast<std::byte>(rng() % 7);
    for (std::size_t i = 2; i < adpcm::framebytes; ++i) frame[i] = static_cast<std::byte>(rng());
  }
  return out;
}

// Frames with every `every`-th one flagged 7 (silent), the rest as above.
bytes someflagged(std::size_t count, std::uint32_t seed, std::size_t every) {
  bytes out = randomframes(count, seed);
  for (std::size_t f = every / 2; f < count; f += every) out[f * 16 + 1] = std::byte{0x07};
  return out;
}

// The samples the WAV must hold, built the plain way: frame n of channel c
// picked out at byte (n / k * channels + c) * interleave + n % k * 16 one by
// one (zero past the end), as long as the first channel's frames start
// before the end, decoded by decodeframe with the silent-frame rule, then
// interleaved.
std::vector<std::int16_t> model(const bytes& data, std::uint64_t interleave, int channels = 2) {
  if (interleave == 0) channels = 1;
  const auto n = static_cast<std::uint64_t>(channels);
  const std::uint64_t k = interleave / 16;
  auto position = [&](int c, std::uint64_t f) {
    return interleave == 0 ? f * 16
                           : (f / k * n + static_cast<std::uint64_t>(c)) * interleave + f % k * 16;
  };
  std::size_t frames = 0;
  while (position(0, frames) < data.size()) ++frames;
  std::vector<std::int16_t> out(frames * adpcm::framesamples * static_cast<std::size_t>(channels));
  for (int c = 0; c < channels; ++c) {
    adpcm::history h;
    for (std::size_t f = 0; f < frames; ++f) {
      const std::uint64_t at = position(c, f);
      std::byte frame[16] = {};
      for (std::size_t i = 0; i < 16; ++i) {
        if (at + i < data.size()) frame[i] = data[static_cast<std::size_t>(at + i)];
      }
      std::int16_t s[adpcm::framesamples] = {};
      if (adpcm::silentframe(frame)) {
        h = {};
      } else {
        adpcm::decodeframe(frame, h, s);
      }
      for (std::size_t i = 0; i < adpcm::framesamples; ++i) {
        out[(f * adpcm::framesamples + i) * static_cast<std::size_t>(channels) +
            static_cast<std::size_t>(c)] = s[i];
      }
    }
  }
  return out;
}

settings at(std::uint64_t interleave, std::uint32_t rate = defaultrate, int channels = 2) {
  settings s;
  s.interleave = interleave;
  s.rate = rate;
  s.channels = channels;
  return s;
}

std::vector<std::int16_t> datasamples(const bytes& wav, std::size_t headersize) {
  std::vector<std::int16_t> out((wav.size() - headersize) / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(le16(wav, headersize + 2 * i));
  }
  return out;
}

TEST(DecodePair, EqualsTwoDecodeFrames) {
  // Every filter (and ones above 4), every shift, extreme nibbles that push
  // the history far out of 16 bits, and random bytes.
  std::mt19937 rng(7);
  adpcm::history a1, b1, a2, b2;
  for (int f = 0; f < 20000; ++f) {
    std::byte x[16], y[16];
    for (std::byte* frame : {x, y}) {
      for (auto& b : std::span(frame, 16)) b = static_cast<std::byte>(rng());
      if (f % 3 == 0) {
        frame[0] = static_cast<std::byte>((rng() % 2 ? 0x20 : 0x40) | (rng() % 2 ? 0 : 15));
        for (int i = 2; i < 16; ++i) frame[i] = static_cast<std::byte>(rng() % 2 ? 0x77 : 0x88);
      }
    }
    std::int16_t pair[56], sx[28], sy[28];
    adpcm::decodepair(x, y, a1, b1, pair);
    adpcm::decodeframe(x, a2, sx);
    adpcm::decodeframe(y, b2, sy);
    for (int k = 0; k < 28; ++k) {
      ASSERT_EQ(pair[2 * k], sx[k]) << "frame " << f << " sample " << k;
      ASSERT_EQ(pair[2 * k + 1], sy[k]) << "frame " << f << " sample " << k;
    }
    ASSERT_EQ(a1.s1, a2.s1);
    ASSERT_EQ(a1.s2, a2.s2);
    ASSERT_EQ(b1.s1, b2.s1);
    ASSERT_EQ(b1.s2, b2.s2);
  }
}

TEST(ChannelSamples, CountsEveryFrameThatStartsBeforeTheEnd) {
  struct row {
    std::uint64_t length, interleave;
    int channels;
    std::uint64_t samples;
  };
  const row rows[] = {
      {0, 16, 2, 0},
      {1, 16, 2, 28},   // a partial frame of the first channel
      {16, 16, 2, 28},  // the second channel has nothing: silence
      {32, 16, 2, 28},
      {33, 16, 2, 56},
      {48, 32, 2, 56},  // first block whole, second channel one frame in
      {64, 32, 2, 56},
      {65, 32, 2, 84},
      {0x1000, 0x800, 2, 0x800 / 16 * 28},
      {0x1000 + 0x800, 0x800, 2, 0x1000 / 16 * 28},
      {0, 0, 2, 0},
      {17, 0, 2, 56},  // mono: frames in order
      {0x1000, 0, 2, 0x100 * 28},
      {17, 0, 6, 56},       // mono whatever the channels
      {48, 32, 1, 84},      // one channel in blocks: frames in order too
      {0x60, 0x20, 3, 56},  // one whole group of three
      {0x61, 0x20, 3, 84},  // a byte of the next group starts a frame
      {0x70, 0x20, 3, 84},
      {0x71, 0x20, 3, 112},  // the first block of the group whole
      {0xB0, 0x20, 3, 112},  // the other channels part way: padded
      {0xC0, 0x20, 3, 112},
      {3 * 8 * 0x800 + 0x11, 0x800, 8, (3 * 0x80 + 2) * 28},
      {4 * 8 * 0x800 - 1, 0x800, 8, 4 * 0x80 * 28},  // the last channel a byte short
      {0, 0x800, 8, 0},
  };
  for (const row& r : rows) {
    EXPECT_EQ(channelsamples(r.length, r.interleave, r.channels), r.samples)
        << r.length << " bytes at " << r.interleave << ", " << r.channels << " channels";
  }
}

TEST(Shape, PlainUpToTheLargestDataChunkThenRf64) {
  EXPECT_EQ(maxplaindata(2), 4294967256u);
  // At interleave 16 each 32-byte frame pair decodes to 112 bytes.
  const std::uint64_t pairs = maxplaindata(2) / 112;
  const shape below = shapeof(pairs * 32, at(16));
  EXPECT_FALSE(below.rf64);
  EXPECT_EQ(below.databytes, pairs * 112);
  EXPECT_EQ(below.filebytes, pairs * 112 + plainheadersize);
  const shape above = shapeof((pairs + 1) * 32, at(16));
  EXPECT_TRUE(above.rf64);
  EXPECT_EQ(above.headerbytes, rf64headersize);
  // Mono holds twice as many frames in the same bytes.
  EXPECT_FALSE(shapeof(pairs * 32, at(0)).rf64);
  EXPECT_TRUE(shapeof((pairs + 1) * 32, at(0)).rf64);
  // A limit decides too: the first seconds of a huge file fit a plain WAV.
  settings tenseconds = at(16);
  tenseconds.samples = 441000;
  EXPECT_FALSE(shapeof(std::uint64_t{8} << 30, tenseconds).rf64);
  // Sizes stay in 64 bits for the longest input.
  EXPECT_TRUE(shapeof(~std::uint64_t{0}, at(16)).rf64);
  EXPECT_GT(shapeof(~std::uint64_t{0}, at(16)).filebytes, maxinput);
  EXPECT_GT(shapeof(~std::uint64_t{0}, at(16, defaultrate, maxchannels)).filebytes, maxinput);
}

TEST(Shape, EveryChannelCountFillsAPlainWavWithWholeSampleFrames) {
  const std::uint64_t huge = ~std::uint64_t{0};
  for (int n = 1; n <= maxchannels; ++n) {
    const auto framebytes = static_cast<std::uint64_t>(n) * 2;
    settings s = at(16, defaultrate, n);
    s.samples = maxplaindata(n) / framebytes;
    const shape full = shapeof(huge, s);
    EXPECT_EQ(full.channels, n);
    EXPECT_FALSE(full.rf64) << n;
    EXPECT_EQ(full.headerbytes, n <= 2 ? 44u : 68u) << n;
    EXPECT_EQ(full.databytes, maxplaindata(n)) << n;
    EXPECT_EQ(full.databytes % framebytes, 0u) << n;
    // The RIFF size holds it, and would not hold one sample frame more.
    EXPECT_LE(full.filebytes - 8, 0xFFFFFFFFu) << n;
    EXPECT_GT(full.filebytes - 8 + framebytes, 0xFFFFFFFFu) << n;
    s.samples = *s.samples + 1;
    const shape over = shapeof(huge, s);
    EXPECT_TRUE(over.rf64) << n;
    EXPECT_EQ(over.headerbytes, n <= 2 ? 80u : 104u) << n;
    EXPECT_EQ(over.filebytes, over.headerbytes + full.databytes + framebytes) << n;
  }
}

TEST(Header, PlainFieldsAreTheWavesOwn) {
  const shape sh = shapeof(0x1000, at(0x800, 22050));
  std::byte head[maxheadersize];
  ASSERT_EQ(header(sh, 22050, head), plainheadersize);
  const bytes b(head, head + plainheadersize);
  EXPECT_EQ(tag(b, 0), "RIFF");
  EXPECT_EQ(le32(b, 4), sh.filebytes - 8);
  EXPECT_EQ(tag(b, 8), "WAVE");
  EXPECT_EQ(tag(b, 12), "fmt ");
  EXPECT_EQ(le32(b, 16), 16u);
  EXPECT_EQ(le16(b, 20), 1u);  // PCM
  EXPECT_EQ(le16(b, 22), 2u);  // channels
  EXPECT_EQ(le32(b, 24), 22050u);
  EXPECT_EQ(le32(b, 28), 22050u * 4);
  EXPECT_EQ(le16(b, 32), 4u);
  EXPECT_EQ(le16(b, 34), 16u);
  EXPECT_EQ(tag(b, 36), "data");
  EXPECT_EQ(le32(b, 40), sh.databytes);
}

TEST(Header, Rf64KeepsTheRealSizesInDs64) {
  shape sh;
  sh.channels = 2;
  sh.samples = (std::uint64_t{5} << 30) / 32 * 28;
  sh.databytes = sh.samples * 4;
  sh.rf64 = true;
  sh.headerbytes = rf64headersize;
  sh.filebytes = sh.headerbytes + sh.databytes;
  std::byte head[maxheadersize];
  ASSERT_EQ(header(sh, 48000, head), rf64headersize);
  const bytes b(head, head + rf64headersize);
  EXPECT_EQ(tag(b, 0), "RF64");
  EXPECT_EQ(le32(b, 4), 0xFFFFFFFFu);
  EXPECT_EQ(tag(b, 8), "WAVE");
  EXPECT_EQ(tag(b, 12), "ds64");
  EXPECT_EQ(le32(b, 16), 28u);
  EXPECT_EQ(le64(b, 20), sh.filebytes - 8);
  EXPECT_EQ(le64(b, 28), sh.databytes);
  EXPECT_EQ(le64(b, 36), sh.samples);
  EXPECT_EQ(le32(b, 44), 0u);
  EXPECT_EQ(tag(b, 48), "fmt ");
  EXPECT_EQ(le32(b, 60), 48000u);
  EXPECT_EQ(tag(b, 72), "data");
  EXPECT_EQ(le32(b, 76), 0xFFFFFFFFu);
}

// The fmt chunk for every channel count, plain and RF64: PCM's own up to
// two channels, WAVE_FORMAT_EXTENSIBLE above with the speakers FFmpeg
// writes for the count.
TEST(Header, TheFormatFollowsTheChannelCount) {
  struct row {
    int channels;
    std::uint32_t mask;  // 0: the plain PCM fmt chunk
  };
  const row rows[] = {{1, 0},    {2, 0},    {3, 0x0B},  {4, 0x107},
                      {5, 0x37}, {6, 0x3F}, {7, 0x70F}, {8, 0x63F}};
  const unsigned char pcmguid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                     0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  for (const row& r : rows) {
    for (bool rf64 : {false, true}) {
      const auto n = static_cast<std::uint32_t>(r.channels);
      shape sh;
      sh.channels = r.channels;
      sh.samples = rf64 ? maxplaindata(r.channels) / (2 * n) + 1 : 1000;
      sh.databytes = sh.samples * 2 * n;
      sh.rf64 = rf64;
      sh.headerbytes = headersize(r.channels, rf64);
      sh.filebytes = sh.headerbytes + sh.databytes;
      std::byte head[maxheadersize];
      const std::size_t size = header(sh, 32000, head);
      const std::string what = std::to_string(n) + (rf64 ? " channels, RF64" : " channels");
      ASSERT_EQ(size, sh.headerbytes) << what;
      const bytes b(head, head + size);
      EXPECT_EQ(tag(b, 0), rf64 ? "RF64" : "RIFF") << what;
      EXPECT_EQ(le32(b, 4), rf64 ? 0xFFFFFFFFu : sh.filebytes - 8) << what;
      if (rf64) {
        EXPECT_EQ(le64(b, 20), sh.filebytes - 8) << what;
        EXPECT_EQ(le64(b, 28), sh.databytes) << what;
        EXPECT_EQ(le64(b, 36), sh.samples) << what;
      }
      const std::size_t fmt = rf64 ? 48 : 12;
      EXPECT_EQ(tag(b, fmt), "fmt ") << what;
      EXPECT_EQ(le32(b, fmt + 4), r.mask ? 40u : 16u) << what;
      EXPECT_EQ(le16(b, fmt + 8), r.mask ? 0xFFFEu : 1u) << what;
      EXPECT_EQ(le16(b, fmt + 10), n) << what;
      EXPECT_EQ(le32(b, fmt + 12), 32000u) << what;
      EXPECT_EQ(le32(b, fmt + 16), 32000u * 2 * n) << what;
      EXPECT_EQ(le16(b, fmt + 20), 2 * n) << what;
      EXPECT_EQ(le16(b, fmt + 22), 16u) << what;
      if (r.mask) {
        EXPECT_EQ(le16(b, fmt + 24), 22u) << what;
        EXPECT_EQ(le16(b, fmt + 26), 16u) << what;
        EXPECT_EQ(le32(b, fmt + 28), r.mask) << what;
        for (std::size_t i = 0; i < 16; ++i) {
          EXPECT_EQ(std::to_integer<unsigned>(b[fmt + 32 + i]), pcmguid[i]) << what << " " << i;
        }
      }
      const std::size_t data = fmt + 8 + le32(b, fmt + 4);
      ASSERT_EQ(data + 8, size) << what;
      EXPECT_EQ(tag(b, data), "data") << what;
      EXPECT_EQ(le32(b, data + 4), rf64 ? 0xFFFFFFFFu : sh.databytes) << what;
    }
  }
}

// The decode against the model: small blocks (read as block groups), large
// ones (read a channel at a time, past one window), one channel, and
// lengths that end inside a block group and inside a frame, for every
// channel count, with silent frames here and there.
TEST(WriteWav, SamplesEqualTheModelForEveryLayout) {
  struct row {
    std::uint64_t interleave;
    int channels;
    std::size_t frames;
    std::size_t extra;          // bytes after the whole frames
    std::size_t flagevery = 0;  // every so many frames flagged 7; 0 for none
  };
  const row rows[] = {
      {16, 2, 4000, 0},
      {16, 2, 4001, 0},
      {48, 2, 999, 7},
      {0x800, 2, 1024, 0},
      {0x800, 2, 1500, 0},
      {0x8000, 2, 4 * 0x8000 / 16 + 100, 0},
      {0x40000, 2, 2 * 0x40000 / 16, 0},                    // a block pair as large as the window
      {0x100000, 2, 2 * 0x100000 / 16 + 3 * 16384 + 5, 0},  // past the window, steps within blocks
      {0, 2, 5000, 3},
      {0, 6, 5000, 3, 11},   // no interleave: mono whatever the channels
      {0x20, 1, 1001, 5},    // one channel in blocks
      {16, 3, 40000, 0, 7},  // two steps of groups frame by frame
      {0x30, 3, 999, 7},     // the last group part way into its second block
      {0x800, 4, 4 * 128 * 5 + 300, 0, 13},
      {0x800, 5, 5 * 128 * 11 + 1, 9},  // one frame and a bit of the last group
      {0x1000, 6, 6 * 256 * 7, 0, 5},
      {0x40, 7, 7 * 4 * 5000 + 27, 0},
      {0x10000, 8, 8 * 0x1000 * 3, 0},             // a group as large as the window
      {0x20000, 8, 8 * 0x2000 * 2 + 5000, 0, 17},  // past the window, steps within blocks
  };
  for (const row& r : rows) {
    const auto seed = static_cast<std::uint32_t>(r.frames);
    bytes data =
        r.flagevery ? someflagged(r.frames, seed, r.flagevery) : randomframes(r.frames, seed);
    data.resize(data.size() + r.extra, std::byte{0x31});
    const settings s = at(r.interleave, defaultrate, r.channels);
    const std::string what = std::to_string(r.channels) + " channels at " +
                             std::to_string(r.interleave) + ", " + std::to_string(data.size()) +
                             " bytes";
    memorysource in(data);
    memorysink out;
    ASSERT_EQ(writewav(in, out, s), passresult::done) << what;
    const shape sh = shapeof(data.size(), s);
    ASSERT_EQ(out.out.size(), sh.filebytes) << what;
    EXPECT_EQ(le32(out.out, sh.headerbytes - 4), sh.databytes) << what;
    const std::vector<std::int16_t> want = model(data, r.interleave, r.channels);
    EXPECT_EQ(sh.samples * static_cast<std::uint64_t>(sh.channels), want.size()) << what;
    EXPECT_EQ(datasamples(out.out, sh.headerbytes), want) << what;
  }
}

TEST(WriteWav, ASilentFrameIsSilenceAndRestartsItsChannel) {
  // Frames of filters 1 to 4, whose samples lean on the history; one frame
  // of the first channel flagged 7 (and 0x0f, 0x87: the three low bits).
  for (int flag : {0x07, 0x0F, 0x87}) {
    bytes data = randomframes(64, 3);
    for (std::size_t f = 0; f < 64; ++f)
      data[f * 16] = static_cast<std::byte>(0x10 * (1 + f % 4) | 6);
    const std::size_t flagged = layout{0x40}.position(firstchannel, 5);
    data[flagged + 1] = static_cast<std::byte>(flag);
    memorysource in(data);
    memorysink out;
    ASSERT_EQ(writewav(in, out, at(0x40)), passresult::done);
    const std::vector<std::int16_t> got = datasamples(out.out, plainheadersize);
    for (std::size_t k = 5 * 28; k < 6 * 28; ++k) EXPECT_EQ(got[2 * k], 0) << k;
    // After it, the first channel goes on from zero history: decoded alone
    // from frame 6 it gives the same samples.
    adpcm::history h;
    std::int16_t s[28];
    adpcm::decodeframe(data.data() + layout{0x40}.position(firstchannel, 6), h, s);
    for (std::size_t k = 0; k < 28; ++k) EXPECT_EQ(got[2 * (6 * 28 + k)], s[k]) << k;
    EXPECT_EQ(got, model(data, 0x40));
  }
}

TEST(WriteWav, StartAndLimitCutTheWholeDecode) {
  struct layoutrow {
    std::uint64_t interleave;
    int channels;
  };
  for (const layoutrow l : {layoutrow{0x100, 2}, layoutrow{0x100, 6}, layoutrow{0x40, 3}}) {
    const auto n = static_cast<std::size_t>(l.channels);
    const bytes data = randomframes(1500 * n, 11);
    const std::vector<std::int16_t> all = model(data, l.interleave, l.channels);
    const std::size_t each = all.size() / n;
    struct row {
      std::uint64_t start;
      std::optional<std::uint64_t> samples;
    };
    const row rows[] = {
        {0, 1},        {0, 27},       {0, 28},   {0, 29},       {13, 100}, {28 * 700 + 3, 28 * 500},
        {0, 1u << 30}, {each - 1, 5}, {each, 5}, {1u << 30, {}}};
    for (const row& r : rows) {
      settings s = at(l.interleave, defaultrate, l.channels);
      s.start = r.start;
      s.samples = r.samples;
      const shape sh = shapeof(data.size(), s);
      const auto first = static_cast<std::size_t>(std::min<std::uint64_t>(n * r.start, all.size()));
      const auto count = static_cast<std::size_t>(sh.samples * n);
      ASSERT_LE(first + count, all.size());
      const std::vector<std::int16_t> expected(
          all.begin() + static_cast<std::ptrdiff_t>(first),
          all.begin() + static_cast<std::ptrdiff_t>(first + count));
      const std::string what = std::to_string(n) + " channels from " + std::to_string(r.start);
      memorysource in(data);
      memorysink out;
      ASSERT_EQ(writewav(in, out, s), passresult::done) << what;
      EXPECT_EQ(datasamples(out.out, sh.headerbytes), expected) << what;
      std::vector<std::int16_t> played(count);
      memorysource again(data);
      ASSERT_TRUE(decodesamples(again, s, played.data())) << what;
      EXPECT_EQ(played, expected) << what;
    }
  }
}

TEST(WriteWav, FailuresStopAndSayWhich) {
  const bytes data = randomframes(100000, 5);  // several steps
  {
    memorysource in(data);
    in.nolength = true;
    memorysink out;
    EXPECT_EQ(writewav(in, out, at(0x800)), passresult::readfailed);
    EXPECT_TRUE(out.out.empty());
  }
  {
    memorysource in(data);
    in.failat = data.size() / 2;
    memorysink out;
    EXPECT_EQ(writewav(in, out, at(0x800)), passresult::readfailed);
    std::vector<std::int16_t> samples(
        static_cast<std::size_t>(channelsamples(data.size(), 0x800, 2) * 2));
    memorysource again(data);
    again.failat = data.size() / 2;
    EXPECT_FALSE(decodesamples(again, at(0x800), samples.data()));
  }
  for (std::uint64_t failat : {std::uint64_t{10}, std::uint64_t{3} << 20}) {
    memorysource in(data);
    memorysink out;
    out.failat = failat;
    EXPECT_EQ(writewav(in, out, at(0x800)), passresult::writefailed) << failat;
  }
}

}  // namespace
}  // namespace weftor::wav
