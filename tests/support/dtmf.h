// SPDX-License-Identifier: MIT
// An independent touch-tone detector for the tests: Goertzel filters at the
// eight-way DTMF frequencies, the strongest of each group winning only when
// it clearly dominates its group.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace dialwav::testing {

inline constexpr double kLowHz[4] = {697, 770, 852, 941};
inline constexpr double kHighHz[4] = {1209, 1336, 1477, 1633};
inline constexpr char kKeys[4][4] = {
    {'1', '2', '3', 'A'}, {'4', '5', '6', 'B'}, {'7', '8', '9', 'C'}, {'*', '0', '#', 'D'}};

// Power of the signal at one frequency.
inline double GoertzelPower(const double* x, std::size_t n, double hz, double rate) {
  const double coeff = 2.0 * std::cos(2.0 * 3.14159265358979323846 * hz / rate);
  double s1 = 0, s2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double s0 = x[i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// The key sounding in the block, ' ' for silence, '?' for anything else.
inline char DetectKey(const double* x, std::size_t n, double rate) {
  double energy = 0;
  for (std::size_t i = 0; i < n; ++i) energy += x[i] * x[i];
  if (energy / static_cast<double>(n) < 100.0 * 100.0) return ' ';
  auto strongest = [&](const double(&hz)[4], int& best) {
    double p[4], top = -1, second = -1;
    for (int i = 0; i < 4; ++i) {
      p[i] = GoertzelPower(x, n, hz[i], rate);
      if (p[i] > top) {
        second = top;
        top = p[i];
        best = i;
      } else if (p[i] > second) {
        second = p[i];
      }
    }
    return top > 20.0 * second;
  };
  int row = 0, column = 0;
  if (!strongest(kLowHz, row) || !strongest(kHighHz, column)) return '?';
  return kKeys[row][column];
}

// The keys of a whole signal, cut into 20 ms windows; a key counts once per
// stretch of windows that carry it. Windows that straddle the start or end of
// a tone are unclear and are passed over.
inline std::string DecodeDtmf(const std::vector<double>& signal, double rate) {
  const std::size_t window = static_cast<std::size_t>(rate / 50);
  std::string keys;
  char previous = ' ';
  for (std::size_t at = 0; at + window <= signal.size(); at += window) {
    const char key = DetectKey(signal.data() + at, window, rate);
    if (key == '?') continue;
    if (key != previous && key != ' ') keys += key;
    previous = key;
  }
  return keys;
}

}  // namespace dialwav::testing
