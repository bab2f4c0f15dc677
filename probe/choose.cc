#include "probe/choose.h"

#include <algorithm>
#include <cstdint>

namespace weftor::probe {
namespace {

using iterator = std::vector<ranked>::iterator;

// Moves `it` to the front, keeping the order of the rest.
void tofront(std::vector<ranked>& rows, iterator it) {
  if (it != rows.end()) std::rotate(rows.begin(), it, it + 1);
}

// A multiple of the interleave also has block starts at true ones, and
// with few of them it can come out ahead by chance. The true one gains
// most at its block starts: its multiples take their history from
// further back.
iterator gainingdivisor(std::vector<ranked>& rows, const verdictknobs& v) {
  const ranked winner = rows.front();
  auto choice = rows.end();
  for (std::uint64_t j = 2; j <= winner.k; ++j) {
    if (winner.k % j != 0) continue;
    const std::uint64_t d = winner.k / j;
    const auto it =
        std::find_if(rows.begin(), rows.end(), [d](const ranked& r) { return r.k == d; });
    if (it == rows.end() || it->mean <= v.gainz * it->se) continue;
    if (choice == rows.end() || it->mean > choice->mean) choice = it;
  }
  return choice;
}

// The candidate that gains most alone, or none. Stereo with few block
// pairs ranks its interleave low, with its few block starts, and that is
// the guess then.
iterator bestgaining(std::vector<ranked>& rows, const verdictknobs& v) {
  auto gaining = rows.end();
  for (auto it = rows.begin(); it != rows.end(); ++it) {
    if (gainsalone(*it, v) && (gaining == rows.end() || it->t > gaining->t)) gaining = it;
  }
  return gaining;
}

}  // namespace

bool nostructure(const ranked& r, const verdictknobs& v) {
  return !r.same && r.mean < v.onechannelmean && r.similarity < v.onechannellikeness;
}

bool gainsalone(const ranked& r, const verdictknobs& v) {
  return r.count >= v.certaincount && r.t >= v.certaint;
}

void choose(ranking& r, const verdictknobs& v) {
  std::vector<ranked>& rows = r.rows;
  if (rows.empty()) return;
  tofront(rows, gainingdivisor(rows, v));
  // Identical channels pin the interleave: the second channel's blocks
  // start with the first one's frames.
  tofront(rows, std::find_if(rows.begin(), rows.end(), [](const ranked& x) { return x.same; }));
  if (nostructure(rows.front(), v)) tofront(rows, bestgaining(rows, v));
  if (rows.size() > 1) rows[0].score = std::max(rows[0].score, rows[1].score);
}

}  // namespace weftor::probe
