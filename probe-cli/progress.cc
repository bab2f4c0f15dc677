#include "probe-cli/progress.h"

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "probe-cli/arguments.h"

namespace weftor::probe {
namespace {

std::string words(progress::unit u, std::uint64_t done, std::uint64_t total) {
  std::string line = std::string(programname) + ": ";
  if (u == progress::unit::files) {
    return line + "probed " + std::to_string(done) + " of " + std::to_string(total) + " files";
  }
  // In floating point: a count of bytes times 100 may not fit 64 bits.
  const double share = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  const auto percent = static_cast<unsigned>(share * 100);
  const char* what = u == progress::unit::wavbytes ? "writing the WAV file, " : "converting, ";
  return line + what + std::to_string(percent < 100 ? percent : 100) + "%";
}

}  // namespace

progress::progress(bool wanted, unit u, std::uint64_t total)
    : shown_(wanted && isterminal(standardstream::error)),
      stdoutterminal_(shown_ && isterminal(standardstream::output)),
      unit_(u),
      total_(total) {
  if (shown_) draw();
}

progress::~progress() { finish(); }

void progress::advance(std::uint64_t done) {
  std::lock_guard<std::mutex> lock(mutex_);
  done_ = done;
  drawifdue();
}

void progress::finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  erase();
  shown_ = false;
}

void progress::drawifdue() {
  if (!shown_ || std::chrono::steady_clock::now() - drawnat_ < progressperiod) return;
  if (drawnwidth_ != 0 && done_ == drawndone_) return;  // it already says so
  draw();
}

void progress::draw() {
  const std::string line = words(unit_, done_, total_);
  // Spaces over what a longer line left behind; one write, so that the
  // terminal shows no half line.
  std::string out(1, '\r');
  out += line;
  if (line.size() < drawnwidth_) out.append(drawnwidth_ - line.size(), ' ');
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
  drawnwidth_ = line.size();
  drawndone_ = done_;
  drawnat_ = std::chrono::steady_clock::now();
}

void progress::erase() {
  if (drawnwidth_ == 0) return;
  // Built from the left: g++ 12 at -O3 warns (-Wrestrict, wrongly) about
  // "literal" + std::string&&.
  std::string out(1, '\r');
  out.append(drawnwidth_, ' ');
  out += '\r';
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
  drawnwidth_ = 0;
}

}  // namespace weftor::probe
