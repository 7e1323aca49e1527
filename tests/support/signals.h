// SPDX-License-Identifier: MIT
// Test signals with known truth for the touch-tone detector: tone pairs at
// chosen frequencies, levels and times, dropouts, and white noise from a
// deterministic generator, built in double precision and stored as 16-bit
// samples.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "dialwav/detect/dtmf_detector.h"
#include "dialwav/synth/waveforms.h"

namespace dialwav::testing {

// splitmix64: the same numbers on every platform and library.
class Prng {
 public:
  explicit Prng(std::uint64_t seed) : state(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // In (0, 1).
  double Uniform() { return (static_cast<double>(Next() >> 11) + 0.5) / 9007199254740992.0; }
  // Standard normal, by Box and Muller.
  double Gaussian() {
    const double r = std::sqrt(-2.0 * std::log(Uniform()));
    return r * std::cos(6.283185307179586 * Uniform());
  }

 private:
  std::uint64_t state;
};

// The keypad position of a key, or {-1, -1}.
struct KeyPosition {
  int row = -1, column = -1;
};
inline KeyPosition PositionOf(char key) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      if (DtmfDetector::kKeys[r][c] == key) return {r, c};
    }
  }
  return {};
}

class Signal {
 public:
  Signal(double rate, double seconds)
      : rate(rate), values(static_cast<std::size_t>(std::lround(rate * seconds)), 0.0) {}

  // A sine from start for duration seconds (phase from the signal's start).
  Signal& AddSine(double start, double duration, double hz, double amplitude) {
    const SineWave wave(hz, amplitude, 0.0);
    ForRange(start, duration, [&](std::size_t i, double t) { values[i] += wave.Value(t); });
    return *this;
  }

  // The tone pair of a key. Offsets are relative (0.015 is 1.5 % high);
  // twistDb is the high-group level over the low-group level; amplitude is
  // that of the louder component.
  Signal& AddKey(char key, double start, double duration, double amplitude = 10000.0,
                 double lowOffset = 0.0, double highOffset = 0.0, double twistDb = 0.0) {
    const KeyPosition p = PositionOf(key);
    const double ratio = std::pow(10.0, twistDb / 20.0);  // high over low, in amplitude
    const double low = ratio > 1.0 ? amplitude / ratio : amplitude;
    const double high = ratio > 1.0 ? amplitude : amplitude * ratio;
    AddSine(start, duration, DtmfDetector::kLowHz[p.row] * (1.0 + lowOffset), low);
    AddSine(start, duration, DtmfDetector::kHighHz[p.column] * (1.0 + highOffset), high);
    return *this;
  }

  // Silences duration seconds from start.
  Signal& Mute(double start, double duration) {
    ForRange(start, duration, [&](std::size_t i, double) { values[i] = 0.0; });
    return *this;
  }

  // White Gaussian noise of the given RMS value.
  Signal& AddNoise(double rms, std::uint64_t seed) {
    Prng prng(seed);
    for (double& v : values) v += rms * prng.Gaussian();
    return *this;
  }

  // The mean square over [start, start + duration).
  double Power(double start, double duration) const {
    double sum = 0;
    std::size_t n = 0;
    ForRange(start, duration, [&](std::size_t i, double) {
      sum += values[i] * values[i];
      ++n;
    });
    return n ? sum / static_cast<double>(n) : 0.0;
  }

  // Rounded to 16 bits, clipped at full scale.
  std::vector<std::int16_t> Pcm() const {
    std::vector<std::int16_t> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      out[i] = static_cast<std::int16_t>(std::clamp(std::nearbyint(values[i]), -32768.0, 32767.0));
    }
    return out;
  }

  double rate;
  std::vector<double> values;

 private:
  template <class F>
  void ForRange(double start, double duration, F f) const {
    const auto first = static_cast<std::size_t>(std::max(0.0, std::ceil(start * rate)));
    const auto end =
        std::min(values.size(),
                 static_cast<std::size_t>(std::max(0.0, std::ceil((start + duration) * rate))));
    for (std::size_t i = first; i < end; ++i) f(i, static_cast<double>(i) / rate);
  }
};

// Runs a detector over the samples (16-bit ones, or floats with full scale
// 1.0), fed in calls of at most chunk samples.
template <typename Sample>
std::vector<DtmfTone> Detect(const std::vector<Sample>& samples, std::uint32_t rate,
                             std::size_t chunk = 4096) {
  DtmfDetector detector(rate);
  std::vector<DtmfTone> tones;
  for (std::size_t at = 0; at < samples.size(); at += chunk) {
    detector.Process(samples.data() + at, std::min(chunk, samples.size() - at));
    for (const DtmfTone& t : detector.TakeTones()) tones.push_back(t);
  }
  detector.Finish();
  for (const DtmfTone& t : detector.TakeTones()) tones.push_back(t);
  return tones;
}

inline std::string Keys(const std::vector<DtmfTone>& tones) {
  std::string keys;
  for (const DtmfTone& t : tones) keys += t.key;
  return keys;
}

}  // namespace dialwav::testing
