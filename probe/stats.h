// The robust statistics that the ranking and the verdict take of all the
// candidates at once: a median, and a spread that no few outliers move.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace weftor::probe {

// The median absolute deviation of a normal sample times this is its
// standard deviation.
inline constexpr double madtosd = 1.4826;

// The median of `v` (not empty; the upper middle one of an even count).
// Reorders `v`.
inline float median(std::vector<float>& v) {
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

// The median absolute deviation of `v` (not empty) from `centre`, as
// median() takes it. Replaces the values by their deviations.
inline float deviation(std::vector<float>& v, float centre) {
  for (float& x : v) x = std::abs(x - centre);
  return median(v);
}

}  // namespace weftor::probe
