#include "frontend/platform_web.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "probe/analysis.h"
#include "reinterleave/layout.h"
#include "reinterleave/reinterleave.h"

// The worker's side of the input and the output (web/platform.js).
extern "C" {
// Length of the chosen file; negative when it cannot be had.
double weftorjs_inputlength();
// Reads exactly `size` bytes at `offset` into `buffer`; 0 on failure.
int weftorjs_read(double offset, std::byte* buffer, double size);
// Writes all `size` bytes at `offset`; 0 on failure or a short write.
int weftorjs_write(double offset, const std::byte* data, double size);
}

namespace weftor {
namespace {

using u64 = std::uint64_t;

double js(u64 n) { return static_cast<double>(n); }

// The browser reads a file much faster in large slices than in the engine's
// 256 KiB windows, so the input is read ahead in windows of this size. Two of
// them, since with large blocks the engine reads each channel's block in turn.
// FileReaderSync took 3.3 s per GiB in 8 MiB slices here, 2.7 s in 16 MiB
// and 2.2 s in 32 MiB; but each slice is garbage that the browser frees a
// few slices late, and with 32 MiB the browser grew by up to 265 MiB while
// converting 1 GiB, with 16 MiB by under 170 MiB.
constexpr u64 readahead = u64{16} << 20;

// Writes are gathered to this size for the same reason; two, for the two
// lanes of a large output block.
constexpr u64 writebehind = u64{4} << 20;

class webinput final : public source {
 public:
  // `ahead`: bytes read ahead per window. The probe reads a few MiB in
  // small pieces all over the input, for which a small one is best.
  explicit webinput(u64 ahead = readahead)
      : ahead_(ahead), memory_(new std::byte[static_cast<std::size_t>(2 * ahead)]) {
    for (int i = 0; i < 2; ++i) windows_[i].data = memory_.get() + static_cast<u64>(i) * ahead_;
  }

  std::optional<u64> length() override {
    const double got = weftorjs_inputlength();
    if (!(got >= 0)) return std::nullopt;
    length_ = static_cast<u64>(got);
    return length_;
  }

  bool read(u64 offset, std::byte* buffer, std::size_t size) override {
    if (size > ahead_) return weftorjs_read(js(offset), buffer, js(size)) != 0;
    window* w = find(offset, size);
    if (w == nullptr) {
      w = next(offset);
      const u64 end = offset + ahead_ < length_ ? offset + ahead_ : length_;
      if (end < offset + size) return false;  // past the end: the input shrank
      if (weftorjs_read(js(offset), w->data, js(end - offset)) == 0) {
        w->end = w->start;
        return false;
      }
      w->start = offset;
      w->end = end;
    }
    used_ = w;
    std::memcpy(buffer, w->data + (offset - w->start), size);
    return true;
  }

 private:
  struct window {
    u64 start = 0;
    u64 end = 0;
    std::byte* data = nullptr;
  };

  window* find(u64 offset, std::size_t size) {
    for (window& w : windows_) {
      if (w.start <= offset && offset + size <= w.end) return &w;
    }
    return nullptr;
  }

  // The window to load for a read at `offset`: the one that the read
  // continues, so that a sequential reader keeps to one window (and its
  // memory), else the one used less recently.
  window* next(u64 offset) {
    for (window& w : windows_) {
      if (w.end > w.start && w.start <= offset && offset <= w.end) return &w;
    }
    return &windows_[used_ == &windows_[0] ? 1 : 0];
  }

  u64 ahead_;
  std::unique_ptr<std::byte[]> memory_;
  window windows_[2];
  window* used_ = nullptr;
  u64 length_ = 0;
};

// Positioned writes into the worker's output (the private file system, or
// memory), which reads as zero where nothing was written.
class weboutput final : public sink {
 public:
  weboutput() : memory_(new std::byte[2 * writebehind]) {
    for (int i = 0; i < 2; ++i) {
      pending_[i].data = memory_.get() + static_cast<u64>(i) * writebehind;
    }
  }

  bool positionable() override { return true; }

  bool write(u64 offset, const std::byte* data, std::size_t size) override {
    run* continued = nullptr;
    for (run& r : pending_) {
      if (r.size > 0 && r.start + r.size == offset) continued = &r;
    }
    if (continued != nullptr && continued->size + size <= writebehind) {
      std::memcpy(continued->data + continued->size, data, size);
      continued->size += size;
      used_ = continued;
      return true;
    }
    // A full run starts anew in its own buffer; otherwise the one used less
    // recently is written out and takes the new run.
    run& r = continued != nullptr ? *continued : pending_[used_ == &pending_[0] ? 1 : 0];
    if (!flush(r)) return false;
    if (size >= writebehind) return weftorjs_write(js(offset), data, js(size)) != 0;
    std::memcpy(r.data, data, size);
    r.start = offset;
    r.size = size;
    used_ = &r;
    return true;
  }

  // Writes out what is gathered; false when any write failed.
  bool flush() { return flush(pending_[0]) && flush(pending_[1]); }

 private:
  struct run {
    u64 start = 0;
    u64 size = 0;
    std::byte* data = nullptr;
  };

  static bool flush(run& r) {
    const u64 size = r.size;
    r.size = 0;
    return size == 0 || weftorjs_write(js(r.start), r.data, js(size)) != 0;
  }

  std::unique_ptr<std::byte[]> memory_;
  run pending_[2];
  run* used_ = nullptr;
};

}  // namespace
}  // namespace weftor

extern "C" int weftor_convert(double inblocksize, double outblocksize) {
  weftor::webinput input;
  weftor::weboutput output;
  const weftor::passresult result = weftor::reinterleave(
      input, output, static_cast<weftor::u64>(inblocksize), static_cast<weftor::u64>(outblocksize));
  if (result == weftor::passresult::readfailed) return 1;
  if (result == weftor::passresult::writefailed || !output.flush()) return 2;
  return 0;
}

extern "C" double weftor_outputlength(double inputlength, double inblocksize, double outblocksize) {
  const weftor::layout in{static_cast<weftor::u64>(inblocksize)};
  const weftor::layout out{static_cast<weftor::u64>(outblocksize)};
  return weftor::js(
      weftor::outputlength(weftor::framepaircount(static_cast<weftor::u64>(inputlength), in), out));
}

extern "C" const char* weftor_probe() {
  static char json[256];
  weftor::webinput input(weftor::u64{64} << 10);
  const weftor::probe::finding f = weftor::probe::findinterleave(input, 0);
  std::snprintf(json, sizeof json,
                "{\"readfailed\":%s,\"interleave\":%llu,\"confidence\":\"%s\",\"reason\":\"%s\","
                "\"identical\":%s,\"spuadpcm\":%s}",
                f.readfailed ? "true" : "false", static_cast<unsigned long long>(f.interleave),
                weftor::probe::word(f.sure), weftor::probe::word(f.why),
                f.identical ? "true" : "false", f.spuadpcm ? "true" : "false");
  return json;
}
