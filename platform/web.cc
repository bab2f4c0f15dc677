#include "platform/web.h"

#include <cstring>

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

}  // namespace

webinput::webinput(u64 ahead)
    : ahead_(ahead), memory_(new std::byte[static_cast<std::size_t>(2 * ahead)]) {
  for (int i = 0; i < 2; ++i) windows_[i].data = memory_.get() + static_cast<u64>(i) * ahead_;
}

std::optional<u64> webinput::length() {
  const double got = weftorjs_inputlength();
  if (!(got >= 0)) return std::nullopt;
  length_ = static_cast<u64>(got);
  return length_;
}

bool webinput::read(u64 offset, std::byte* buffer, std::size_t size) {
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

webinput::window* webinput::find(u64 offset, std::size_t size) {
  for (window& w : windows_) {
    if (w.start <= offset && offset + size <= w.end) return &w;
  }
  return nullptr;
}

// The window to load for a read at `offset`: the one that the read
// continues, so that a sequential reader keeps to one window (and its
// memory), else the one used less recently.
webinput::window* webinput::next(u64 offset) {
  for (window& w : windows_) {
    if (w.end > w.start && w.start <= offset && offset <= w.end) return &w;
  }
  return &windows_[used_ == &windows_[0] ? 1 : 0];
}

weboutput::weboutput() : memory_(new std::byte[2 * webwritebehind]) {
  for (int i = 0; i < 2; ++i) {
    pending_[i].data = memory_.get() + static_cast<u64>(i) * webwritebehind;
  }
}

bool weboutput::write(u64 offset, const std::byte* data, std::size_t size) {
  run* continued = nullptr;
  for (run& r : pending_) {
    if (r.size > 0 && r.start + r.size == offset) continued = &r;
  }
  if (continued != nullptr && continued->size + size <= webwritebehind) {
    std::memcpy(continued->data + continued->size, data, size);
    continued->size += size;
    used_ = continued;
    return true;
  }
  // A full run starts anew in its own buffer; otherwise the one used less
  // recently is written out and takes the new run.
  run& r = continued != nullptr ? *continued : pending_[used_ == &pending_[0] ? 1 : 0];
  if (!flush(r)) return false;
  if (size >= webwritebehind) return weftorjs_write(js(offset), data, js(size)) != 0;
  std::memcpy(r.data, data, size);
  r.start = offset;
  r.size = size;
  used_ = &r;
  return true;
}

bool weboutput::flush() { return flush(pending_[0]) && flush(pending_[1]); }

bool weboutput::flush(run& r) {
  const u64 size = r.size;
  r.size = 0;
  return size == 0 || weftorjs_write(js(r.start), r.data, js(size)) != 0;
}

}  // namespace weftor
