// The reinterleave pass: moves the frames of two channels, or of up to
// maxchannels, from one block-interleaved layout to another (see layout.h
// for the layout itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace weftor {

// One SPU ADPCM frame. Frames are moved whole and never looked into.
inline constexpr std::uint64_t framesize = 16;

// The most channels that a block-interleaved file holds here (7.1 sound).
// weftor itself moves two; the probe, the decode and --convert up to this.
inline constexpr int maxchannels = 8;

// Random-access bytes for the pass to read, of a length fixed for the pass.
class source {
 public:
  virtual ~source() = default;

  // Length in bytes, taken once when the pass starts; nothing when it cannot
  // be had, which the pass reports as a read failure.
  virtual std::optional<std::uint64_t> length() = 0;

  // Reads exactly `size` bytes at `offset` into `buffer`; the pass only asks
  // for bytes below length(). Returns false on a read error or when the data
  // is no longer there (the input shrank).
  virtual bool read(std::uint64_t offset, std::byte* buffer, std::size_t size) = 0;
};

// The bytes of `input` from `offset` on, as a source of their own: data
// that starts past a prefix, for the pass, the decode and the analysis.
// Empty when `offset` is at or past `length`, the whole input's.
class shiftedsource final : public source {
 public:
  shiftedsource(source& input, std::uint64_t length, std::uint64_t offset)
      : input_(input), length_(length > offset ? length - offset : 0), offset_(offset) {}

  std::optional<std::uint64_t> length() override { return length_; }
  bool read(std::uint64_t offset, std::byte* buffer, std::size_t size) override {
    return input_.read(offset_ + offset, buffer, size);
  }

 private:
  source& input_;
  std::uint64_t length_;
  std::uint64_t offset_;
};

// Where the pass writes. The pass writes every byte of the output at most
// once and never past its final length.
class sink {
 public:
  virtual ~sink() = default;

  // True when writes may land at any offset, bytes that no write covers
  // reading as zero (a regular file, with holes). False when every write must
  // continue exactly where the previous one ended (a pipe, a device); the pass
  // then writes the zero bytes of gaps itself.
  virtual bool positionable() = 0;

  // Writes all `size` bytes at `offset`. Returns false on any failure.
  virtual bool write(std::uint64_t offset, const std::byte* data, std::size_t size) = 0;
};

enum class passresult { done, readfailed, writefailed };

// Copies frame pairs from `input`, interleaved in blocks of `inblocksize`
// bytes, to `output`, interleaved in blocks of `outblocksize` bytes. Both
// sizes are positive multiples of framesize.
//
// The number of frame pairs follows the end-probe rule (framepaircount in
// layout.h). Bytes of a frame that lie past the end of the input are copied
// as zero. After N pairs the output is exactly as long as the end of the
// second channel's frame N - 1; bytes that no frame fills are zero.
//
// Memory stays fixed (about 1 MiB) whatever the sizes; on a positionable
// sink and an input that is a whole number of block pairs every input byte
// is read once and every output byte that a frame fills is written once.
// Stops at the first failure of `input` or `output` and says which; an input
// without a length is a read failure before anything is written.
passresult reinterleave(source& input, sink& output, std::uint64_t inblocksize,
                        std::uint64_t outblocksize);

// The same for `channels` channels, from 1 to maxchannels: block i of
// channel c lies at byte (i channels + c) times the block size (layout.h),
// on both sides. Frame group n is frame n of every channel; the number of
// groups follows the same end-probe rule on the last channel's frames
// (framegroupcount), the output ends at the end of the last channel's last
// frame, and the rest of the last block of every other channel is zero. With
// two channels this is the pass above, byte for byte and write for write.
//
// One channel has the same layout at every block size, its frames in order:
// the output is the input's bytes as they are, completed with zero bytes to
// a whole frame, whatever the two sizes.
//
// The same fixed memory and single reads and writes as above, for block
// groups in place of block pairs.
passresult reinterleave(source& input, sink& output, std::uint64_t inblocksize,
                        std::uint64_t outblocksize, int channels);

}  // namespace weftor
