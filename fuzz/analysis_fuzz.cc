// libFuzzer target: the interleave analysis on arbitrary bytes, through a
// source that checks every read, can fail one (which the finding must then
// report, with no read after it), and can claim a length
// larger than the bytes it holds (the rest reads as the bytes over again),
// so that the sampled paths for large inputs are reached with small windows.
//
// Input layout: byte 0 flags (bit 0: fail read number byte 1; bit 1: the
// length is the data's times 2 to the power byte 2 % 20), byte 3 the window
// in KiB (1 to 64; the largest interleave 4 windows, so that the long
// candidates are reached too; settings otherwise the defaults), byte 4 the
// number of candidates asked for; the data follows.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "probe/analysis.h"
#include "probe/settings.h"

namespace {

using u64 = std::uint64_t;

void require(bool condition) {
  if (!condition) std::abort();
}

class fuzzsource final : public weftor::source {
 public:
  fuzzsource(const std::uint8_t* data, std::size_t size, u64 length, int failat)
      : data_(data), size_(size), length_(length), failat_(failat) {}
  std::optional<u64> length() override { return length_; }
  bool read(u64 offset, std::byte* buffer, std::size_t size) override {
    require(offset <= length_ && size <= length_ - offset);
    require(size <= (std::size_t{4} << 20));  // reads stay small
    require(!failed);                         // a failed read ends the analysis
    if (calls_++ == failat_) {
      failed = true;
      return false;
    }
    for (std::size_t i = 0; i < size; ++i) {
      buffer[i] = size_ == 0 ? std::byte{0} : static_cast<std::byte>(data_[(offset + i) % size_]);
    }
    total += size;
    return true;
  }
  u64 total = 0;
  bool failed = false;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  u64 length_;
  int failat_;
  int calls_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const int flags = data[0];
  const int failat = (flags & 1) != 0 ? data[1] : -1;
  const std::uint8_t* body = data + 5;
  const std::size_t bodysize = size - 5;
  const u64 length = (flags & 2) != 0 ? u64{bodysize} << (data[2] % 20) : bodysize;
  weftor::probe::settings s;
  s.sampling.window = (std::size_t{1} + data[3] % 64) << 10;
  s.sampling.longest = 4 * u64{s.sampling.window};
  const std::size_t top = data[4] % 8;
  fuzzsource input(body, bodysize, length, failat);
  const weftor::probe::finding f = weftor::probe::findinterleave(input, top, s);
  // Fixed work, whatever the length: a few windows, and for the long
  // candidates about twice the largest and their own pieces (under 4 MiB);
  // for the count of the channels its region (at most as many windows as
  // longregionwindows) twice, and the prefix's reach that the origins span.
  const u64 counted = 2 * s.channels.longregionwindows * u64{s.sampling.window} + (u64{64} << 10);
  require(input.total <=
          8 * u64{s.sampling.window} + 2 * s.sampling.longest + (u64{4} << 20) + counted);
  // A failed read is the whole answer, whichever read it was; and only a
  // failed read is.
  require(f.readfailed == input.failed);
  if (f.readfailed) {
    require(f.interleave == 0 && f.candidates.empty());
    return 0;
  }
  require(f.candidates.size() <= top);
  require((f.interleave == 0) == (f.sure == weftor::probe::confidence::none));
  require(f.interleave == 0 || f.why == weftor::probe::reason::none);
  require(f.interleave % 16 == 0 && f.interleave <= weftor::probe::maxinterleave);
  require(f.interleave <= length / 2);
  for (std::size_t j = 0; j < f.candidates.size(); ++j) {
    require(f.candidates[j].interleave % 16 == 0 && f.candidates[j].interleave > 0);
    require(f.candidates[j].interleave <= length / 2);
    require(j == 0 || f.candidates[j - 1].score >= f.candidates[j].score);
  }
  return 0;
}
