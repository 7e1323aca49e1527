// SPDX-License-Identifier: MIT
// A sine for blocks of frames: branch-free, so that the compiler turns its
// loops into vector code, and with a proven error bound, so that a caller can
// tell when its result could convert to another 16-bit sample than the
// platform's std::sin would give, and only then ask std::sin.
//
// Method. For |x| <= kFastSineLimit:
//  1. k = x * 2/pi rounded to the nearest integer (adding and subtracting
//     1.5 * 2^52); its low two bits pick the quadrant.
//  2. r = ((x - k P1) - k P2) - k P3 with pi/2 = P1 + P2 + P3 + e, P1 and P2
//     of at most 27 significant bits, |e| < 4.4e-35. For |k| < 2^26, k P1 and
//     k P2 are exact products, and x - k P1 is exact (Sterbenz: k P1 lies
//     within a factor 2 of x). The two remaining subtractions and k P3 round
//     once each: |r - (x - k pi/2)| <= 2^-54 |t2| + 2^-54 |r| + 2^-54 |k P3|
//     + |k e| <= 1.12e-16 + tiny, using |r|, |t2| < 0.786 (k may miss the
//     nearest integer by one ulp's worth near the half-way points, so |r| is
//     at most pi/4 + 6e-9).
//  3. sin r = r + r^3 S(r^2) and cos r = 1 - r^2/2 + r^4 C(r^2), with the
//     classic degree-13 and degree-14 minimax polynomials (approximation
//     error below 2^-58 on [-pi/4, pi/4]). Evaluation rounding, Horner
//     bounds: sin <= 1.1e-16 (the tail r^3 S is below 0.081 and carries
//     < 6 ulps, the final sum half an ulp), cos <= 1.5e-16 (r^2/2, 1 - r^2/2
//     and the final sum round once each, the tail below 0.016).
//  4. The quadrant gives sin x = sin r, cos r, -sin r or -cos r.
// So |FastSin(x) - sin x| <= 1.12e-16 + 1.5e-16 + 1e-17 < kFastSineError.
// Outside the range, or for NaN, the result means nothing: callers test
// the range (FastSineInRange) and take std::sin.
//
// The guard. std::sin is within kPlatformSineError (1 ulp) of sin x, so the
// fast and the platform values differ by at most
// kSineDifference = kFastSineError + kPlatformSineError. A caller that forms
// v = f(sines) with a few roundings bounds how far its v can lie from the v
// that std::sin would give (see the synthesizers); when v lies farther than
// that from every integer, both truncate to the same integer and so give the
// same 16-bit sample. Otherwise it recomputes v with std::sin.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "dialwav/synth/synth_export.h"

namespace dialwav::detail {

inline constexpr double kFastSineLimit = 0x1p25;
inline constexpr double kFastSineError = 3e-16;
inline constexpr double kPlatformSineError = 2.3e-16;
inline constexpr double kSineDifference = kFastSineError + kPlatformSineError;
// Half an ulp relative: the largest relative error of one rounding.
inline constexpr double kRounding = 0x1p-53;

// The least guard distance, far above the derived ones (about 4e-11 for the
// command's tones). Tests raise it to send every frame to std::sin.
DIALWAV_SYNTH_EXPORT double& SineGuardFloor();

inline bool FastSineInRange(double x) { return std::fabs(x) <= kFastSineLimit; }

inline double FastSin(double x) {
  constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
  constexpr double kShifter = 0x1.8p52;
  constexpr double kP1 = 0x1.921fb54000000p+0;
  constexpr double kP2 = 0x1.10b4610000000p-30;
  constexpr double kP3 = 0x1.a62633145c06ep-58;
  constexpr double kS1 = -1.66666666666666324348e-01, kS2 = 8.33333333332248946124e-03,
                   kS3 = -1.98412698298579493134e-04, kS4 = 2.75573137070700676789e-06,
                   kS5 = -2.50507602534068634195e-08, kS6 = 1.58969099521155010221e-10;
  constexpr double kC1 = 4.16666666666666019037e-02, kC2 = -1.38888888888741095749e-03,
                   kC3 = 2.48015872894767294178e-05, kC4 = -2.75573143513906633035e-07,
                   kC5 = 2.08757232129817482790e-09, kC6 = -1.13596475577881948265e-11;
  const double shifted = x * kTwoOverPi + kShifter;
  const double k = shifted - kShifter;
  const std::uint64_t quadrant = std::bit_cast<std::uint64_t>(shifted);
  const double r = ((x - k * kP1) - k * kP2) - k * kP3;
  const double z = r * r;
  const double sinR = r + r * z * (kS1 + z * (kS2 + z * (kS3 + z * (kS4 + z * (kS5 + z * kS6)))));
  const double cosR =
      (1.0 - 0.5 * z) + z * z * (kC1 + z * (kC2 + z * (kC3 + z * (kC4 + z * (kC5 + z * kC6)))));
  // Selections by masks, not branches, so that loops vectorise.
  const std::uint64_t useCos = 0 - (quadrant & 1);
  const std::uint64_t v = (std::bit_cast<std::uint64_t>(cosR) & useCos) |
                          (std::bit_cast<std::uint64_t>(sinR) & ~useCos);
  return std::bit_cast<double>(v ^ ((quadrant & 2) << 62));
}

// True when v lies within guard of an integer, or is too large or not a
// number to tell: then the fast value may not give the platform's sample.
inline bool NearInteger(double v, double guard) {
  constexpr double kShifter = 0x1.8p52;
  const double nearest = (v + kShifter) - kShifter;
  return (static_cast<int>(!(std::fabs(v) < 0x1p50)) |
          static_cast<int>(std::fabs(v - nearest) <= guard)) != 0;
}

}  // namespace dialwav::detail

namespace dialwav::detail {

// The block loops of the synthesizers. Each writes the fast value of every
// frame to values[i] and 1.0 to redo[i] where the caller must recompute it
// with std::sin (0.0 elsewhere). On x86-64 with GCC they are compiled twice,
// for AVX2 and for the baseline, and the processor picks at load time; the
// two give the same values (the same operations, no fused multiply-adds).
// One sine: v = FastSin(omega * t - phase) * amplitude.
void SineBlock(const double* times, std::size_t n, double omega, double phase, double amplitude,
               double guard, double* values, double* redo);
// Two tones: v = (FastSin(high * t) + FastSin(low * t)) * amplitude + offset.
void TonePairBlock(const double* times, std::size_t n, double high, double low, double amplitude,
                   double offset, double guard, double* values, double* redo);
// Two tones of their own peaks: v = FastSin(high * t) * highAmplitude +
// FastSin(low * t) * lowAmplitude + offset.
void TonePairLevelsBlock(const double* times, std::size_t n, double high, double low,
                         double highAmplitude, double lowAmplitude, double offset, double guard,
                         double* values, double* redo);

}  // namespace dialwav::detail
