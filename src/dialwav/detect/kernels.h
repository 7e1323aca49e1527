// SPDX-License-Identifier: MIT
// The detector's inner loops. Each is written twice: as its scalar
// reference (kernels.cpp) and in one vector form (kernels_vector.cpp),
// which gives the same values, to the bit: each lane's sum in the same
// order. Built with DIALWAV_DETECT_NO_SIMD, or by a compiler without GCC's
// vector types, only the scalar references remain.
#pragma once

#include <bit>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "dialwav/detect/detect_export.h"

namespace dialwav::detect {

// Whether the kernels' vector form is built (kernels_vector.cpp): with GCC
// or Clang, whose vector types it is written in, on a little-endian host
// (its 16-bit kernels take a pair of samples as one 32-bit word), unless
// DIALWAV_DETECT_NO_SIMD asks for the scalar references alone.
#if !defined(DIALWAV_DETECT_NO_SIMD) && (defined(__GNUC__) || defined(__clang__)) && \
    defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define DIALWAV_DETECT_VECTORS 1
#endif

// A product of complex numbers by the plain formula (the values here are
// always finite, so the checks of the library's operator are not needed).
inline std::complex<double> Mul(std::complex<double> a, std::complex<double> b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// the last value that is not +0.0 (its bits not all clear), 0 when all are.
// Every filter of the front end gives +0.0, to the bit, from inputs that
// are all +0.0: its sums start from +0.0, and +0.0 plus a product that is
// +0.0 or -0.0 stays +0.0. So where the input is digital silence, the
// outputs are known without the sums; each stage keeps where the run of
// +0.0 at the end of its input begins, so that it knows without looking
// back whether all its next outputs reach is silence. (The units made
// without shortcuts never ask, so that a test can show that the shortcuts
// change nothing.) Floats and 16-bit samples (whose 0 becomes
// +0.0) alike: the values whose bits are all clear, looked at in stretches
// of 128 bytes, then of 16, from the end, then one at a time.
// Whether the `bytes` bytes at p (a multiple of 8) are all clear: a loop
// the compiler vectorises.
template <std::size_t bytes>
inline bool Clear(const void* p) {
  std::uint64_t all = 0;
  for (std::size_t k = 0; k < bytes / 8; ++k) {
    std::uint64_t w;
    std::memcpy(&w, static_cast<const unsigned char*>(p) + 8 * k, sizeof w);
    all |= w;
  }
  return all == 0;
}

template <typename T>
inline std::size_t ZeroTail(const T* p, std::size_t n) {
  static_assert(std::is_same_v<T, float> || std::is_same_v<T, std::int16_t>);
  using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint16_t>;
  // Most input is not silence and ends in a value that is not +0.0.
  if (n == 0 || std::bit_cast<Bits>(p[n - 1]) != 0) return n;
  std::size_t i = n;
  constexpr std::size_t kWide = 128 / sizeof(T), kNarrow = 16 / sizeof(T);
  while (i >= kWide && Clear<128>(p + i - kWide)) i -= kWide;
  while (i >= kNarrow && Clear<16>(p + i - kNarrow)) i -= kNarrow;
  for (; i > 0; --i) {
    if (std::bit_cast<Bits>(p[i - 1]) != 0) return i;
  }
  return 0;
}

// The forms of the kernels: the scalar references, the vector form as built
// for the target's baseline (SSE2 on x86-64), as built for AVX, and as
// built for AVX-512 (whose widest loops take sixteen floats at a time). The
// kernels below take the widest form that is built and that the processor
// runs, else the scalar references; all give the same values, to the bit.
enum class KernelForm { kScalar, kBaseline, kAvx, kAvx512 };
// Whether the form is built here and the processor runs it.
DIALWAV_DETECT_EXPORT bool KernelFormAvailable(KernelForm form);
// Makes every kernel take the form from now on, where it is available
// (returns whether it is), so that a test can compare the forms; not while
// a detector runs in another thread.
DIALWAV_DETECT_EXPORT bool UseKernelForm(KernelForm form);
// The form the kernels take.
DIALWAV_DETECT_EXPORT KernelForm CurrentKernelForm();

// Dot product in sixteen interleaved partial sums (the last 8 products, when
// n is an odd multiple of 8, into the first eight), added up in a fixed
// order at the end: lanes l and l + 8, then those and l + 4, then lanes 0
// and 2, 1 and 3, then the two; n is a multiple of 8.
float Dot(const float* a, const float* b, std::size_t n);

// The resampler's outputs with an exact ratio (see Resampler::RunExact),
// each one Dot of its row of the table and its taps: from row `row` on, the
// first output's taps at x, and as long as the taps stay within the `have`
// samples from x. Row q of the table starts at table + q pitch (its `taps`
// values, then unused ones), and the rows go on past up - 1 with rows 0, 1, ..,
// advance[q] is the step of the taps from the output of row q to the next,
// and steps holds for each row the offsets of the taps of it and the next 7
// outputs, and of the eighth. Returns how many were made (none without the
// vector form: the caller then takes Dot one output at a time); row and
// offset, that of the next output's taps from x, are moved on.
std::size_t ResampleExact(const float* table, std::size_t taps, std::size_t pitch,
                          const std::int32_t* advance, const std::int32_t* steps, std::uint64_t up,
                          const float* x, std::int64_t have, std::uint64_t& row,
                          std::int64_t& offset, float* to);

// kDecimateGroup outputs of a whole-factor decimation: acc[l] is the sum
// over the n taps m, in order, of h[m] times lane[offset[m] + l].
constexpr int kDecimateGroup = 32;
void DecimateGroup(const float* h, const std::size_t* offset, std::int64_t n, const float* lane,
                   float* acc);

// The even samples of in[0 .. count - 1] to a, the odd ones to b (16-bit
// ones as floats, exact).
void SplitPairs(const float* in, std::size_t count, float* a, float* b);
void SplitPairs(const std::int16_t* in, std::size_t count, float* a, float* b);

// n half-band outputs into y: 0.5 o[i] plus, for t = 1 .. k, h[t - 1]
// (e[i - t] + e[i + t - 1]), each over its terms in that order.
void HalfBandFilter(const float* e, const float* o, const float* h, std::int64_t k, std::size_t n,
                    float* y);

// Samples with 1.0 full scale in 16-bit units: clamped to +-limit, then
// times 32768; values that are not finite as 0.
void ToUnits(const float* in, std::size_t n, float limit, float* out);

// A biquad section of the high-pass, its recursion stretched over two
// samples, with the last 4 inputs and outputs, oldest first.
struct Biquad {
  double e[5] = {1, 0, 0, 0, 0};
  double c2 = 0, c4 = 0;
  double x[4] = {}, y[4] = {};
};
// Both sections over n samples, the second taking the first's outputs (its
// own x unused: the first's y are its inputs). Sample j of a section:
// out = ((((e0 x[j] + e1 x[j-1]) + e2 x[j-2]) + e3 x[j-3]) + e4 x[j-4]
//       - c4 y[j-4]) - c2 y[j-2].
void HighPassSections(const float* in, std::size_t n, Biquad& f, Biquad& g, double* out);

// A block of kSumsBlock samples of the band: its sum of squares (the even
// and the odd samples apart, then added) and its kSumsLanes sums against
// the table of its phases (row m: the real parts, then the imaginary ones),
// re and im, each from +0.0 in a fixed order; without shortcuts, also for
// a block of zeros.
constexpr std::uint32_t kSumsBlock = 32;
constexpr int kSumsLanes = 12;
void BlockSums(const double* band, const float* phaseTable, bool shortcuts, float* re, float* im,
               double& squares);

// to[k] = Mul(a[k], b[k]) for the kSumsLanes pairs; to may be a.
void MulPairs(const std::complex<double>* a, const std::complex<double>* b,
              std::complex<double>* to);
// to[k] = Mul((re[k], im[k]), b[k]) for the kSumsLanes pairs.
void MulFloats(const float* re, const float* im, const std::complex<double>* b,
               std::complex<double>* to);

// Channel c (0 or 1) of n stereo frames of 16-bit samples into out.
void GatherStereo(const std::int16_t* frames, std::size_t c, std::size_t n, std::int16_t* out);
// The first channel of n stereo frames of 16-bit samples into out; returns
// whether the second holds the same samples.
bool GatherFirstOfPair(const std::int16_t* frames, std::size_t n, std::int16_t* out);

}  // namespace dialwav::detect
