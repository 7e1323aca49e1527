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
//
// The stepped sine, for frames at a regular step. Rendering asks for
// sin x_i at x_i = fl(omega * t_i) (minus a phase), t_i = t_0 + i * inc
// exactly. Every 256 frames an anchor a = x_0 is taken, and a table for the
// step delta = fl(omega * inc) holds D_i = fl(i * delta) with
// sD_i = FastSin(D_i), cD_i = FastCos(D_i). Then x_i = a + D_i + rho with
//   d = x_i - a      exact when x_i lies within a factor 2 of a (Sterbenz;
//                    tested on a chunk's first and last x, which bound the
//                    others: x is monotonic in t),
//   r = fl(d - D_i)  |r - rho| <= u |rho|, u = 2^-53; every frame tests
//                    |r| <= R = 2^-26 (at most a few ulps of x_i in practice),
// and sin x_i = sin(a + D_i) cos rho + cos(a + D_i) sin rho is taken as
//   y = fl(S + fl(C * r)), S = fl(fl(sA cD_i) + fl(cA sD_i)),
//                          C = fl(fl(cA cD_i) - fl(sA sD_i)),
// sA = FastSin(a), cA = FastCos(a). With F = kFastSineError for each of
// sA, cA, sD_i, cD_i:
//   |sA cD - sin a cos D| <= F |cD| + |sin a| F <= 2F + F^2, and as much for
//   the other product; the two products and their sum round once each, on
//   terms whose magnitudes sum to at most |(sA, cA)| |(cD, sD)| <= (1 + 2F)^2:
//   |S - sin(a + D)| <= 4F + 2F^2 + 2u (1 + 2F)^2 + u^2, and so for C;
//   |fl(C r) - cos(a + D) sin rho| <= R (4F + 5u) + R^3 / 6 < 1e-22;
//   |sin(a + D)| (1 - cos rho) <= rho^2 / 2 <= u (1 + u)^2;
//   the last sum rounds by at most u (1 + 1e-15).
// So |y - sin x| <= 4F + 4u + 1e-21 < kSteppedSineError = 1.7e-15 for every
// frame that passes both tests. A chunk in which a frame fails one, or lies
// within the guard of an integer (below), or whose anchor is out of FastSin's
// range or not a number, or that leaves one binade's regular steps, is
// computed with std::sin, all of it: rare enough (the first chunk after 0,
// one at each doubling of t) to cost nothing, and simple to get right.
// The tables (SineStepCache) live in the synthesizers, one for each of a few
// steps, so that a dial string's seven tones build theirs once per binade.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "dialwav/synth/step_tables.h"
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
// Tests set it to turn the guard off: then only frames that a fast sine
// cannot compute at all go to std::sin, and the fast values decide alone.
DIALWAV_SYNTH_EXPORT bool& SineGuardOff();
// The guard for a derived distance: at least the floor, or -1 (nothing is
// near) when the guard is off.
DIALWAV_SYNTH_EXPORT double SineGuard(double derived);

inline bool FastSineInRange(double x) { return std::fabs(x) <= kFastSineLimit; }

// The reduced argument of FastSin and both its polynomials: sin x is
// sinR, cosR, -sinR or -cosR as quadrant & 3 is 0, 1, 2 or 3, and cos x is
// cosR, -sinR, -cosR or sinR.
struct ReducedSine {
  double sinR;
  double cosR;
  std::uint64_t quadrant;
};

inline ReducedSine ReduceSine(double x) {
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
  const double r = ((x - k * kP1) - k * kP2) - k * kP3;
  const double z = r * r;
  const double sinR = r + r * z * (kS1 + z * (kS2 + z * (kS3 + z * (kS4 + z * (kS5 + z * kS6)))));
  const double cosR =
      (1.0 - 0.5 * z) + z * z * (kC1 + z * (kC2 + z * (kC3 + z * (kC4 + z * (kC5 + z * kC6)))));
  return {sinR, cosR, std::bit_cast<std::uint64_t>(shifted)};
}

// Selections by masks, not branches, so that loops vectorise: a when the
// mask's bits are all set, b when they are all clear; then the sign flipped
// when flip is 1.
inline double SelectFlip(std::uint64_t mask, double a, double b, std::uint64_t flip) {
  const std::uint64_t v =
      (std::bit_cast<std::uint64_t>(a) & mask) | (std::bit_cast<std::uint64_t>(b) & ~mask);
  return std::bit_cast<double>(v ^ (flip << 63));
}

inline double FastSin(double x) {
  const ReducedSine s = ReduceSine(x);
  return SelectFlip(0 - (s.quadrant & 1), s.cosR, s.sinR, (s.quadrant >> 1) & 1);
}

// The cosine, by the same steps and within the same bound.
inline double FastCos(double x) {
  const ReducedSine s = ReduceSine(x);
  return SelectFlip(0 - (s.quadrant & 1), s.sinR, s.cosR, ((s.quadrant + 1) >> 1) & 1);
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

// The block loops of the synthesizers' double paths (SampleBlock). Each
// writes the fast value of every frame to values[i] and 1.0 to redo[i] where
// the caller must recompute it with std::sin (0.0 elsewhere). On x86-64 with
// GCC they are compiled twice, for AVX2 and for the baseline, and the
// processor picks at load time; the two give the same values (the same
// operations, no fused multiply-adds).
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

// The stepped sine (see the top of this file).
inline constexpr double kSteppedSineError = 1.7e-15;
inline constexpr double kSteppedSineDifference = kSteppedSineError + kPlatformSineError;
inline constexpr double kMaxResidual = 0x1p-26;

// The table for one step: D_i, sin D_i and cos D_i for the frames of a chunk.
struct SineSteps {
  static constexpr std::size_t kFrames = 256;
  double step;  // delta; the table's key
  double offset[kFrames];
  double sinOf[kFrames];
  double cosOf[kFrames];
  // Fills the table for delta = step. A table whose offsets leave FastSin's
  // range holds NaN offsets, so that every frame fails the residual test.
  void Build(double delta);
};

// A few tables, kept between blocks: one for each tone of a dial string.
class DIALWAV_SYNTH_EXPORT SineStepCache {
 public:
  static constexpr std::size_t kSlots = 8;
  // The table for step delta, built when none is kept; null when memory for
  // the tables cannot be had.
  const SineSteps* For(double delta);

 private:
  std::unique_ptr<SineSteps[]> slots;
  std::size_t used = 0;
  std::size_t next = 0;  // the slot that the next new table replaces
  std::size_t last = 0;  // the slot returned last
};

}  // namespace dialwav::detail

namespace dialwav {

// The loops' way into a synthesizer's SineStepTables.
struct DIALWAV_SYNTH_EXPORT SineStepTablesAccess {
  // The cache, made on the first call; null when its memory cannot be had.
  static detail::SineStepCache* Get(SineStepTables& tables);
};

}  // namespace dialwav

namespace dialwav::detail {

// One sine of a chunk: the anchor and its table.
struct SteppedSine {
  const double* offset;
  const double* sinOf;
  const double* cosOf;
  double anchor;  // a = x_0
  double anchorSin;
  double anchorCos;
  double low;   // x must lie in [low, high] for x - a to be exact
  double high;
};

// The anchor x0 with its table; a chunk whose anchor cannot serve (out of
// FastSin's range, not finite, or no table) gets bounds that no x meets.
DIALWAV_SYNTH_EXPORT SteppedSine MakeSteppedSine(const SineSteps* steps, double x0);

// All bits set when the condition fails: masks of the width of a double, so
// that the loops stay in one vector width.
inline std::uint64_t Fails(bool ok) { return static_cast<std::uint64_t>(ok) - 1; }

// Whether every x of a chunk lies in [s.low, s.high], so that x - a is
// exact: x is monotonic in t (a product and a difference with constants,
// each rounded monotonically) and the times of a chunk increase, so the
// first and the last x bound the others.
inline bool ChunkExact(const SteppedSine& s, double first, double last) {
  return s.low <= first && first <= s.high && s.low <= last && last <= s.high;
}

// The stepped sine of x at frame i of a chunk whose x are exact (ChunkExact),
// from the sine's tables (passed apart, so that loops see they do not
// change); bad gets all bits set when the frame fails the residual test.
inline double SteppedSin(const SteppedSine& s, const double* offset, const double* sinOf,
                         const double* cosOf, std::size_t i, double x, std::uint64_t& bad) {
  const double d = x - s.anchor;
  const double r = d - offset[i];
  const double sv = s.anchorSin * cosOf[i] + s.anchorCos * sinOf[i];
  const double cv = s.anchorCos * cosOf[i] - s.anchorSin * sinOf[i];
  bad |= Fails(std::fabs(r) <= kMaxResidual);
  return sv + cv * r;
}

// The 16-bit samples of n <= SineSteps::kFrames frames at the times
// t_i = base + i * step (FrameClock::Regular) into pcm[i], consecutive. True
// when every frame's value lies farther than guard from every integer and
// below 2^31 in magnitude, so that it truncates to the integer that the
// value from std::sin truncates to; otherwise (or when the chunk cannot use
// its tables) false, and the caller computes the chunk with std::sin.
// One sine: v = sin(omega * t - phase) * amplitude, its table for
// delta = fl(omega * step).
DIALWAV_SYNTH_EXPORT bool SinePcm(double base, double step, std::size_t n, double omega,
                                  double phase, const SteppedSine& sine, double amplitude,
                                  double guard, bool clip, std::int16_t* pcm);
// Two tones: v = (sin(high * t) + sin(low * t)) * amplitude + offset.
DIALWAV_SYNTH_EXPORT bool TonePairPcm(double base, double step, std::size_t n, double high,
                                      const SteppedSine& highSine, double low,
                                      const SteppedSine& lowSine, double amplitude, double offset,
                                      double guard, bool clip, std::int16_t* pcm);
// Two tones of their own levels:
// v = sin(high * t) * highAmplitude + sin(low * t) * lowAmplitude + offset.
DIALWAV_SYNTH_EXPORT bool TonePairLevelsPcm(double base, double step, std::size_t n, double high,
                                            const SteppedSine& highSine, double low,
                                            const SteppedSine& lowSine, double highAmplitude,
                                            double lowAmplitude, double offset, double guard,
                                            bool clip, std::int16_t* pcm);

// With clip, the value is first held within -32768..32767 (what the clipping
// conversion ClippedPcm16 gives, below). Held values truncate as the
// unheld ones do, except beyond the range, where both sides hold the same
// end: so the guard's premise carries over.

// A value held within the 16-bit range, truncated toward zero; NaN gives 0.
// Branch-free, so that the loops over it vectorise.
inline std::int16_t ClippedPcm16(double v) {
  const double held = v > -32768.0 ? (v < 32767.0 ? v : 32767.0) : -32768.0;
  return static_cast<std::int16_t>(static_cast<std::int32_t>(v != v ? 0.0 : held));
}

// ToPcm16 (render.h): truncated toward zero, the low 16 bits; NaN and
// infinities give 0.
inline std::int16_t Pcm16(double value) {
  const auto low16 = [](std::int64_t whole) {
    return static_cast<std::int16_t>(
        static_cast<std::uint16_t>(static_cast<std::uint64_t>(whole)));
  };
  if (std::fabs(value) < 9223372036854775808.0) return low16(static_cast<std::int64_t>(value));
  if (!std::isfinite(value)) return 0;
  return low16(static_cast<std::int64_t>(std::fmod(value, 65536.0)));
}

}  // namespace dialwav::detail
