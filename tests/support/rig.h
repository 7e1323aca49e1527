// SPDX-License-Identifier: MIT
// What the tests of the test-rig options share: the samples of a WAVE file
// found by walking its chunks, and the least-squares amplitude of sines of
// known frequency in a stretch of samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "dialwav/riff/g711.h"
#include "support/temp_dir.h"

namespace dialwav::testing {

struct WaveData {
  std::uint16_t tag = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  std::vector<std::uint8_t> data;  // the data chunk's bytes, without a pad byte
};

inline WaveData ParseWaveData(const std::vector<std::uint8_t>& b) {
  WaveData w;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::string id(b.begin() + static_cast<std::ptrdiff_t>(at),
                         b.begin() + static_cast<std::ptrdiff_t>(at + 4));
    const std::uint32_t size = U32At(b, at + 4);
    if (id == "fmt ") {
      w.tag = U16At(b, at + 8);
      w.channels = U16At(b, at + 10);
      w.rate = U32At(b, at + 12);
      w.bits = U16At(b, at + 22);
    } else if (id == "data") {
      const auto from = b.begin() + static_cast<std::ptrdiff_t>(at + 8);
      const std::size_t n = std::min<std::size_t>(size, b.size() - at - 8);
      w.data.assign(from, from + static_cast<std::ptrdiff_t>(n));
      break;
    }
    at += 8 + size + (size & 1);
  }
  return w;
}

// The samples as 16-bit linear values (8-bit ones shifted up, G.711 expanded).
inline std::vector<std::int16_t> Linear(const WaveData& w) {
  std::vector<std::int16_t> s;
  for (std::size_t i = 0; i < w.data.size();) {
    if (w.bits == 16) {
      s.push_back(static_cast<std::int16_t>(w.data[i] | w.data[i + 1] << 8));
      i += 2;
      continue;
    }
    const std::uint8_t code = w.data[i++];
    s.push_back(w.tag == 7   ? UlawToLinear(code)
                : w.tag == 6 ? AlawToLinear(code)
                             : static_cast<std::int16_t>((code - 128) * 256));
  }
  return s;
}

// The amplitudes of sines at the given frequencies (up to two) over samples
// [from, to), their phases free (a sine and a cosine each), and the RMS of
// what is left.
struct Fit {
  double amplitude[2] = {0, 0};
  double residual = 0;
};
inline Fit FitSines(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to,
                    double rate, const std::vector<double>& hz) {
  constexpr double kPi = 3.141592653589793;
  const std::size_t k = 2 * hz.size();
  std::vector<double> ata(k * k, 0.0), aty(k, 0.0);
  std::vector<double> row(k);
  for (std::size_t i = from; i < to; ++i) {
    const double t = static_cast<double>(i) / rate;
    for (std::size_t f = 0; f < hz.size(); ++f) {
      row[2 * f] = std::sin(2 * kPi * hz[f] * t);
      row[2 * f + 1] = std::cos(2 * kPi * hz[f] * t);
    }
    for (std::size_t a = 0; a < k; ++a) {
      aty[a] += row[a] * s[i];
      for (std::size_t b = 0; b < k; ++b) ata[a * k + b] += row[a] * row[b];
    }
  }
  // Gaussian elimination on the normal equations.
  std::vector<double> x = aty;
  for (std::size_t c = 0; c < k; ++c) {
    for (std::size_t r = c + 1; r < k; ++r) {
      const double m = ata[r * k + c] / ata[c * k + c];
      for (std::size_t j = c; j < k; ++j) ata[r * k + j] -= m * ata[c * k + j];
      x[r] -= m * x[c];
    }
  }
  for (std::size_t c = k; c-- > 0;) {
    for (std::size_t j = c + 1; j < k; ++j) x[c] -= ata[c * k + j] * x[j];
    x[c] /= ata[c * k + c];
  }
  Fit fit;
  for (std::size_t f = 0; f < hz.size(); ++f) fit.amplitude[f] = std::hypot(x[2 * f], x[2 * f + 1]);
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double t = static_cast<double>(i) / rate;
    double v = s[i];
    for (std::size_t f = 0; f < hz.size(); ++f) {
      v -= x[2 * f] * std::sin(2 * kPi * hz[f] * t) + x[2 * f + 1] * std::cos(2 * kPi * hz[f] * t);
    }
    sum += v * v;
  }
  fit.residual = std::sqrt(sum / static_cast<double>(to - from));
  return fit;
}

}  // namespace dialwav::testing
