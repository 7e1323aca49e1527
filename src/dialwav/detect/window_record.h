// SPDX-License-Identifier: MIT
// What the tone analysis says of one analysis window, the one thing the key
// decisions look at, and the keypad and window geometry both share.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>

namespace dialwav::detect {

constexpr double kPi = 3.14159265358979323846;
constexpr int kGroupSize = 4;
// The keypad: rows by low-group frequency, columns by high-group frequency.
constexpr double kLowHz[kGroupSize] = {697, 770, 852, 941};
constexpr double kHighHz[kGroupSize] = {1209, 1336, 1477, 1633};
constexpr char kKeys[kGroupSize][kGroupSize + 1] = {"123A", "456B", "789C", "*0#D"};
// The analysis runs at 8000 Hz in blocks of 4 ms; a window is the last 4
// blocks, and one closes with every block.
constexpr std::uint32_t kInternalRate = 8000;
constexpr std::uint32_t kBlockLength = kInternalRate / 250;
// Power of a full-scale sine in 16-bit units: the 0 dB of every level.
constexpr double kFullScalePower = 32768.0 * 32768.0 / 2.0;
// Windows within 2 dB of the one before on both tones lie inside a tone, or
// at its very edge (the taper's last step, from 7/8 of a window to all of
// it, is 1.2 dB): a tone of 40 ms has eight of them, one of 20 ms three.
constexpr double kFlatRatio = 1.5848931924611136;  // 2 dB
// Whether two powers lie within ratio of each other.
inline bool Within(double now, double before, double ratio) {
  return now <= ratio * before && before <= ratio * now;
}
// The off-frequency correction is not trusted beyond this loss.
constexpr double kMinGain = 0.25;

// One analysed window. Powers are mean squares in 16-bit units (full scale
// 32768).
struct WindowRecord {
  std::int64_t index = 0;  // the window's last block, counted from the input's first
  int row = -1, column = -1;  // the key's tones, -1: no key
  double lowPowers[kGroupSize] = {}, highPowers[kGroupSize] = {};  // every filter's
  double lowPower = 0, highPower = 0;  // the strongest of each group
  std::complex<double> lowAdvance, highAdvance;  // window times conjugate of the previous one
  bool lowSteady = false, highSteady = false;    // within 3 dB of the window before
  bool flat = false;                     // both tones within 2 dB of the window before
  double lowOffset = 0, highOffset = 0;  // relative, from the phase advances
  bool weak = false;  // the tones hold less than the full share of the power
  double share = 0;   // the tones' power over the window's in-band power
  // While a key is under way: the coefficients of its two filters over the
  // window's last block alone (the block's samples against the filter's
  // frequency, in phase from the input's first sample), so that the
  // decisions can measure the key block by block over its whole length.
  std::complex<double> lowBlock, highBlock;
};

// Where the analysis hands its windows.
class WindowSink {
 public:
  virtual ~WindowSink() = default;
  // Whether a key is under way: then every window is wanted, also one too
  // quiet to hold a tone, which the analysis otherwise need not hand over.
  virtual bool KeyUnderWay() const = 0;
  // The filters of the key under way, by row and column, whose block
  // coefficients the analysis puts in each window; -1 for none.
  virtual void KeyFilters(int& row, int& column) const { row = column = -1; }
  virtual void Take(const WindowRecord& window) = 0;
};

// The relative frequency offset of a tone at hz from its phase advance over
// one block.
inline double Deviation(std::complex<double> advance, double hz) {
  const double offsetHz = std::arg(advance) * kInternalRate / (2.0 * kPi * kBlockLength);
  return offsetHz / hz;
}

// The loss of a window of samples (plain) or of 4 tapered blocks
// (taperPower 3) for a tone offsetHz off its filter.
inline double LossOffFrequency(double offsetHz, double samples, int taperPower) {
  // A plain window's response, times that of the taper across blocks,
  // (1 + z)^3 / 8 with z = e^(-2 pi i offset B / rate).
  const double x = kPi * offsetHz / kInternalRate;
  const double blockLength = kBlockLength;
  if (std::fabs(x) < 1e-12) return 1.0;
  double gain = std::fabs(std::sin(x * samples) / (samples * std::sin(x)));
  if (taperPower == 3) {
    const double taper = std::fabs(std::cos(x * blockLength));
    gain =
        std::fabs(std::sin(x * blockLength) / (blockLength * std::sin(x))) * taper * taper * taper;
  }
  return gain;
}

}  // namespace dialwav::detect
