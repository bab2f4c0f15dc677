// The progress line of a long run: one line on standard error, rewritten in
// place with a carriage return and cleared at the end, only when standard
// error is a terminal. Standard output never sees it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>

namespace weftor::probe {

// A run of more than this many files shows how many are done.
inline constexpr std::size_t progressfiles = 1;

// A WAV file (or a conversion) of at least this many bytes shows how much
// is written: about a minute and a half of 44.1 kHz stereo.
inline constexpr std::uint64_t progresswavbytes = std::uint64_t{16} << 20;

// The line is redrawn at most this often, so that it costs nothing.
inline constexpr std::chrono::milliseconds progressperiod{100};

class progress {
 public:
  // What the line counts.
  enum class unit { files, wavbytes, convertedbytes };

  // Shown when `wanted` and standard error is a terminal; then drawn at once
  // (at 0 of `total`). Otherwise every call does nothing.
  progress(bool wanted, unit u, std::uint64_t total);
  progress(const progress&) = delete;
  progress& operator=(const progress&) = delete;
  ~progress();

  // `done` of the total are done; the line is redrawn if the last drawing
  // is a period old. Any thread may call it.
  void advance(std::uint64_t done);

  // Runs `write`, which prints to standard error when `tostderr` and else to
  // standard output, with the line out of its way: cleared first when it
  // shares a terminal with what `write` prints, redrawn within a period.
  template <typename F>
  void aside(bool tostderr, F&& write) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (tostderr || stdoutterminal_) erase();
    std::forward<F>(write)();
    drawifdue();
  }

  // Clears the line for good; the destructor does the same.
  void finish();

 private:
  void drawifdue();
  void draw();
  void erase();

  std::mutex mutex_;
  bool shown_ = false;
  bool stdoutterminal_ = false;
  unit unit_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  std::size_t drawnwidth_ = 0;  // 0 when nothing is on the line
  std::uint64_t drawndone_ = 0;
  std::chrono::steady_clock::time_point drawnat_{};
};

}  // namespace weftor::probe
