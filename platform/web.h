// The web page's platform layer: the input and the output of the engine and
// the probe in WebAssembly, run in a Web Worker. The worker's script
// (web/worker.js) holds the file the user chose and the output it writes to;
// these classes reach them through the imports of web/platform.js. Offsets
// and lengths cross the JavaScript boundary as doubles, exact up to 2^53, so
// that files past 4 GiB keep their positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "reinterleave/reinterleave.h"

namespace weftor {

// The browser reads a file much faster in large slices than in the engine's
// 256 KiB windows, so the input is read ahead in windows of this size. Two of
// them, since with large blocks the engine reads each channel's block in turn.
// FileReaderSync took 3.3 s per GiB in 8 MiB slices here, 2.7 s in 16 MiB
// and 2.2 s in 32 MiB; but each slice is garbage that the browser frees a
// few slices late, and with 32 MiB the browser grew by up to 265 MiB while
// converting 1 GiB, with 16 MiB by under 170 MiB.
inline constexpr std::uint64_t webreadahead = std::uint64_t{16} << 20;

// Writes are gathered to this size for the same reason; two, for the two
// lanes of a large output block.
inline constexpr std::uint64_t webwritebehind = std::uint64_t{4} << 20;

// The file the user chose.
class webinput final : public source {
 public:
  // `ahead`: bytes read ahead per window. The probe reads a few MiB in
  // small pieces all over the input, for which a small one is best.
  explicit webinput(std::uint64_t ahead = webreadahead);

  std::optional<std::uint64_t> length() override;
  bool read(std::uint64_t offset, std::byte* buffer, std::size_t size) override;

 private:
  struct window {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::byte* data = nullptr;
  };

  window* find(std::uint64_t offset, std::size_t size);
  window* next(std::uint64_t offset);

  std::uint64_t ahead_;
  std::unique_ptr<std::byte[]> memory_;
  window windows_[2];
  window* used_ = nullptr;
  std::uint64_t length_ = 0;
};

// Positioned writes into the worker's output (the private file system, or
// memory), which reads as zero where nothing was written.
class weboutput final : public sink {
 public:
  weboutput();

  bool positionable() override { return true; }
  bool write(std::uint64_t offset, const std::byte* data, std::size_t size) override;

  // Writes out what is gathered; false when any write failed. The output is
  // complete only after this.
  bool flush();

 private:
  struct run {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    std::byte* data = nullptr;
  };

  static bool flush(run& r);

  std::unique_ptr<std::byte[]> memory_;
  run pending_[2];
  run* used_ = nullptr;
};

}  // namespace weftor
