#include "probe/flags.h"

#include <algorithm>

namespace weftor::probe {
namespace {

// Start, end and loop flags are a few a sound; a file with more flagged
// frames than this is no sound's marks, and the list stays small.
constexpr std::size_t mostmarks = 4096;
// The distances tried, from the first flagged frame to the later ones of
// its flags: its twin is the first of them, or one of the first few where
// a channel holds loop points of its own.
constexpr std::size_t mosttries = 16;

}  // namespace

void flagmarks::read(std::uint64_t first, std::uint64_t count) {
  ranges.emplace_back(first, first + count);
}

void flagmarks::add(std::uint64_t at, std::uint8_t flags) {
  flags &= 7;
  if (flags == 0 || crowded) return;
  if (marks.size() >= 2 * mostmarks) {
    // Overlapping windows add frames twice: count each frame once.
    std::sort(marks.begin(), marks.end());
    marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
    if (marks.size() > mostmarks) {
      crowded = true;
      marks.clear();
      return;
    }
  }
  marks.emplace_back(at, flags);
}

bool flagmarks::seen(std::uint64_t at) const {
  return std::any_of(ranges.begin(), ranges.end(),
                     [at](const auto& r) { return at >= r.first && at < r.second; });
}

std::uint64_t flagmarks::interleave(std::uint64_t most) {
  std::sort(marks.begin(), marks.end());
  marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
  if (crowded || marks.size() < 2 || marks.size() > mostmarks) return 0;
  // Flags of frame `at` if it is flagged, else 0.
  const auto flagsat = [this](std::uint64_t at) -> std::uint8_t {
    const auto it =
        std::lower_bound(marks.begin(), marks.end(), std::make_pair(at, std::uint8_t{0}));
    return it != marks.end() && it->first == at ? it->second : 0;
  };
  const auto pairs = [&](std::uint64_t k) {
    std::size_t twins = 0;
    for (const auto& [at, flags] : marks) {
      const bool first = (at / k) % 2 == 0;
      const std::uint64_t twin = first ? at + k : at - k;
      if (!seen(twin)) continue;
      if (flagsat(twin) != flags) return false;
      twins += first ? 1 : 0;
    }
    return twins > 0;
  };
  const auto& [start, flags] = marks.front();
  std::size_t tries = 0;
  for (auto it = marks.begin() + 1; it != marks.end() && tries < mosttries; ++it) {
    if (it->second != flags) continue;
    const std::uint64_t k = it->first - start;
    if (k > most) break;
    ++tries;
    if (pairs(k)) return k;
  }
  return 0;
}

}  // namespace weftor::probe
