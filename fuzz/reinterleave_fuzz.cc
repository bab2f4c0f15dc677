// libFuzzer target: the size-word syntax, and the pass driven in memory on
// random inputs, block sizes and failures, compared with the plain
// frame-by-frame model byte for byte.
//
// Input layout. Byte 0 picks what is driven:
//   0     parsesize on the rest of the input, up to its first NUL byte;
//   1, 2  the pass on the rest of the input after a 6-byte header, with block
//         sizes up to 64 KiB;
//   3     the pass on a generated input of up to 1.5 MiB (length in 3 more
//         header bytes) with block sizes up to 1 MiB, so that the large-block
//         paths and several input windows are reached too.
// Header: inblocksize and outblocksize in frames (2 bytes each, little
// endian), flags (bit 0: the sink is positionable; bits 1-2: 1 fails a read,
// 2 fails a write), and the number of the call that fails.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "frontend/numbers.h"
#include "reinterleave/layout.h"
#include "reinterleave/reinterleave.h"
#include "tests/model.h"

namespace {

using u64 = std::uint64_t;
using bytes = std::vector<std::byte>;

void require(bool condition) {
  if (!condition) std::abort();
}

// The number syntax once more, in wide arithmetic reduced modulo 2^32.
std::int32_t referencesize(const std::string& word) {
  std::size_t i = 0;
  while (i < word.size() && (word[i] == ' ' || (word[i] >= '\t' && word[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
  constexpr u64 modulus = u64{1} << 32;
  u64 value = 0;
  for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
    value = (value * 10 + static_cast<u64>(word[i] - '0')) % modulus;
  }
  if (negative) value = (modulus - value) % modulus;
  return static_cast<std::int32_t>(static_cast<std::int64_t>(value) -
                                   (value >= modulus / 2 ? static_cast<std::int64_t>(modulus) : 0));
}

// Input in memory; can fail its n-th read. Any read outside the input, or
// after a failed one, breaks the source's contract with the pass.
class memorysource final : public weftor::source {
 public:
  memorysource(const bytes& data, unsigned failat) : data_(data), failat_(failat) {}
  std::optional<u64> length() override { return data_.size(); }
  bool read(u64 offset, std::byte* buffer, std::size_t size) override {
    require(!failed && size > 0 && offset <= data_.size() && size <= data_.size() - offset);
    if (++calls_ == failat_) {
      failed = true;
      return false;
    }
    std::memcpy(buffer, data_.data() + offset, size);
    return true;
  }
  bool failed = false;

 private:
  const bytes& data_;
  unsigned failat_;
  unsigned calls_ = 0;
};

// Output in memory; can fail its n-th write. Checks that no byte is written
// twice, nothing lands past `limit`, and a sink that takes bytes only in
// order gets them in order.
class memorysink final : public weftor::sink {
 public:
  memorysink(bool positionable, u64 limit, unsigned failat)
      : positionable_(positionable), limit_(limit), failat_(failat) {}
  bool positionable() override { return positionable_; }
  bool write(u64 offset, const std::byte* data, std::size_t size) override {
    require(!failed && size > 0 && offset <= limit_ && size <= limit_ - offset);
    require(positionable_ || offset == contents.size());
    require(writes_.count(offset) == 0);
    if (++calls_ == failat_) {
      failed = true;
      return false;
    }
    writes_.emplace(offset, offset + size);
    if (contents.size() < offset + size) contents.resize(offset + size);
    std::memcpy(contents.data() + offset, data, size);
    return true;
  }
  bytes contents;
  bool failed = false;

 private:
  bool positionable_;
  u64 limit_;
  unsigned failat_;
  unsigned calls_ = 0;
  std::map<u64, u64> writes_;  // start -> end of every write

 public:
  bool overlapping() const {
    u64 end = 0;
    for (const auto& [first, last] : writes_) {
      if (first < end) return true;
      end = last;
    }
    return false;
  }
};

u64 little(const std::uint8_t* p, int count) {
  u64 value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

void drivepass(const std::uint8_t* data, std::size_t size, bool large) {
  const std::size_t header = large ? 9 : 6;
  if (size < header) return;
  const u64 framelimit = large ? 65536 : 4096;
  const u64 inblocksize = (little(data, 2) % framelimit + 1) * weftor::framesize;
  const u64 outblocksize = (little(data + 2, 2) % framelimit + 1) * weftor::framesize;
  const bool positionable = (data[4] & 1) != 0;
  const unsigned failwhat = data[4] >> 1 & 3;
  const unsigned failat = data[5];
  const std::uint8_t* body = data + header;
  const std::size_t bodysize = size - header;

  bytes input;
  if (large) {
    // Every frame distinct (its index in its first bytes) so that a frame
    // in the wrong place shows; the fuzzer's bytes vary the rest.
    input.resize(little(data + 6, 3) % (3 * 512 * 1024 + 1));
    std::uint8_t frame[weftor::framesize] = {};
    for (std::size_t i = 0; i < sizeof frame; ++i) frame[i] = bodysize > 0 ? body[i % bodysize] : 0;
    for (u64 at = 0; at < input.size(); at += weftor::framesize) {
      const auto n = static_cast<std::uint32_t>(at / weftor::framesize);
      std::memcpy(frame, &n, sizeof n);
      std::memcpy(input.data() + at, frame, std::min<u64>(weftor::framesize, input.size() - at));
    }
  } else {
    input.assign(reinterpret_cast<const std::byte*>(body),
                 reinterpret_cast<const std::byte*>(body) + bodysize);
  }

  const bytes expected = weftor::model::reinterleave(input, inblocksize, outblocksize);
  const weftor::layout in{inblocksize};
  const weftor::layout out{outblocksize};
  require(expected.size() == weftor::outputlength(weftor::framepaircount(input.size(), in), out));

  memorysource source(input, failwhat == 1 ? failat : 0);
  memorysink sink(positionable, expected.size(), failwhat == 2 ? failat : 0);
  const weftor::passresult result = weftor::reinterleave(source, sink, inblocksize, outblocksize);
  if (source.failed) {
    require(result == weftor::passresult::readfailed);
    return;
  }
  if (sink.failed) {
    require(result == weftor::passresult::writefailed);
    return;
  }
  require(result == weftor::passresult::done);
  require(!sink.overlapping());
  // Bytes that no write covered are holes, which read as zero.
  require(sink.contents.size() == expected.size());
  // memcmp, not ==: a byte-wise comparison would cost the fuzzer a hook per byte.
  require(expected.empty() ||
          std::memcmp(sink.contents.data(), expected.data(), expected.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  switch (data[0] % 4) {
    case 0: {
      const std::string word(reinterpret_cast<const char*>(data + 1), size - 1);
      const std::string untilnul = word.substr(0, word.find('\0'));
      require(weftor::parsesize(untilnul.c_str()) == referencesize(untilnul));
      break;
    }
    case 3:
      drivepass(data + 1, size - 1, true);
      break;
    default:
      drivepass(data + 1, size - 1, false);
      break;
  }
  return 0;
}
