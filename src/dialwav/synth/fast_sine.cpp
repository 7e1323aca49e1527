// SPDX-License-Identifier: MIT
#include "dialwav/synth/fast_sine.h"

namespace dialwav::detail {

double& SineGuardFloor() {
  static double floor = 1e-9;
  return floor;
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define DIALWAV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define DIALWAV_VECTOR_CLONES
#endif

DIALWAV_VECTOR_CLONES
void SineBlock(const double* times, std::size_t n, double omega, double phase, double amplitude,
               double guard, double* values, double* redo) {
  for (std::size_t i = 0; i < n; ++i) {
    const double x = omega * times[i] - phase;
    const double v = FastSin(x) * amplitude;
    values[i] = v;
    // Bitwise, not short-circuit: no branch in the loop.
    const int outside = static_cast<int>(!FastSineInRange(x));
    redo[i] = (outside | static_cast<int>(NearInteger(v, guard))) != 0 ? 1.0 : 0.0;
  }
}

DIALWAV_VECTOR_CLONES
void TonePairBlock(const double* times, std::size_t n, double high, double low, double amplitude,
                   double offset, double guard, double* values, double* redo) {
  for (std::size_t i = 0; i < n; ++i) {
    const double h = high * times[i];
    const double l = low * times[i];
    const double v = (FastSin(h) + FastSin(l)) * amplitude + offset;
    values[i] = v;
    const int outside =
        static_cast<int>(!FastSineInRange(h)) | static_cast<int>(!FastSineInRange(l));
    redo[i] = (outside | static_cast<int>(NearInteger(v, guard))) != 0 ? 1.0 : 0.0;
  }
}

DIALWAV_VECTOR_CLONES
void TonePairLevelsBlock(const double* times, std::size_t n, double high, double low,
                         double highAmplitude, double lowAmplitude, double offset, double guard,
                         double* values, double* redo) {
  for (std::size_t i = 0; i < n; ++i) {
    const double h = high * times[i];
    const double l = low * times[i];
    const double v = FastSin(h) * highAmplitude + FastSin(l) * lowAmplitude + offset;
    values[i] = v;
    const int outside =
        static_cast<int>(!FastSineInRange(h)) | static_cast<int>(!FastSineInRange(l));
    redo[i] = (outside | static_cast<int>(NearInteger(v, guard))) != 0 ? 1.0 : 0.0;
  }
}

}  // namespace dialwav::detail
