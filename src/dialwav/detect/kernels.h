// SPDX-License-Identifier: MIT
// The detector's inner loops in their SIMD forms, and the small scalar
// helpers they share. Every kernel gives the same values, to the bit, as
// its scalar reference: each lane's sum in the same order. Built with
// DIALWAV_DETECT_NO_SIMD, only the scalar references remain.
#pragma once

#include <bit>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#if !defined(DIALWAV_DETECT_NO_SIMD) && \
    (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#include <emmintrin.h>
#define DIALWAV_DETECT_SSE2 1
// With GCC or Clang on x86, the widest loops also come in an AVX version,
// chosen at run time where the processor has AVX: eight lanes instead of
// four, each lane's sum in the same order, so the results are the same.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define DIALWAV_DETECT_AVX 1
#define DIALWAV_DETECT_AVX_TARGET __attribute__((target("avx")))
#endif
#endif

namespace dialwav::detect {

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
#ifdef DIALWAV_DETECT_SSE2
// Whether the `bytes` bytes at p (a multiple of 16) are all clear.
template <std::size_t bytes>
inline bool Clear(const void* p) {
  const auto* v = static_cast<const __m128i*>(p);
  __m128i all = _mm_loadu_si128(v);
  for (std::size_t k = 1; k < bytes / 16; ++k) all = _mm_or_si128(all, _mm_loadu_si128(v + k));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_setzero_si128())) == 0xFFFF;
}
#endif

template <typename T>
inline std::size_t ZeroTail(const T* p, std::size_t n) {
  static_assert(std::is_same_v<T, float> || std::is_same_v<T, std::int16_t>);
  std::size_t i = n;
#ifdef DIALWAV_DETECT_SSE2
  constexpr std::size_t kWide = 128 / sizeof(T), kNarrow = 16 / sizeof(T);
  while (i >= kWide && Clear<128>(p + i - kWide)) i -= kWide;
  while (i >= kNarrow && Clear<16>(p + i - kNarrow)) i -= kNarrow;
#endif
  using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint16_t>;
  for (; i > 0; --i) {
    if (std::bit_cast<Bits>(p[i - 1]) != 0) return i;
  }
  return 0;
}

// Dot product in sixteen interleaved partial sums (the last 8 products, when
// n is an odd multiple of 8, into the first eight), added up in a fixed
// order at the end, alike with vectors and without; n is a multiple of 8.
inline float Dot(const float* a, const float* b, std::size_t n) {
#ifdef DIALWAV_DETECT_SSE2
  __m128 v[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    for (int l = 0; l < 4; ++l) {
      v[l] = _mm_add_ps(v[l], _mm_mul_ps(_mm_loadu_ps(a + i + 4 * l), _mm_loadu_ps(b + i + 4 * l)));
    }
  }
  if (i < n) {
    for (int l = 0; l < 2; ++l) {
      v[l] = _mm_add_ps(v[l], _mm_mul_ps(_mm_loadu_ps(a + i + 4 * l), _mm_loadu_ps(b + i + 4 * l)));
    }
  }
  const __m128 s = _mm_add_ps(_mm_add_ps(v[0], v[2]), _mm_add_ps(v[1], v[3]));
  const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));  // s0 + s2, s1 + s3
  return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
#else
  float acc[16] = {};
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    for (int l = 0; l < 16; ++l) acc[l] += a[i + l] * b[i + l];
  }
  if (i < n) {
    for (int l = 0; l < 8; ++l) acc[l] += a[i + l] * b[i + l];
  }
  float s[4];
  for (int l = 0; l < 4; ++l) s[l] = (acc[l] + acc[l + 8]) + (acc[l + 4] + acc[l + 12]);
  return (s[0] + s[2]) + (s[1] + s[3]);
#endif
}

// The kernels that choose their form themselves (AVX at run time where the
// processor has it, SSE2, or the scalar reference).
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

#ifdef DIALWAV_DETECT_AVX
// Whether the processor has AVX.
inline bool HaveAvx() {
  static const bool avx = __builtin_cpu_supports("avx") != 0;
  return avx;
}
// Dot with the sixteen partial sums in two vectors of eight.
float DotAvx(const float* a, const float* b, std::size_t n);
// The resampler's outputs with an exact ratio (see Resampler::Run), eight at
// a time: from row q on, the first output's taps at x, and as long as the
// taps stay within the `have` samples from x. Returns how many were made;
// q and the offset of the next output's taps from x are moved on.
std::size_t ResampleAvx(const float* table, std::size_t taps, const std::int32_t* advance,
                        const std::int32_t* steps, std::uint64_t up, const float* x,
                        std::int64_t have, std::uint64_t& row, std::int64_t& offset, float* to);
#endif

}  // namespace dialwav::detect
