#include "reinterleave/reinterleave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "reinterleave/layout.h"
#include "tests/model.h"

namespace weftor {
namespace {

using u64 = std::uint64_t;
using bytes = std::vector<std::byte>;
constexpr u64 never = std::numeric_limits<u64>::max();

// An offset or a count within the tests' data, which is held in memory and so
// fits size_t on a 32-bit system as well.
std::size_t inmemory(u64 n) { return static_cast<std::size_t>(n); }

// Input held in memory. Counts what the pass reads and can fail a read that
// touches a given offset, or claim more bytes than it holds (an input that
// shrank after the pass took its length).
class memorysource final : public source {
 public:
  explicit memorysource(bytes data) : data_(std::move(data)), length_(data_.size()) {}

  std::optional<u64> length() override { return length_; }
  bool read(u64 offset, std::byte* buffer, std::size_t size) override {
    if (offset + size > data_.size()) return false;
    if (failat_ >= offset && failat_ < offset + size) return false;
    std::memcpy(buffer, data_.data() + offset, size);
    bytesread += size;
    return true;
  }

  void failat(u64 offset) { failat_ = offset; }
  void claimlength(std::optional<u64> length) { length_ = length; }

  u64 bytesread = 0;

 private:
  bytes data_;
  std::optional<u64> length_;
  u64 failat_ = never;
};

// Output held in memory, either positionable (holes read as zero) or
// taking bytes only in order. Records any byte written twice, any write out
// of order, and any write after a failed one.
class memorysink final : public sink {
 public:
  explicit memorysink(bool positionable) : positionable_(positionable) {}

  bool positionable() override { return positionable_; }
  bool write(u64 offset, const std::byte* data, std::size_t size) override {
    if (failed_) writeafterfailure = true;
    if (!positionable_ && offset != contents.size()) outoforder = true;
    if (byteswritten + size > failafter_) {
      failed_ = true;
      return false;
    }
    const std::size_t end = inmemory(offset + size);
    if (contents.size() < end) {
      contents.resize(end);
      written_.resize(end);
    }
    for (std::size_t i = inmemory(offset); i < end; ++i) {
      if (written_[i]) writtentwice = true;
      written_[i] = true;
    }
    std::memcpy(contents.data() + offset, data, size);
    byteswritten += size;
    writes.emplace_back(offset, size);
    return true;
  }

  void failafter(u64 bytecount) { failafter_ = bytecount; }

  bytes contents;
  u64 byteswritten = 0;
  bool writtentwice = false;
  bool outoforder = false;
  bool writeafterfailure = false;
  std::vector<std::pair<u64, std::size_t>> writes;  // offset and size of each, in order

 private:
  bool positionable_;
  std::vector<bool> written_;
  u64 failafter_ = never;
  bool failed_ = false;
};

// A frame whose 16 bytes all hold `tag`; tag 0 is a frame of silence.
bytes frames(std::initializer_list<int> tags) {
  bytes out;
  for (int tag : tags) out.insert(out.end(), framesize, static_cast<std::byte>(tag));
  return out;
}

bytes randombytes(std::mt19937_64& random, u64 size) {
  bytes out(inmemory(size));
  for (std::byte& b : out) b = static_cast<std::byte>(random() & 0xFF);
  return out;
}

bytes convert(const bytes& input, u64 inblocksize, u64 outblocksize, bool positionable = true) {
  memorysource in(input);
  memorysink out(positionable);
  EXPECT_EQ(reinterleave(in, out, inblocksize, outblocksize), passresult::done);
  return out.contents;
}

struct layoutcase {
  std::string name;
  bytes input;
  u64 inblocksize;
  u64 outblocksize;
  bytes expected;
};

TEST(Reinterleave, MovesFramesBetweenLayouts) {
  bytes withshortframe = frames({1, 2});
  withshortframe.insert(withshortframe.end(), 8, std::byte{3});
  bytes shortframes = frames({1, 2});
  shortframes.insert(shortframes.end(), 8, std::byte{3});
  shortframes.insert(shortframes.end(), 8 + framesize, std::byte{0});

  const layoutcase cases[] = {
      {"an empty input gives an empty output", {}, 16, 16384, {}},
      {"16 to 32 pairs up the frames of each channel", frames({1, 2, 3, 4, 5, 6, 7, 8}), 16, 32,
       frames({1, 3, 2, 4, 5, 7, 6, 8})},
      {"32 to 16 alternates them again", frames({1, 3, 2, 4, 5, 7, 6, 8}), 32, 16,
       frames({1, 2, 3, 4, 5, 6, 7, 8})},
      {"equal sizes keep every offset", frames({1, 2, 3, 4, 5, 6, 7, 8}), 32, 32,
       frames({1, 2, 3, 4, 5, 6, 7, 8})},
      {"48 bytes at 32 copy one pair; the rest of its first block stays zero", frames({1, 2, 3}),
       32, 32, frames({1, 0, 3})},
      {"80 bytes at 32 copy a third pair whose second frame lies past the end",
       frames({1, 2, 3, 4, 5}), 32, 16, frames({1, 3, 2, 4, 5, 0})},
      {"a short frame is completed with zero bytes, not the previous frame", withshortframe, 16, 16,
       shortframes},
  };
  for (const layoutcase& c : cases) {
    for (const bool positionable : {true, false}) {
      EXPECT_EQ(convert(c.input, c.inblocksize, c.outblocksize, positionable), c.expected)
          << c.name << (positionable ? "" : " (written in order)");
    }
  }
}

TEST(Reinterleave, DefaultSizesSpreadTheChannelsOneBlockApart) {
  for (const bool positionable : {true, false}) {
    const bytes out = convert(frames({1, 2, 3, 4}), 16, 16384, positionable);
    bytes expected(16384 + 32);
    std::fill_n(expected.begin(), 16, std::byte{1});
    std::fill_n(expected.begin() + 16, 16, std::byte{3});
    std::fill_n(expected.begin() + 16384, 16, std::byte{2});
    std::fill_n(expected.begin() + 16384 + 16, 16, std::byte{4});
    EXPECT_EQ(out, expected);
  }
}

TEST(Reinterleave, InputShorterThanAFrame) {
  const bytes out = convert(bytes(5, std::byte{9}), 16, 16384);
  bytes expected(16384 + 16);
  std::fill_n(expected.begin(), 5, std::byte{9});
  EXPECT_EQ(out, expected);
}

// Every size pair that picks a different way through the engine: one-frame
// blocks, blocks smaller and larger than its buffers, and sizes that share
// no factor with them.
const std::pair<u64, u64> sizepairs[] = {
    {16, 16},         {16, 32},         {32, 16},
    {16, 16384},      {16384, 16},      {48, 80},
    {80, 48},         {2048, 16384},    {16384, 2048},
    {4096, 4096},     {262144, 16},     {262160, 16},
    {16, 262144},     {16, 262160},     {1048576, 16},
    {16, 1048576},    {1048576, 16384}, {131072, 1048576},
    {393216, 524304}, {524304, 393216}, {16 * 1021, 16 * 1019},
};

TEST(Reinterleave, ReadsEachInputByteOnceAndWritesEachOutputByteOnce) {
  std::mt19937_64 random(1);
  for (const auto& [inblocksize, outblocksize] : sizepairs) {
    // A whole number of block pairs, enough for a few of each buffer.
    const u64 blockpairs = std::max<u64>(1, (3 << 20) / (2 * inblocksize));
    const bytes input = randombytes(random, blockpairs * 2 * inblocksize);
    memorysource in(input);
    memorysink out(true);
    ASSERT_EQ(reinterleave(in, out, inblocksize, outblocksize), passresult::done);
    EXPECT_EQ(in.bytesread, input.size()) << inblocksize << " to " << outblocksize;
    EXPECT_FALSE(out.writtentwice) << inblocksize << " to " << outblocksize;
    // Everything but the zero gap of the last output block is written.
    const u64 pairs = input.size() / 32;
    const u64 gap =
        (layout{outblocksize}.framesperblock() - pairs % layout{outblocksize}.framesperblock()) %
        layout{outblocksize}.framesperblock() * framesize;
    EXPECT_EQ(out.byteswritten + gap, out.contents.size()) << inblocksize << " to " << outblocksize;
    EXPECT_EQ(out.contents, model::reinterleave(input, inblocksize, outblocksize))
        << inblocksize << " to " << outblocksize;
  }
}

TEST(Reinterleave, MatchesTheFrameByFrameModel) {
  std::mt19937_64 random(20261222);
  const u64 sizes[] = {16, 32, 48, 64, 160, 4096, 16384, 65536, 262144, 262160, 1048576};
  for (int round = 0; round < 300; ++round) {
    const u64 inblocksize = sizes[random() % std::size(sizes)];
    const u64 outblocksize = sizes[random() % std::size(sizes)];
    // Mostly small inputs, often not a whole number of frames or block
    // pairs, sometimes shorter than one block.
    u64 length = random() % 3 == 0 ? random() % (4 * inblocksize + 64) : random() % 200000;
    if (round % 7 == 0) length = (random() % 4 + 1) * 2 * inblocksize;
    const bytes input = randombytes(random, length);
    const bool positionable = round % 2 == 0;
    memorysource in(input);
    memorysink out(positionable);
    ASSERT_EQ(reinterleave(in, out, inblocksize, outblocksize), passresult::done);
    ASSERT_EQ(out.contents, model::reinterleave(input, inblocksize, outblocksize))
        << length << " bytes, " << inblocksize << " to " << outblocksize
        << (positionable ? "" : ", written in order");
    EXPECT_FALSE(out.writtentwice);
    EXPECT_FALSE(out.outoforder);
    EXPECT_EQ(out.contents.size(),
              outputlength(framepaircount(length, layout{inblocksize}), layout{outblocksize}));
  }
}

// A random input of whole block pairs, at least 1 MiB.
bytes wholeblockpairs(std::mt19937_64& random, u64 inblocksize) {
  const u64 blockpair = 2 * inblocksize;
  return randombytes(random, ((1 << 20) + blockpair - 1) / blockpair * blockpair);
}

TEST(Reinterleave, StopsAtTheFirstReadFailure) {
  std::mt19937_64 random(3);
  for (const auto& [inblocksize, outblocksize] : sizepairs) {
    const bytes input = wholeblockpairs(random, inblocksize);
    for (const u64 failat : {u64{0}, u64{input.size() / 2 + 5}, u64{input.size() - 1}}) {
      memorysource in(input);
      in.failat(failat);
      memorysink out(true);
      EXPECT_EQ(reinterleave(in, out, inblocksize, outblocksize), passresult::readfailed)
          << inblocksize << " to " << outblocksize << ", failing at " << failat;
    }
  }
}

TEST(Reinterleave, ReportsAnInputThatShrank) {
  memorysource in(frames({1, 2, 3, 4}));
  in.claimlength(1 << 20);
  memorysink out(true);
  EXPECT_EQ(reinterleave(in, out, 16, 16384), passresult::readfailed);
}

// A length that cannot be had must not pass for an empty input: that would
// be an empty output reported as done.
TEST(Reinterleave, ReportsAnInputWithoutALength) {
  memorysource in(frames({1, 2, 3, 4}));
  in.claimlength(std::nullopt);
  memorysink out(true);
  EXPECT_EQ(reinterleave(in, out, 16, 16384), passresult::readfailed);
  EXPECT_EQ(out.byteswritten, 0u);
  EXPECT_EQ(in.bytesread, 0u);
}

TEST(Reinterleave, StopsAtTheFirstWriteFailure) {
  std::mt19937_64 random(4);
  for (const auto& [inblocksize, outblocksize] : sizepairs) {
    const bytes input = wholeblockpairs(random, inblocksize);
    for (const bool positionable : {true, false}) {
      for (const u64 failafter : {u64{0}, u64{1}, u64{input.size() / 2}, u64{input.size() - 1}}) {
        memorysource in(input);
        memorysink out(positionable);
        out.failafter(failafter);
        EXPECT_EQ(reinterleave(in, out, inblocksize, outblocksize), passresult::writefailed)
            << inblocksize << " to " << outblocksize << ", failing after " << failafter;
        EXPECT_FALSE(out.writeafterfailure) << inblocksize << " to " << outblocksize;
      }
    }
  }
}

// An input of silence larger than 4 GiB with a few marked frames, made up
// as it is read, and an output that only checks where the marks land.
class sparsesource final : public source {
 public:
  sparsesource(u64 length, std::vector<std::pair<u64, std::byte>> marks)
      : length_(length), marks_(std::move(marks)) {}
  std::optional<u64> length() override { return length_; }
  bool read(u64 offset, std::byte* buffer, std::size_t size) override {
    std::memset(buffer, 0, size);
    for (const auto& [at, mark] : marks_) {
      if (at >= offset && at < offset + size)
        std::memset(buffer + (at - offset), int(mark), framesize);
    }
    return true;
  }

 private:
  u64 length_;
  std::vector<std::pair<u64, std::byte>> marks_;
};

class markcheck final : public sink {
 public:
  explicit markcheck(std::vector<std::pair<u64, std::byte>> marks) : marks_(std::move(marks)) {}
  bool positionable() override { return true; }
  bool write(u64 offset, const std::byte* data, std::size_t size) override {
    end = std::max(end, offset + size);
    for (const auto& [at, mark] : marks_) {
      if (at >= offset && at < offset + size) {
        bool whole = at + framesize <= offset + size;
        for (u64 i = 0; whole && i < framesize; ++i) whole = data[at - offset + i] == mark;
        if (whole) ++found;
      }
    }
    return true;
  }
  u64 end = 0;
  int found = 0;

 private:
  std::vector<std::pair<u64, std::byte>> marks_;
};

TEST(Reinterleave, PlacesFramesPastFourGibibytesExactly) {
  const u64 inblocksize = 1 << 20;
  const u64 outblocksize = 16384;
  const u64 length = (u64{1} << 32) + (2 << 20);  // a whole number of 1 MiB block pairs
  const layout in{inblocksize};
  const layout out{outblocksize};
  const u64 pairs = length / 32;
  const u64 markedframes[] = {pairs - 1, pairs - 2, (u64{1} << 27) + 5};
  std::vector<std::pair<u64, std::byte>> inmarks;
  std::vector<std::pair<u64, std::byte>> outmarks;
  int tag = 1;
  for (const u64 n : markedframes) {
    for (int channel : {firstchannel, secondchannel}) {
      inmarks.emplace_back(in.position(channel, n), std::byte(tag));
      outmarks.emplace_back(out.position(channel, n), std::byte(tag));
      ++tag;
    }
  }
  ASSERT_GT(outmarks.front().first, u64{1} << 32);
  sparsesource source(length, inmarks);
  markcheck sink(outmarks);
  ASSERT_EQ(reinterleave(source, sink, inblocksize, outblocksize), passresult::done);
  EXPECT_EQ(sink.found, 6);
  EXPECT_EQ(sink.end, length);
}

// --- More channels than two: block i of channel c at (i N + c) B.

bytes convert(const bytes& input, u64 inblocksize, u64 outblocksize, int channels,
              bool positionable) {
  memorysource in(input);
  memorysink out(positionable);
  EXPECT_EQ(reinterleave(in, out, inblocksize, outblocksize, channels), passresult::done);
  EXPECT_FALSE(out.writtentwice);
  EXPECT_FALSE(out.outoforder);
  return out.contents;
}

TEST(ReinterleaveChannels, MovesFramesBetweenLayouts) {
  bytes oneshort = frames({1, 2, 3});
  oneshort.insert(oneshort.end(), 5, std::byte{4});
  bytes onepadded = oneshort;
  onepadded.insert(onepadded.end(), 11, std::byte{0});
  struct channelcase {
    std::string name;
    int channels;
    bytes input;
    u64 inblocksize;
    u64 outblocksize;
    bytes expected;
  };
  const channelcase cases[] = {
      {"one channel keeps its frames in order", 1, frames({1, 2, 3}), 16, 4096, frames({1, 2, 3})},
      {"one channel completes a short last frame with zero bytes", 1, oneshort, 4096, 32,
       onepadded},
      {"an empty input gives an empty output", 6, {}, 16, 16384, {}},
      {"three channels, 16 to 32, pair up each channel's frames", 3,
       frames({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), 16, 32,
       frames({1, 4, 2, 5, 3, 6, 7, 10, 8, 11, 9, 12})},
      {"three channels, 32 to 16, alternate them again", 3,
       frames({1, 4, 2, 5, 3, 6, 7, 10, 8, 11, 9, 12}), 32, 16,
       frames({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})},
      {"a group whose later channels lie past the end is copied with zero frames", 3,
       frames({1, 2, 3, 4}), 16, 32, frames({1, 4, 2, 0, 3, 0})},
      {"four channels: a byte past the last channel's frame starts a group", 4,
       frames({1, 2, 3, 4, 5, 6, 7, 8, 9}), 32, 16, frames({1, 3, 5, 7, 2, 4, 6, 8, 9, 0, 0, 0})},
      {"a short last block group leaves zero gaps in every block but the last channel's", 3,
       frames({1, 2, 3, 4, 5, 6}), 16, 64, frames({1, 4, 0, 0, 2, 5, 0, 0, 3, 6})},
  };
  for (const channelcase& c : cases) {
    for (const bool positionable : {true, false}) {
      EXPECT_EQ(convert(c.input, c.inblocksize, c.outblocksize, c.channels, positionable),
                c.expected)
          << c.name << (positionable ? "" : " (written in order)");
    }
  }
}

// Size pairs that pick each way through the engine for some channel count:
// blocks of one frame, equal sizes, sizes that share no factor with the
// buffers, and input block groups and output block groups both below and
// above the engine's buffers (128 KiB for four channels, 64 KiB for eight).
const std::pair<u64, u64> channelsizepairs[] = {
    {16, 16},    {16, 32},    {32, 16},     {48, 48},     {48, 80},
    {80, 48},    {16, 16384}, {16384, 16},  {2048, 4096}, {16 * 1021, 16 * 1019},
    {65552, 16}, {16, 65552}, {163840, 48}, {48, 163840}, {262160, 131072},
};

// Input lengths: `groups` whole block groups, alone and with a partial
// frame after them; one whole block group and an end inside every
// channel's block, in mid-frame and at a frame's end; a partial first block.
std::vector<u64> endings(layout in, u64 groups) {
  const u64 whole = groups * in.groupsize();
  std::vector<u64> lengths = {whole, whole + 5};
  for (int c = 0; c < in.channels; ++c) {
    const u64 block = in.groupsize() + static_cast<u64>(c) * in.blocksize;
    lengths.push_back(block + in.blocksize - 8);
    if (in.blocksize > framesize) lengths.push_back(block + framesize);
  }
  lengths.push_back(std::min<u64>(in.blocksize / 2 + 3, 1000));
  return lengths;
}

TEST(ReinterleaveChannels, MatchesTheGroupByGroupModel) {
  std::mt19937_64 random(7);
  for (const int channels : {1, 3, 4, 6, 8}) {
    for (const auto& [inblocksize, outblocksize] : channelsizepairs) {
      const layout in{inblocksize, channels};
      const layout out{outblocksize, channels};
      // More than the input windows hold where the blocks are small.
      const u64 groups = std::max<u64>(2, (3 << 18) / in.groupsize());
      const bytes data = randombytes(random, (groups + 1) * in.groupsize());
      for (const u64 length : endings(in, groups)) {
        const bytes input(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
        const bytes expected = model::reinterleave(input, inblocksize, outblocksize, channels);
        for (const bool positionable : {true, false}) {
          memorysource source(input);
          memorysink sink(positionable);
          ASSERT_EQ(reinterleave(source, sink, inblocksize, outblocksize, channels),
                    passresult::done);
          const std::string what =
              std::to_string(channels) + " channels, " + std::to_string(length) + " bytes, " +
              std::to_string(inblocksize) + " to " + std::to_string(outblocksize) +
              (positionable ? "" : ", written in order");
          ASSERT_EQ(sink.contents, expected) << what;
          EXPECT_EQ(sink.contents.size(), outputlength(framegroupcount(length, in), out)) << what;
          EXPECT_FALSE(sink.writtentwice) << what;
          EXPECT_FALSE(sink.outoforder) << what;
          if (length % in.groupsize() == 0 && positionable) {
            // Whole block groups: each input byte read once, and every
            // output byte written but the zero gaps of the last block group.
            EXPECT_EQ(source.bytesread, length) << what;
            const u64 k = out.framesperblock();
            const u64 gap = (k - framegroupcount(length, in) % k) % k * framesize;
            EXPECT_EQ(sink.byteswritten + gap * static_cast<u64>(channels - 1),
                      sink.contents.size())
                << what;
          }
        }
      }
    }
  }
}

// weftor's own pass and the pass for any count, given two channels, must not
// differ in a byte or a write.
TEST(ReinterleaveChannels, TwoChannelsAreThePairPass) {
  std::mt19937_64 random(20270101);
  const u64 sizes[] = {16, 32, 48, 64, 160, 4096, 16384, 65536, 262144, 262160, 1048576};
  for (int round = 0; round < 300; ++round) {
    const u64 inblocksize = sizes[random() % std::size(sizes)];
    const u64 outblocksize = sizes[random() % std::size(sizes)];
    u64 length = random() % 3 == 0 ? random() % (4 * inblocksize + 64) : random() % 600000;
    if (round % 7 == 0) length = (random() % 4 + 1) * 2 * inblocksize;
    const bytes input = randombytes(random, length);
    const bool positionable = round % 2 == 0;
    memorysource pairsource(input);
    memorysink pairsink(positionable);
    memorysource groupsource(input);
    memorysink groupsink(positionable);
    ASSERT_EQ(reinterleave(pairsource, pairsink, inblocksize, outblocksize), passresult::done);
    ASSERT_EQ(reinterleave(groupsource, groupsink, inblocksize, outblocksize, 2), passresult::done);
    const std::string what = std::to_string(length) + " bytes, " + std::to_string(inblocksize) +
                             " to " + std::to_string(outblocksize) +
                             (positionable ? "" : ", written in order");
    ASSERT_EQ(groupsink.contents, pairsink.contents) << what;
    EXPECT_EQ(groupsink.writes, pairsink.writes) << what;
    EXPECT_EQ(groupsource.bytesread, pairsource.bytesread) << what;
    // The model of any count agrees with the model of pairs, as a check
    // that the models, too, mean the same thing.
    if (round % 10 == 0) {
      EXPECT_EQ(model::reinterleave(input, inblocksize, outblocksize, 2),
                model::reinterleave(input, inblocksize, outblocksize))
          << what;
    }
  }
}

TEST(ReinterleaveChannels, StopsAtTheFirstFailure) {
  std::mt19937_64 random(8);
  for (const int channels : {1, 3, 8}) {
    for (const auto& [inblocksize, outblocksize] : channelsizepairs) {
      const layout in{inblocksize, channels};
      const u64 groups = std::max<u64>(1, ((1 << 20) + in.groupsize() - 1) / in.groupsize());
      const bytes input = randombytes(random, groups * in.groupsize());
      const std::string what = std::to_string(channels) + " channels, " +
                               std::to_string(inblocksize) + " to " + std::to_string(outblocksize);
      for (const u64 failat : {u64{0}, u64{input.size() / 2 + 5}, u64{input.size() - 1}}) {
        memorysource source(input);
        source.failat(failat);
        memorysink sink(true);
        EXPECT_EQ(reinterleave(source, sink, inblocksize, outblocksize, channels),
                  passresult::readfailed)
            << what << ", failing a read at " << failat;
      }
      for (const bool positionable : {true, false}) {
        for (const u64 failafter : {u64{0}, u64{1}, u64{input.size() / 2}, u64{input.size() - 1}}) {
          memorysource source(input);
          memorysink sink(positionable);
          sink.failafter(failafter);
          EXPECT_EQ(reinterleave(source, sink, inblocksize, outblocksize, channels),
                    passresult::writefailed)
              << what << ", failing after " << failafter << " bytes";
          EXPECT_FALSE(sink.writeafterfailure) << what;
        }
      }
    }
  }
  for (const std::optional<u64> claimed : {std::optional<u64>{}, std::optional<u64>{1 << 20}}) {
    memorysource source(frames({1, 2, 3, 4, 5, 6}));
    source.claimlength(claimed);  // no length, or one past what it holds
    memorysink sink(true);
    EXPECT_EQ(reinterleave(source, sink, 16, 16384, 3), passresult::readfailed);
    if (!claimed) {
      EXPECT_EQ(sink.byteswritten, 0u);
    }
  }
}

}  // namespace
}  // namespace weftor
