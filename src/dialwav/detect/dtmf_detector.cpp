// SPDX-License-Identifier: MIT
#include "dialwav/detect/dtmf_detector.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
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

namespace dialwav {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Blocks between fresh computations of the phase: about a second.
constexpr std::int64_t kPhaseRefresh = 250;
// Power of a full-scale sine in 16-bit units: the 0 dB of the reported level.
constexpr double kFullScalePower = 32768.0 * 32768.0 / 2.0;
// Windows of consecutive hits whose power differs by more than this are not
// steady: a tone's edges and dropouts, whose phase is pulled by the samples
// that are missing.
constexpr double kSteadyRatio = 2.0;  // 3 dB
// Windows within 2 dB of the one before on both tones lie inside a tone, or
// at its very edge (the taper's last step, from 7/8 of a window to all of
// it, is 1.2 dB): a tone of 40 ms has eight of them, one of 20 ms three.
constexpr double kFlatRatio = 1.5848931924611136;  // 2 dB
// The off-frequency correction is not trusted beyond this loss.
constexpr double kMinGain = 0.25;
// A window holding the run's tones at no more than 12 dB below their mean.
constexpr double kHoldRatio = 16.0;

// A window is 4 blocks weighted 1, 3, 3, 1: a taper whose far sidelobes lie
// some 15 dB below a plain window's, so that the louder group's tone, 268 Hz
// or more away, leaks little into the other group's filters (the leak beats
// from window to window and would make a steady tone look unsteady).
constexpr double kTaper[4] = {1.0, 3.0, 3.0, 1.0};
constexpr double kTaperSum = 8.0;

// The mean square of a sine from its windowed coefficient.
double Power(std::complex<double> coefficient, double blockLength) {
  const double gain = kTaperSum * blockLength / 2.0;
  return std::norm(coefficient) / (2.0 * gain * gain);
}

// A product of complex numbers by the plain formula (the values here are
// always finite, so the checks of the library's operator are not needed).
std::complex<double> Mul(std::complex<double> a, std::complex<double> b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

bool Within(double now, double before, double ratio) {
  return now <= ratio * before && before <= ratio * now;
}

// Input is taken in pieces of this many samples, so that the buffers stay
// small whatever one call hands over.
constexpr std::size_t kPiece = 4096;
constexpr float kMaxFloatSample = 1000.0f;
// Fractional positions of the resampler beyond which the nearest is taken.
constexpr std::uint64_t kMaxPhases = 512;
// Rates at or above this are halved before the resampler, so that the
// resampler takes 11025 Hz to 22050 Hz (or less than 22050 Hz as it is).
constexpr double kHalveFrom = 22050.0;

// The modified Bessel function I0, from its power series.
double BesselI0(double x) {
  double term = 1.0, sum = 1.0;
  for (int k = 1; k < 60; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < 1e-17 * sum) break;
  }
  return sum;
}

// Where the trailing run of +0.0 values among the n begins: the index after
// the last value that is not +0.0 (its bits not all clear), 0 when all are.
// Every filter of the front end gives +0.0, to the bit, from inputs that
// are all +0.0: its sums start from +0.0, and +0.0 plus a product that is
// +0.0 or -0.0 stays +0.0. So where the input is digital silence, the
// outputs are known without the sums; each stage keeps where the run of
// +0.0 at the end of its input begins, so that it knows without looking
// back whether all its next outputs reach is silence. (Built with
// DIALWAV_DETECT_NO_SHORTCUTS, the detector takes none of the shortcuts
// for silence, so that a test can show that they change nothing: no value
// is taken for +0.0 here.) Floats and 16-bit samples (whose 0 becomes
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
std::size_t ZeroTail(const T* p, std::size_t n) {
  static_assert(std::is_same_v<T, float> || std::is_same_v<T, std::int16_t>);
#ifdef DIALWAV_DETECT_NO_SHORTCUTS
  static_cast<void>(p);
  return n;
#else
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
#endif
}

// Whether two states of a high-pass section are the same, bit for bit.
bool SameBits(const double* a, const double* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i])) return false;
  }
  return true;
}

// Dot product in sixteen interleaved partial sums (the last 8 products, when
// n is an odd multiple of 8, into the first eight), added up in a fixed
// order at the end, alike with vectors and without; n is a multiple of 8.
float Dot(const float* a, const float* b, std::size_t n) {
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

#ifdef DIALWAV_DETECT_AVX
bool HaveAvx() {
  static const bool avx = __builtin_cpu_supports("avx") != 0;
  return avx;
}

// Dot with the sixteen partial sums in two vectors of eight.
DIALWAV_DETECT_AVX_TARGET float DotAvx(const float* a, const float* b, std::size_t n) {
  __m256 v0 = _mm256_setzero_ps(), v1 = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    v0 = _mm256_add_ps(v0, _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
    v1 = _mm256_add_ps(v1, _mm256_mul_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8)));
  }
  if (i < n) v0 = _mm256_add_ps(v0, _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
  const __m256 u = _mm256_add_ps(v0, v1);  // partial sums l + (l + 8)
  const __m128 s = _mm_add_ps(_mm256_castps256_ps128(u), _mm256_extractf128_ps(u, 1));
  const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
  return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
}

// The resampler's outputs with an exact ratio, as in Stage::Run, each by
// DotAvx's operations in its order: from row q on, the first output's taps
// at x, and as long as the taps stay within the `have` samples from x.
// Returns how many were made; q and the offset of the next output's taps
// from x are moved on. N > 0: the taps per row, known to the compiler; 0:
// `taps` of them. The table's rows go on past up - 1 with rows 0, 1, ..
// (see Stage::Design), and steps holds for each row the offsets of the
// taps of it and the next 7 outputs, and of the eighth.
template <std::size_t N>
DIALWAV_DETECT_AVX_TARGET std::size_t ResampleAvxOf(const float* table, std::size_t taps,
                                                    const std::int32_t* advance,
                                                    const std::int32_t* steps, std::uint64_t up,
                                                    const float* x, std::int64_t have,
                                                    std::uint64_t& row, std::int64_t& offset,
                                                    float* to) {
  const std::size_t count = N > 0 ? N : taps;
  std::size_t made = 0;
  std::uint64_t q = row;
  std::int64_t at = 0;
  const auto n = static_cast<std::int64_t>(count);
  // DotAvx's eight partial sums (l + (l + 8)) of the taps at b in row a.
  auto partial = [&](const float* a, const float* b) DIALWAV_DETECT_AVX_TARGET {
    __m256 v0 = _mm256_setzero_ps(), v1 = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
      v0 = _mm256_add_ps(v0, _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
      v1 = _mm256_add_ps(v1, _mm256_mul_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8)));
    }
    if (i < count) {
      v0 = _mm256_add_ps(v0, _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
    }
    return _mm256_add_ps(v0, v1);
  };
  // Eight outputs at a time, their last additions side by side: s = the
  // low half plus the high half, t = (s0 + s2, s1 + s3), t0 + t1, each as
  // in DotAvx.
  for (;;) {
    const std::int32_t* o = steps + 9 * q;
    if (at + o[7] + n > have) break;
    __m256 u[8];
    for (int j = 0; j < 8; ++j) u[j] = partial(table + (q + j) * count, x + at + o[j]);
    __m256 halves[4];  // s of outputs 2j (low) and 2j + 1 (high)
    for (int j = 0; j < 4; ++j) {
      halves[j] = _mm256_add_ps(_mm256_permute2f128_ps(u[2 * j], u[2 * j + 1], 0x20),
                                _mm256_permute2f128_ps(u[2 * j], u[2 * j + 1], 0x31));
    }
    // t of outputs 0, 2 | 1, 3 and of 4, 6 | 5, 7.
    const __m256 t0 = _mm256_add_ps(_mm256_shuffle_ps(halves[0], halves[1], 0x44),
                                    _mm256_shuffle_ps(halves[0], halves[1], 0xEE));
    const __m256 t1 = _mm256_add_ps(_mm256_shuffle_ps(halves[2], halves[3], 0x44),
                                    _mm256_shuffle_ps(halves[2], halves[3], 0xEE));
    const __m256 y = _mm256_hadd_ps(t0, t1);  // outputs 0, 2, 4, 6 | 1, 3, 5, 7
    const __m128 even = _mm256_castps256_ps128(y), odd = _mm256_extractf128_ps(y, 1);
    _mm_storeu_ps(to + made, _mm_unpacklo_ps(even, odd));
    _mm_storeu_ps(to + made + 4, _mm_unpackhi_ps(even, odd));
    made += 8;
    at += o[8];
    q = q + 8 < up ? q + 8 : (q + 8) % up;
  }
  while (at + n <= have) {
    const __m256 u = partial(table + q * count, x + at);
    const __m128 s = _mm_add_ps(_mm256_castps256_ps128(u), _mm256_extractf128_ps(u, 1));
    const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
    to[made++] = _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
    at += advance[q];
    ++q;
    q = q == up ? 0 : q;
  }
  _mm256_zeroupper();
  row = q;
  offset = at;
  return made;
}

// The resampler from 11025 Hz (40 taps) unrolled, others as they come.
DIALWAV_DETECT_AVX_TARGET std::size_t ResampleAvx(const float* table, std::size_t taps,
                                                  const std::int32_t* advance,
                                                  const std::int32_t* steps, std::uint64_t up,
                                                  const float* x, std::int64_t have,
                                                  std::uint64_t& row, std::int64_t& offset,
                                                  float* to) {
  if (taps == 40) {
    return ResampleAvxOf<40>(table, taps, advance, steps, up, x, have, row, offset, to);
  }
  return ResampleAvxOf<0>(table, taps, advance, steps, up, x, have, row, offset, to);
}

// Eight half-band outputs at a time, as in HalfBand::Compute; returns how many
// were done. K > 0: the number of taps h, known to the compiler (the loop
// over them unrolled); 0: k of them.
template <std::int64_t K>
DIALWAV_DETECT_AVX_TARGET std::size_t HalfBandAvxOf(const float* e, const float* o, const float* h,
                                                    std::int64_t k, std::size_t n, float* y) {
  const std::int64_t taps = K > 0 ? K : k;
  const __m256 middle = _mm256_set1_ps(0.5f);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 acc = _mm256_mul_ps(middle, _mm256_loadu_ps(o + i));
    for (std::int64_t t = 1; t <= taps; ++t) {
      const __m256 pair =
          _mm256_add_ps(_mm256_loadu_ps(e + i - t), _mm256_loadu_ps(e + i + t - 1));
      acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_set1_ps(h[t - 1]), pair));
    }
    _mm256_storeu_ps(y + i, acc);
  }
  _mm256_zeroupper();
  return i;
}

// The lengths of the two stages from 44.1 kHz (4 taps from 44.1 kHz, 13
// from 22.05 kHz) with their loops unrolled, others as they come.
DIALWAV_DETECT_AVX_TARGET std::size_t HalfBandAvx(const float* e, const float* o, const float* h,
                                                  std::int64_t k, std::size_t n, float* y) {
  switch (k) {
    case 4:
      return HalfBandAvxOf<4>(e, o, h, k, n, y);
    case 13:
      return HalfBandAvxOf<13>(e, o, h, k, n, y);
    default:
      return HalfBandAvxOf<0>(e, o, h, k, n, y);
  }
}

// The block's 24 sums in three vectors of eight, as in BlockSums.
DIALWAV_DETECT_AVX_TARGET void BlockSumsAvx(const float* x, const float* table, float* total) {
  __m256 r[2][3];
  for (auto& p : r) {
    for (__m256& v : p) v = _mm256_setzero_ps();
  }
  for (std::size_t n = 0; n < 32; n += 2) {
    for (std::size_t p = 0; p < 2; ++p) {
      const __m256 value = _mm256_set1_ps(x[n + p]);
      const float* c = table + (n + p) * 24;
      for (int v = 0; v < 3; ++v) {
        r[p][v] = _mm256_add_ps(r[p][v], _mm256_mul_ps(value, _mm256_loadu_ps(c + 8 * v)));
      }
    }
  }
  for (int v = 0; v < 3; ++v) _mm256_storeu_ps(total + 8 * v, _mm256_add_ps(r[0][v], r[1][v]));
  _mm256_zeroupper();
}

// Mul of n pairs (n even), two at a time: a's real part times b, less or
// plus a's imaginary part times b swapped, each lane by Mul's operations.
DIALWAV_DETECT_AVX_TARGET void MulAvx(const std::complex<double>* a,
                                      const std::complex<double>* b, int n,
                                      std::complex<double>* to) {
  const auto* x = reinterpret_cast<const double*>(a);
  const auto* y = reinterpret_cast<const double*>(b);
  auto* z = reinterpret_cast<double*>(to);
  for (int i = 0; i < 2 * n; i += 4) {
    const __m256d u = _mm256_loadu_pd(x + i), v = _mm256_loadu_pd(y + i);
    const __m256d re = _mm256_mul_pd(_mm256_movedup_pd(u), v);
    const __m256d im = _mm256_mul_pd(_mm256_permute_pd(u, 0xF), _mm256_permute_pd(v, 0x5));
    _mm256_storeu_pd(z + i, _mm256_addsub_pd(re, im));
  }
  _mm256_zeroupper();
}

// Mul of the n (a multiple of 4) pairs (re[k], im[k]), as doubles, by b.
DIALWAV_DETECT_AVX_TARGET void MulFloatsAvx(const float* re, const float* im,
                                            const std::complex<double>* b, int n,
                                            std::complex<double>* to) {
  const auto* y = reinterpret_cast<const double*>(b);
  auto* z = reinterpret_cast<double*>(to);
  for (int k = 0; k < n; k += 4) {
    const __m128 r = _mm_loadu_ps(re + k), i = _mm_loadu_ps(im + k);
    // Pairs k, k + 1, then k + 2, k + 3: each part twice.
    const __m256d rs[2] = {_mm256_cvtps_pd(_mm_unpacklo_ps(r, r)),
                           _mm256_cvtps_pd(_mm_unpackhi_ps(r, r))};
    const __m256d is[2] = {_mm256_cvtps_pd(_mm_unpacklo_ps(i, i)),
                           _mm256_cvtps_pd(_mm_unpackhi_ps(i, i))};
    for (int h = 0; h < 2; ++h) {
      const __m256d v = _mm256_loadu_pd(y + 2 * k + 4 * h);
      const __m256d a = _mm256_mul_pd(rs[h], v);
      const __m256d c = _mm256_mul_pd(is[h], _mm256_permute_pd(v, 0x5));
      _mm256_storeu_pd(z + 2 * k + 4 * h, _mm256_addsub_pd(a, c));
    }
  }
  _mm256_zeroupper();
}

// Helpers of HighPassAvx.
DIALWAV_DETECT_AVX_TARGET inline __m256d Join(__m128d low, __m128d high) {
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(low), high, 1);
}
DIALWAV_DETECT_AVX_TARGET inline __m256d Both(double low, double high) {
  return Join(_mm_set1_pd(low), _mm_set1_pd(high));
}
inline __m128d PairAt(const float* in) {
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in))));
}
// One section over a pair as in DtmfDetector::HighPass: f its 5 coefficients.
inline __m128d SectionPair(const double* f, double c2, double c4, __m128d i0, __m128d i2,
                           __m128d i4, __m128d o2, __m128d o4) {
  __m128d v = _mm_mul_pd(_mm_set1_pd(f[0]), i0);
  v = _mm_add_pd(v, _mm_mul_pd(_mm_set1_pd(f[1]), _mm_shuffle_pd(i2, i0, 1)));
  v = _mm_add_pd(v, _mm_mul_pd(_mm_set1_pd(f[2]), i2));
  v = _mm_add_pd(v, _mm_mul_pd(_mm_set1_pd(f[3]), _mm_shuffle_pd(i4, i2, 1)));
  v = _mm_add_pd(v, _mm_mul_pd(_mm_set1_pd(f[4]), i4));
  v = _mm_sub_pd(v, _mm_mul_pd(_mm_set1_pd(c4), o4));
  return _mm_sub_pd(v, _mm_mul_pd(_mm_set1_pd(c2), o2));
}

// Pairs by which the second section follows the first in HighPassAvx.
constexpr std::size_t kSectionLag = 5;

// Both sections of the high-pass as in DtmfDetector::HighPass, in vectors of
// four: the first section's pair of samples in the low half, the second
// section's pair kSectionLag pairs earlier in the high half, so that one
// operation serves both sections, and the second section's input, the first
// one's output, is ready long before it is needed. Each sample by the same
// operations in the same order as one at a time. e: the sections' 5
// coefficients each, c2, c4: their recursions'; x, y, z: their last 4 inputs
// and outputs, oldest first. out holds the first section's output until the
// second overwrites it. Returns how many samples were done (an even number;
// none when there are too few).
DIALWAV_DETECT_AVX_TARGET std::size_t HighPassAvx(const float* in, std::size_t n, const double* e,
                                                  const double* c2, const double* c4, double* x,
                                                  double* y, double* z, double* out) {
  constexpr std::size_t kLag = 2 * kSectionLag;  // in samples
  if (n < kLag + 2) return 0;
  __m128d x4 = _mm_loadu_pd(x), x2 = _mm_loadu_pd(x + 2);
  __m128d y4 = _mm_loadu_pd(y), y2 = _mm_loadu_pd(y + 2);
  // The second section's inputs and outputs before the first pair.
  __m128d u4 = y4, u2 = y2;
  __m128d z4 = _mm_loadu_pd(z), z2 = _mm_loadu_pd(z + 2);
  // The first pairs through the first section alone.
  for (std::size_t j = 0; j < kLag; j += 2) {
    const __m128d x0 = PairAt(in + j);
    const __m128d y0 = SectionPair(e, c2[0], c4[0], x0, x2, x4, y2, y4);
    _mm_storeu_pd(out + j, y0);
    x4 = x2;
    x2 = x0;
    y4 = y2;
    y2 = y0;
  }
  // Inputs (i) and outputs (o) of both halves, one and two pairs back.
  __m256d i4 = Join(x4, u4), i2 = Join(x2, u2);
  __m256d o4 = Join(y4, z4), o2 = Join(y2, z2);
  const __m256d a0 = Both(e[0], e[5]), a1 = Both(e[1], e[6]), a2 = Both(e[2], e[7]),
                a3 = Both(e[3], e[8]), a4 = Both(e[4], e[9]);
  const __m256d p2 = Both(c2[0], c2[1]), p4 = Both(c4[0], c4[1]);
  std::size_t j = kLag;
  for (; j + 2 <= n; j += 2) {
    const __m256d i0 = Join(PairAt(in + j), _mm_loadu_pd(out + j - kLag));
    __m256d v = _mm256_mul_pd(a0, i0);
    v = _mm256_add_pd(v, _mm256_mul_pd(a1, _mm256_shuffle_pd(i2, i0, 5)));
    v = _mm256_add_pd(v, _mm256_mul_pd(a2, i2));
    v = _mm256_add_pd(v, _mm256_mul_pd(a3, _mm256_shuffle_pd(i4, i2, 5)));
    v = _mm256_add_pd(v, _mm256_mul_pd(a4, i4));
    v = _mm256_sub_pd(v, _mm256_mul_pd(p4, o4));
    const __m256d o0 = _mm256_sub_pd(v, _mm256_mul_pd(p2, o2));
    _mm_storeu_pd(out + j, _mm256_castpd256_pd128(o0));
    _mm_storeu_pd(out + j - kLag, _mm256_extractf128_pd(o0, 1));
    i4 = i2;
    i2 = i0;
    o4 = o2;
    o2 = o0;
  }
  _mm_storeu_pd(x, _mm256_castpd256_pd128(i4));
  _mm_storeu_pd(x + 2, _mm256_castpd256_pd128(i2));
  _mm_storeu_pd(y, _mm256_castpd256_pd128(o4));
  _mm_storeu_pd(y + 2, _mm256_castpd256_pd128(o2));
  // The last pairs through the second section alone.
  u4 = _mm256_extractf128_pd(i4, 1);
  u2 = _mm256_extractf128_pd(i2, 1);
  z4 = _mm256_extractf128_pd(o4, 1);
  z2 = _mm256_extractf128_pd(o2, 1);
  for (std::size_t p = j - kLag; p < j; p += 2) {
    const __m128d u0 = _mm_loadu_pd(out + p);
    const __m128d z0 = SectionPair(e + 5, c2[1], c4[1], u0, u2, u4, z2, z4);
    _mm_storeu_pd(out + p, z0);
    u4 = u2;
    u2 = u0;
    z4 = z2;
    z2 = z0;
  }
  _mm_storeu_pd(z, z4);
  _mm_storeu_pd(z + 2, z2);
  _mm256_zeroupper();
  return j;
}
#endif

}  // namespace

void DtmfDetector::Stage::Design(double inRate, double cutoffHz, double transitionHz,
                                 std::uint64_t upBy, std::uint64_t downBy) {
  active = true;
  up = upBy;
  down = downBy;
  phases = static_cast<std::uint32_t>(std::min(up, kMaxPhases));
  // Kaiser's estimates of length and shape for the stopband attenuation.
  const double width = 2.0 * kPi * transitionHz / inRate;
  const double length = (kStopbandDb - 7.95) / (2.285 * width) + 1.0;
  half = static_cast<std::int64_t>(std::ceil(length / 2.0));
  const auto count = static_cast<std::uint32_t>(2 * half);
  taps = (count + 7) / 8 * 8;
  const double beta = 0.1102 * (kStopbandDb - 8.7);
  const double scale = BesselI0(beta);
  const double band = 2.0 * cutoffHz / inRate;
  table.assign(std::size_t{phases} * taps, 0.0f);
  for (std::uint32_t p = 0; p < phases; ++p) {
    // Taps m = 0 .. count-1 take the input at base - half + 1 + m, which lies
    // t = fraction + half - 1 - m samples before the output's time.
    const double fraction = static_cast<double>(p) / phases;
    std::vector<double> h(count);
    double total = 0;
    for (std::uint32_t m = 0; m < count; ++m) {
      const double t = fraction + static_cast<double>(half) - 1.0 - m;
      const double r = t / static_cast<double>(half);
      if (std::fabs(r) >= 1.0) continue;
      const double x = kPi * band * t;
      const double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(x) / x;
      h[m] = band * sinc * BesselI0(beta * std::sqrt(1.0 - r * r)) / scale;
      total += h[m];
    }
    // Unit gain at 0 Hz in every phase.
    for (std::uint32_t m = 0; m < count; ++m) {
      table[std::size_t{p} * taps + m] = static_cast<float>(h[m] / total);
    }
  }
  if (phases == up && up > 1) {
    // An exact ratio visits the phases in a fixed cycle, 0, part, 2 part ..
    // (mod up): rows stored in that order are read front to back.
    std::vector<float> cycle(table.size());
    const std::uint64_t part = down % up;
    for (std::uint64_t q = 0; q < up; ++q) {
      const std::uint64_t p = q * part % up;
      std::copy_n(table.begin() + static_cast<std::ptrdiff_t>(p * taps), taps,
                  cycle.begin() + static_cast<std::ptrdiff_t>(q * taps));
    }
    table.swap(cycle);
    advance.resize(up);
    for (std::uint64_t q = 0; q < up; ++q) {
      advance[q] = static_cast<std::int32_t>(down / up + (q * part % up + part >= up ? 1 : 0));
    }
    // Eight outputs at a time from any row: its rows side by side (the
    // first 7 once more after the last), and their taps' offsets.
    table.resize((up + 7) * taps);
    for (std::uint64_t q = up; q < up + 7; ++q) {
      std::copy_n(table.begin() + static_cast<std::ptrdiff_t>(q % up * taps), taps,
                  table.begin() + static_cast<std::ptrdiff_t>(q * taps));
    }
    steps.resize(9 * up);
    for (std::uint64_t q = 0; q < up; ++q) {
      std::int32_t at = 0;
      for (std::uint64_t j = 0; j < 9; ++j) {
        steps[9 * q + j] = at;
        at += advance[(q + j) % up];
      }
    }
  }
  // Zeros stand for the input before the first sample.
  buffer.assign(static_cast<std::size_t>(2 * half + taps), 0.0f);
  bufferStart = -static_cast<std::int64_t>(buffer.size());
  end = 0;
  zeroFrom = bufferStart;
  base = 0;
  remainder = 0;
  row = 0;
}

void DtmfDetector::Stage::Append(const float* in, std::size_t count, bool zeros) {
  // Input found to be all +0.0 is taken as silence.
  const std::size_t tail = zeros ? 0 : ZeroTail(in, count);
  // Keep what the next output reaches back to (a few dozen samples, moved
  // to the front), then the input behind it.
  const std::int64_t keep = std::min(base - half + 1, end);
  if (keep > bufferStart) {
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(keep - bufferStart),
              buffer.begin() + static_cast<std::ptrdiff_t>(end - bufferStart), buffer.begin());
    bufferStart = keep;
  }
  const auto need = static_cast<std::size_t>(end - bufferStart) + count;
  if (buffer.size() < need) buffer.resize(need);
  float* to = buffer.data() + (end - bufferStart);
  if (tail == 0) {
    // When all the next outputs reach is silence, Run and RunWhole read none
    // of it, and the output after them reaches back at most 2 half + taps
    // samples from the end: only those are written.
    const bool quiet = zeroFrom <= std::max(base - half + 1, bufferStart);
    const auto reach = static_cast<std::size_t>(2 * half + taps);
    const std::size_t skip = quiet && count > reach ? count - reach : 0;
    std::fill_n(to + skip, count - skip, 0.0f);
  } else {
    std::copy_n(in, count, to);
    zeroFrom = end + static_cast<std::int64_t>(tail);
  }
  end += static_cast<std::int64_t>(count);
}

std::size_t DtmfDetector::Stage::Run(const float* in, std::size_t count, bool zeros,
                                     std::vector<float>& out) {
  Append(in, count, zeros);
  if (up == 1) {
    out.clear();
    RunWhole(out);
    return out.size();
  }
  // The step from one output to the next, in whole input samples and 1/up.
  const auto whole = static_cast<std::int64_t>(down / up);
  const std::uint64_t part = down % up;
  const float* data = buffer.data();
  const bool exact = phases == up;
  // Digital silence: every output from here on is +0.0.
  const bool silent = zeroFrom <= std::max(base - half + 1, bufferStart);
#ifdef DIALWAV_DETECT_AVX
  const bool avx = HaveAvx();
#endif
  // Room for every output the input completes (each moves on by at least
  // one input sample), filled through a pointer, the state in locals; out
  // keeps its size from one call to the next, so that it is not zero-filled
  // each time.
  const auto room = static_cast<std::size_t>(std::max<std::int64_t>(end - base + 1, 0));
  if (out.size() < room) out.resize(room);
  float* to = out.data();
  std::size_t made = 0;
  std::int64_t b = base;
  std::uint64_t r = remainder, q = row;
  if (silent && exact) {
    // Output n lies at b + (r + n down) / up and is complete while that is
    // at most `last`: all of them at once, zeros.
    const std::int64_t last = end - static_cast<std::int64_t>(taps) + half - 1;
    if (b <= last) {
      const std::uint64_t n = (static_cast<std::uint64_t>(last - b) * up + up - 1 - r) / down + 1;
      const std::uint64_t total = r + n * down;
      b += static_cast<std::int64_t>(total / up);
      r = total % up;
      q = (q + n) % up;
      made = static_cast<std::size_t>(n);
      std::fill_n(to, made, 0.0f);
    }
  }
  if (exact && !silent) {
    // A pause between tones is digital silence too short to fill a call:
    // groups of outputs whose inputs are all +0.0 are +0.0 (see ZeroTail),
    // without the sums; the others, where there is AVX, by ResampleAvx.
    constexpr std::uint64_t kGroup = 64;
    for (;;) {
      const std::int64_t first = b - half + 1;
      // After the last input sample the group's last output reaches.
      const std::int64_t stop = b + static_cast<std::int64_t>((r + (kGroup - 1) * down) / up) -
                                half + 1 + static_cast<std::int64_t>(taps);
      if (stop > end) break;
      const float* x = data + (first - bufferStart);
      if (ZeroTail(x, static_cast<std::size_t>(stop - first)) == 0) {
        std::fill_n(to + made, kGroup, 0.0f);
        made += kGroup;
        const std::uint64_t total = r + kGroup * down;
        b += static_cast<std::int64_t>(total / up);
        r = total % up;
        q = (q + kGroup) % up;
        continue;
      }
#ifdef DIALWAV_DETECT_AVX
      if (avx) {
        std::int64_t moved = 0;
        made += ResampleAvx(table.data(), taps, advance.data(), steps.data(), up, x, stop - first,
                            q, moved, to + made);
        b += moved;
        r = q * part % up;
        continue;
      }
#endif
      break;
    }
  }
#ifdef DIALWAV_DETECT_AVX
  if (exact && !silent && avx) {
    const std::int64_t first = b - half + 1;
    std::int64_t moved = 0;
    made += ResampleAvx(table.data(), taps, advance.data(), steps.data(), up,
                        data + (first - bufferStart), end - first, q, moved, to + made);
    b += moved;
    r = q * part % up;
  }
#endif
  for (;;) {
    // The nearest of the phases; rounding up to the last means the next sample.
    std::uint64_t p = q;  // the row of the phase `r`
    std::int64_t at = b;
    if (!exact) {
      p = (r * phases + up / 2) / up;
      if (p == phases) {
        p = 0;
        ++at;
      }
    }
    const std::int64_t first = at - half + 1;
    if (first + static_cast<std::int64_t>(taps) > end) break;
    const float* h = table.data() + p * taps;
    const float* x = data + (first - bufferStart);
    float y = 0.0f;
    if (!silent) {
#ifdef DIALWAV_DETECT_AVX
      y = avx ? DotAvx(h, x, taps) : Dot(h, x, taps);
#else
      y = Dot(h, x, taps);
#endif
    }
    to[made++] = y;
    // On by whole + part / up, without branches (the carry comes irregularly).
    r += part;
    const bool carry = r >= up;
    r -= carry ? up : 0;
    b += whole + static_cast<std::int64_t>(carry);
    ++q;
    q = q == up ? 0 : q;
  }
  base = b;
  remainder = r;
  row = q;
  return made;
}

void DtmfDetector::Stage::RunWhole(std::vector<float>& out) {
  // Decimation by a whole factor D: output j takes the inputs from jD - half
  // + 1 on. Split into D interleaved streams, the inputs of 16 consecutive
  // outputs for one tap lie side by side, so that 16 outputs are summed at
  // once, tap after tap (the same order for every output, so the result
  // does not depend on how the input was cut).
  const auto d = static_cast<std::int64_t>(down);
  const std::int64_t last = end - 1 - half;  // the last input time an output can stand for
  if (last < base) return;
  const std::int64_t k = (last - base) / d + 1;
  const std::int64_t first = base - half + 1;
  if (zeroFrom <= first) {
    out.insert(out.end(), static_cast<std::size_t>(k), 0.0f);  // digital silence
  } else {
    Decimate(k, out);
  }
  base += k * d;
}

void DtmfDetector::Stage::Decimate(std::int64_t k, std::vector<float>& out) {
  const auto d = static_cast<std::int64_t>(down);
  const std::int64_t n = 2 * half;
  constexpr std::int64_t kGroup = 32;
  const std::int64_t groups = (k + kGroup - 1) / kGroup;
  const std::int64_t length = groups * kGroup + (n - 1) / d + 1;
  lanes.resize(static_cast<std::size_t>(d * length));
  const std::int64_t first = base - half + 1;
  for (std::int64_t r = 0; r < d; ++r) {
    float* lane = lanes.data() + r * length;
    const std::int64_t from = first + r - bufferStart;
    const std::int64_t have = std::min(length, (end - bufferStart - from + d - 1) / d);
    const float* x = buffer.data() + from;
    for (std::int64_t i = 0; i < have; ++i) lane[i] = x[i * d];
    std::fill(lane + std::max<std::int64_t>(have, 0), lane + length, 0.0f);
  }
  offsets.resize(static_cast<std::size_t>(n));
  for (std::int64_t m = 0; m < n; ++m) {
    offsets[static_cast<std::size_t>(m)] = static_cast<std::size_t>((m % d) * length + m / d);
  }
  const float* h = table.data();
  const std::size_t* offset = offsets.data();
  for (std::int64_t g = 0; g < groups; ++g) {
    // Each output's sum runs over the taps in order, one rounding for each
    // product and each addition, alike with vectors and without.
    float acc[kGroup];
    const float* lane = lanes.data() + g * kGroup;
#ifdef DIALWAV_DETECT_SSE2
    __m128 a[kGroup / 4];
    for (__m128& v : a) v = _mm_setzero_ps();
    for (std::int64_t m = 0; m < n; ++m) {
      const __m128 c = _mm_set1_ps(h[m]);
      const float* x = lane + offset[m];
      for (int v = 0; v < kGroup / 4; ++v) {
        a[v] = _mm_add_ps(a[v], _mm_mul_ps(c, _mm_loadu_ps(x + 4 * v)));
      }
    }
    for (int v = 0; v < kGroup / 4; ++v) _mm_storeu_ps(acc + 4 * v, a[v]);
#else
    for (float& v : acc) v = 0.0f;
    for (std::int64_t m = 0; m < n; ++m) {
      const float c = h[m];
      const float* x = lane + offset[m];
      for (int l = 0; l < kGroup; ++l) acc[l] += c * x[l];
    }
#endif
    const std::int64_t take = std::min(kGroup, k - g * kGroup);
    out.insert(out.end(), acc, acc + take);
  }
}

void DtmfDetector::HalfBand::Design(double inRate) {
  // A half-band filter: h[0] = 1/2, h[n] = 0 for even n, and for odd n a
  // Kaiser-windowed sinc(n / 2) / 2 with the odd taps scaled to unit gain
  // at 0 Hz. Its response is symmetric about inRate / 4: passing 0-kPassEdge
  // within 0.1 % it stops inRate / 2 - kPassEdge up to inRate / 2, all that
  // folds into 0-kPassEdge at the halved rate. Kaiser's estimate of the
  // length, then as many more taps as the response needs to meet the
  // attenuation on a grid.
  const double width = 2.0 * kPi * (inRate / 2.0 - 2.0 * kHalfBandEdge) / inRate;
  const double estimate = (kStopbandDb - 7.95) / (2.285 * width);
  half = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil((estimate + 2.0) / 4.0)));
  const double beta = 0.1102 * (kStopbandDb - 8.7);
  const double scale = BesselI0(beta);
  const double limit = std::pow(10.0, -kStopbandDb / 20.0);
  for (;; ++half) {
    const double reach = 2.0 * static_cast<double>(half);
    std::vector<double> c(static_cast<std::size_t>(half));
    double total = 0;
    for (std::int64_t k = 1; k <= half; ++k) {
      const double n = 2.0 * static_cast<double>(k) - 1.0;
      const double r = n / reach;
      const double sinc = std::sin(kPi * n / 2.0) / (kPi * n);
      c[static_cast<std::size_t>(k - 1)] = sinc * BesselI0(beta * std::sqrt(1.0 - r * r)) / scale;
      total += c[static_cast<std::size_t>(k - 1)];
    }
    for (double& v : c) v *= 0.25 / total;
    auto response = [&c, inRate](double hz) {
      double sum = 0.5;
      for (std::size_t k = 0; k < c.size(); ++k) {
        sum += 2.0 * c[k] * std::cos(2.0 * kPi * hz / inRate * (2.0 * static_cast<double>(k) + 1.0));
      }
      return sum;
    };
    // (From the edge down: a length that falls short does so near the edge,
    // and is found so with few points.)
    bool meets = true;
    constexpr int kGrid = 400;
    for (int i = kGrid; i >= 0 && meets; --i) {
      const double f = kHalfBandEdge * i / kGrid;
      meets = std::fabs(response(f) - 1.0) <= limit &&
              std::fabs(response(inRate / 2.0 - f)) <= limit;
    }
    if (meets || half >= 64) {
      taps.assign(c.begin(), c.end());
      break;
    }
  }
  // Zeros stand for the input before the first sample: x[-(2K - 1) .. -1],
  // K - 1 even ones and K odd ones.
  evens.assign(static_cast<std::size_t>(half - 1), 0.0f);
  odds.assign(static_cast<std::size_t>(half), 0.0f);
  evenStart = -(half - 1);
  oddStart = -half;
  end = 0;
  zeroFrom = -(2 * half - 1);
  next = 0;
  made = 0;
  silent = false;
}

void DtmfDetector::HalfBand::Room(std::size_t count, float*& first, float*& second) {
  // Output `next` takes the evens from x[2 next] and the odds from
  // x[2 (next - K) + 1] on: what lies before is dropped, the rest (some K
  // and 2K samples) moved to the front.
  const std::int64_t evenEnd = (end + 1) / 2, oddEnd = end / 2;
  if (next > evenStart) {
    std::copy(evens.begin() + static_cast<std::ptrdiff_t>(next - evenStart),
              evens.begin() + static_cast<std::ptrdiff_t>(evenEnd - evenStart), evens.begin());
    evenStart = next;
  }
  if (next - half > oddStart) {
    std::copy(odds.begin() + static_cast<std::ptrdiff_t>(next - half - oddStart),
              odds.begin() + static_cast<std::ptrdiff_t>(oddEnd - oddStart), odds.begin());
    oddStart = next - half;
  }
  const std::size_t more = (count + 1) / 2;
  const auto evenNeed = static_cast<std::size_t>(evenEnd - evenStart) + more;
  const auto oddNeed = static_cast<std::size_t>(oddEnd - oddStart) + more;
  if (evens.size() < evenNeed) evens.resize(evenNeed);
  if (odds.size() < oddNeed) odds.resize(oddNeed);
  float* e = evens.data() + (evenEnd - evenStart);
  float* o = odds.data() + (oddEnd - oddStart);
  const bool even = end % 2 == 0;
  first = even ? e : o;
  second = even ? o : e;
}

void DtmfDetector::HalfBand::Silence(std::size_t count, float* a, float* b) const {
  // When all the next outputs reach is silence, Compute reads none of it,
  // and the output after them reaches back less than 4K samples from the
  // end: only those are written (from an even place, a pair at a time).
  const bool quiet = zeroFrom <= 2 * next - (2 * half - 1);
  const auto reach = static_cast<std::size_t>(4 * half);
  const std::size_t skip = quiet && count > reach ? (count - reach) / 2 : 0;  // pairs
  std::fill_n(a + skip, (count + 1) / 2 - skip, 0.0f);
  std::fill_n(b + skip, count / 2 - skip, 0.0f);
}

void DtmfDetector::HalfBand::Run(const float* in, std::size_t count, bool zeros) {
  // Input found to be all +0.0 is taken as silence.
  const std::size_t tail = zeros ? 0 : ZeroTail(in, count);
  float* a = nullptr;
  float* b = nullptr;
  Room(count, a, b);
  if (tail == 0) {
    Silence(count, a, b);
  } else {
    std::size_t m = 0;  // pairs
#ifdef DIALWAV_DETECT_SSE2
    for (; 2 * m + 8 <= count; m += 4) {
      const __m128 p = _mm_loadu_ps(in + 2 * m), q = _mm_loadu_ps(in + 2 * m + 4);
      _mm_storeu_ps(a + m, _mm_shuffle_ps(p, q, _MM_SHUFFLE(2, 0, 2, 0)));
      _mm_storeu_ps(b + m, _mm_shuffle_ps(p, q, _MM_SHUFFLE(3, 1, 3, 1)));
    }
#endif
    for (; 2 * m + 2 <= count; ++m) {
      a[m] = in[2 * m];
      b[m] = in[2 * m + 1];
    }
    if (2 * m < count) a[m] = in[2 * m];
    zeroFrom = end + static_cast<std::int64_t>(tail);
  }
  end += static_cast<std::int64_t>(count);
  Compute();
}

void DtmfDetector::HalfBand::Run(const std::int16_t* in, std::size_t count) {
  // Each sample as a float (exact), split as it is converted; input found
  // to be all 0 is taken as silence.
  const std::size_t tail = ZeroTail(in, count);
  float* a = nullptr;
  float* b = nullptr;
  Room(count, a, b);
  if (tail == 0) {
    Silence(count, a, b);
    end += static_cast<std::int64_t>(count);
    Compute();
    return;
  }
  std::size_t m = 0;  // pairs
#ifdef DIALWAV_DETECT_SSE2
  for (; 2 * m + 8 <= count; m += 4) {
    // Four pairs as 32-bit lanes: the first of each in the low half.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * m));
    _mm_storeu_ps(a + m, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(v, 16), 16)));
    _mm_storeu_ps(b + m, _mm_cvtepi32_ps(_mm_srai_epi32(v, 16)));
  }
#endif
  for (; 2 * m + 2 <= count; ++m) {
    a[m] = static_cast<float>(in[2 * m]);
    b[m] = static_cast<float>(in[2 * m + 1]);
  }
  if (2 * m < count) a[m] = static_cast<float>(in[2 * m]);
  zeroFrom = end + static_cast<std::int64_t>(tail);
  end += static_cast<std::int64_t>(count);
  Compute();
}

// Output j stands for the input time 2j: x[2j] / 2 plus, for k = 1 .. K,
// h_k (x[2j - 2k + 1] + x[2j + 2k - 1]). With the input kept as its even
// and its odd samples apart, the inputs of consecutive outputs for one k lie
// side by side, so that four (or eight) outputs are summed at once; every
// output over its terms in the same order, with vectors and without.
void DtmfDetector::HalfBand::Compute() {
  const std::int64_t k = half;
  made = 0;
  silent = false;
  if (end - 2 * k < 2 * next) return;
  const std::int64_t outputs = (end - 2 * k) / 2 - next + 1;
  const auto n = static_cast<std::size_t>(outputs);
  if (out.size() < n) out.resize(n);
  float* y = out.data();
  made = n;
  // Digital silence: all that the outputs reach, from x[2 next - 2K + 1] on.
  // The outputs are +0.0 and are not written: the next stage is told, and
  // does not read them.
  silent = zeroFrom <= 2 * next - (2 * k - 1);
  if (silent) {
    next += outputs;
    return;
  }
  const float* o = evens.data() + (next - evenStart);  // x[2j] / 2 at o[j - next]
  const float* e = odds.data() + (next - oddStart);    // x[2j - 2k' + 1], x[2j + 2k' - 1]
  next += outputs;
  // A pause between tones is digital silence too short to fill a call:
  // groups of outputs whose inputs are all +0.0 are +0.0 (see ZeroTail),
  // without the sums.
  constexpr std::size_t kGroup = 64;
  const auto reach = static_cast<std::size_t>(2 * k - 1);
  for (std::size_t g = 0; g < n; g += kGroup) {
    const std::size_t m = std::min(kGroup, n - g);
    if (ZeroTail(o + g, m) == 0 && ZeroTail(e + g - k, m + reach) == 0) {
      std::fill_n(y + g, m, 0.0f);
    } else {
      Filter(e + g, o + g, m, y + g);
    }
  }
}

void DtmfDetector::HalfBand::Filter(const float* e, const float* o, std::size_t n, float* y) const {
  const float* h = taps.data();
  const std::int64_t k = half;
  std::size_t i = 0;
#ifdef DIALWAV_DETECT_AVX
  if (HaveAvx()) i = HalfBandAvx(e, o, h, k, n, y);
#endif
#ifdef DIALWAV_DETECT_SSE2
  const __m128 middle = _mm_set1_ps(0.5f);
  for (; i + 4 <= n; i += 4) {
    __m128 acc = _mm_mul_ps(middle, _mm_loadu_ps(o + i));
    for (std::int64_t t = 1; t <= k; ++t) {
      const __m128 pair = _mm_add_ps(_mm_loadu_ps(e + i - t), _mm_loadu_ps(e + i + t - 1));
      acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(h[t - 1]), pair));
    }
    _mm_storeu_ps(y + i, acc);
  }
#endif
  for (; i < n; ++i) {
    float acc = 0.5f * o[i];
    const float* x = e + i;
    for (std::int64_t t = 1; t <= k; ++t) acc += h[t - 1] * (x[-t] + x[t - 1]);
    y[i] = acc;
  }
}

DtmfDetector::DtmfDetector(std::uint32_t sampleRate)
    : rate(SupportsRate(sampleRate) ? sampleRate : kMinSampleRate),
      finished(!SupportsRate(sampleRate)) {
  // The front end: halved while the rate is at least kHalveFrom, then the
  // resampler to 8000 Hz.
  std::uint64_t factor = 1;
  double between = rate;
  while (between >= kHalveFrom) {
    halves.emplace_back();
    halves.back().Design(between);
    between /= 2.0;
    factor *= 2;
  }
  const std::uint64_t g = std::gcd(std::uint64_t{rate}, std::uint64_t{kInternalRate} * factor);
  const std::uint64_t up = std::uint64_t{kInternalRate} * factor / g, down = rate / g;
  if (up != down) {
    resample.Design(between, kInternalRate / 2.0, kStopHz - kPassHz, up, down);
  }
  // The high-pass: Butterworth of order 4 as two biquads, by the bilinear
  // transform with the cut-off prewarped.
  const double w0 = 2.0 * kPi * kHighPassHz / kInternalRate;
  const double qs[2] = {1.0 / (2.0 * std::sin(kPi / 8.0)), 1.0 / (2.0 * std::sin(3.0 * kPi / 8.0))};
  for (int k = 0; k < 2; ++k) {
    const double alpha = std::sin(w0) / (2.0 * qs[k]);
    const double c = std::cos(w0);
    const double a0 = 1.0 + alpha;
    Section& f = highPass[k];
    const double a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
    const double b0 = (1.0 + c) / 2.0 / a0, b1 = -(1.0 + c) / a0, b2 = b0;
    // 1 / (1 + a1 z^-1 + a2 z^-2) with numerator and denominator times
    // (1 - a1 z^-1 + a2 z^-2): the denominator keeps only z^-2 and z^-4, so
    // that the even and the odd samples are two independent recursions.
    f.e[0] = b0;
    f.e[1] = b1 - a1 * b0;
    f.e[2] = b2 - a1 * b1 + a2 * b0;
    f.e[3] = a2 * b1 - a1 * b2;
    f.e[4] = a2 * b2;
    f.c2 = 2.0 * a2 - a1 * a1;
    f.c4 = a2 * a2;
  }

  for (int k = 0; k < kGroupSize; ++k) {
    laneHz[k] = kLowHz[k];
    laneHz[kGroupSize + k] = kHighHz[k];
    laneHz[2 * kGroupSize + k] = 2.0 * kHighHz[k];
  }
  // e^(-i w m) for the samples m of a block, lane by lane. Whole hertz: the
  // phase turns (hz m mod rate) / rate, exact in integers.
  for (std::uint32_t m = 0; m < kBlockLength; ++m) {
    for (int k = 0; k < kLanes; ++k) {
      const auto hz = static_cast<std::uint64_t>(laneHz[k]);
      const double turns = static_cast<double>((hz * m) % kInternalRate) / kInternalRate;
      phaseTable[m * 2 * kLanes + k] = static_cast<float>(std::cos(2.0 * kPi * turns));
      phaseTable[m * 2 * kLanes + kLanes + k] = static_cast<float>(-std::sin(2.0 * kPi * turns));
    }
  }
  for (int k = 0; k < kLanes; ++k) {
    const auto hz = static_cast<std::uint64_t>(laneHz[k]);
    const double turns = static_cast<double>((hz * kBlockLength) % kInternalRate) / kInternalRate;
    step[k] = std::polar(1.0, -2.0 * kPi * turns);
  }
  StartPhase();
}

void DtmfDetector::StartPhase() {
  // The phase at the first sample of the next block: turned on by one
  // block's worth, and once a second (whole hertz: (hz n mod rate) / rate
  // turns, exact in integers) taken afresh so that rounding cannot build up.
  const std::int64_t first = blocks * kBlockLength;
  if (blocks % kPhaseRefresh == 0) {
    const auto inSecond = static_cast<std::uint64_t>(first) % kInternalRate;
    for (int k = 0; k < kLanes; ++k) {
      const auto hz = static_cast<std::uint64_t>(laneHz[k]);
      const double turns = static_cast<double>((hz * inSecond) % kInternalRate) / kInternalRate;
      phase[k] = std::polar(1.0, -2.0 * kPi * turns);
    }
  } else {
#ifdef DIALWAV_DETECT_AVX
    if (HaveAvx()) {
      MulAvx(phase, step, kLanes, phase);
      return;
    }
#endif
    for (int k = 0; k < kLanes; ++k) phase[k] = Mul(phase[k], step[k]);
  }
}

void DtmfDetector::Process(const std::int16_t* samples, std::size_t count) {
  if (finished) return;
  for (std::size_t at = 0; at < count; at += kPiece) {
    const std::size_t n = std::min(kPiece, count - at);
    if (!halves.empty()) {
      // Straight into the first half-band stage's buffer.
      inputSamples += static_cast<std::int64_t>(n);
      halves[0].Run(samples + at, n);
      FeedStage(1, halves[0].out.data(), halves[0].made, halves[0].silent);
      continue;
    }
    scratch.resize(n);
    for (std::size_t i = 0; i < n; ++i) scratch[i] = static_cast<float>(samples[at + i]);
    Feed(scratch.data(), n);
  }
}

void DtmfDetector::Process(const float* samples, std::size_t count) {
  if (finished) return;
  for (std::size_t at = 0; at < count; at += kPiece) {
    const std::size_t n = std::min(kPiece, count - at);
    scratch.resize(n);
    // Values past kMaxFloatSample (60 dB over full scale, nothing a
    // recording holds) are taken as that, so that no sum can overflow;
    // values that are not finite as 0.
    const float* in = samples + at;
    float* out = scratch.data();
    std::size_t i = 0;
#ifdef DIALWAV_DETECT_SSE2
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 top = _mm_set1_ps(kMaxFloatSample), bottom = _mm_set1_ps(-kMaxFloatSample);
    const __m128 unit = _mm_set1_ps(32768.0f);
    for (; i + 4 <= n; i += 4) {
      const __m128 v = _mm_loadu_ps(in + i);
      const __m128 finite = _mm_cmplt_ps(_mm_and_ps(v, magnitude), infinity);
      const __m128 c = _mm_mul_ps(_mm_min_ps(_mm_max_ps(v, bottom), top), unit);
      _mm_storeu_ps(out + i, _mm_and_ps(finite, c));
    }
#endif
    for (; i < n; ++i) {
      const float v = in[i];
      out[i] = std::isfinite(v) ? std::clamp(v, -kMaxFloatSample, kMaxFloatSample) * 32768.0f : 0.0f;
    }
    Feed(out, n);
  }
}

void DtmfDetector::Feed(const float* samples, std::size_t count) {
  inputSamples += static_cast<std::int64_t>(count);
  FeedStage(0, samples, count, false);
}

void DtmfDetector::FeedStage(std::size_t stage, const float* samples, std::size_t count,
                             bool zeros) {
  const float* x = samples;
  std::size_t n = count;
  bool z = zeros;
  for (std::size_t s = stage; s < halves.size(); ++s) {
    halves[s].Run(x, n, z);
    x = halves[s].out.data();
    n = halves[s].made;
    z = halves[s].silent;
  }
  if (z && !halves.empty() && !resample.active) {
    // (Not reached: the halved rate stays at 11025 Hz or more.)
    internal.assign(n, 0.0f);
    x = internal.data();
  }
  if (resample.active) {
    n = resample.Run(x, n, z, internal);
    x = internal.data();
  }
  Analysis(x, n);
}

void DtmfDetector::Analysis(const float* samples, std::size_t count) {
  const std::int64_t first = internalSamples;  // the index of samples[0]
  internalSamples += static_cast<std::int64_t>(count);
  // Through the high-pass in pieces that end where the sample's index is a
  // multiple of kStillLength (each sample's value does not depend on where
  // the pieces begin), then block by block into the block's buffer; the
  // block's sums are taken when it is complete, always in the same order,
  // however the input was cut.
  double filtered[kStillLength];
  for (std::size_t i = 0; i < count;) {
    const auto offset =
        static_cast<std::size_t>((first + static_cast<std::int64_t>(i)) % kStillLength);
    const std::size_t n = std::min(kStillLength - offset, count - i);
    const float* in = samples + i;
    const bool silent = ZeroTail(in, n) == 0;
    const double* values = silent ? StillOutputs(offset, n) : nullptr;
    if (values != nullptr) {
      if (stillFrom < 0) stillFrom = first + static_cast<std::int64_t>(i);
    } else {
      stillFrom = -1;
      // Only a whole piece of silence can show the cycle: the state before
      // it is kept for that alone.
      const bool mayCycle = silent && n == kStillLength;
      Section before[2];
      if (mayCycle) std::copy_n(highPass, 2, before);
      HighPass(in, n, filtered);
      values = filtered;
      auto same = [](const Section& a, const Section& b) {
        return SameBits(a.x, b.x, 4) && SameBits(a.y, b.y, 4);
      };
      if (mayCycle && same(before[0], highPass[0]) && same(before[1], highPass[1])) RecordStill();
    }
    i += n;
    for (std::size_t j = 0; j < n;) {
      const std::size_t take = std::min<std::size_t>(n - j, kBlockLength - filled);
      std::copy_n(values + j, take, band + filled);
      filled += static_cast<std::uint32_t>(take);
      j += take;
      if (filled == kBlockLength) EndBlock();
    }
  }
}

const double* DtmfDetector::StillOutputs(std::size_t offset, std::size_t n) {
  if (!still.known) return nullptr;
  // The state at an offset: the last four inputs (silence) and the last
  // four outputs of each section, those before the offset in the cycle.
  auto at = [](std::size_t offset, int k) { return (offset + kStillLength - 4 + k) % kStillLength; };
  Section& f = highPass[0];
  Section& g = highPass[1];
  for (int k = 0; k < 4; ++k) {
    const std::size_t m = at(offset, k);
    if (std::bit_cast<std::uint64_t>(f.x[k]) != 0 ||
        std::bit_cast<std::uint64_t>(f.y[k]) != std::bit_cast<std::uint64_t>(still.y[m]) ||
        std::bit_cast<std::uint64_t>(g.y[k]) != std::bit_cast<std::uint64_t>(still.z[m])) {
      return nullptr;
    }
  }
  // The same state and the same inputs: the same outputs, to the bit, and
  // the state at the end of them.
  for (int k = 0; k < 4; ++k) {
    const std::size_t m = at(offset + n, k);
    f.y[k] = still.y[m];
    g.y[k] = still.z[m];
  }
  return still.z + offset;
}

void DtmfDetector::RecordStill() {
  // The cycle once more, two samples at a time, from the state it returns
  // to: the first section's outputs are the last two of its state.
  const float zeros[2] = {};
  for (std::size_t m = 0; m < kStillLength; m += 2) {
    HighPass(zeros, 2, still.z + m);
    still.y[m] = highPass[0].y[2];
    still.y[m + 1] = highPass[0].y[3];
  }
  still.known = true;
  for (StillSums& sums : stillSums) sums.known = false;
}

void DtmfDetector::HighPass(const float* in, std::size_t n, double* out) {
  // The two sections in one pass. Sample j of a section:
  // out = ((((e0 x[j] + e1 x[j-1]) + e2 x[j-2]) + e3 x[j-3]) + e4 x[j-4]
  //       - c4 y[j-4]) - c2 y[j-2], two samples at once where there is SSE2
  // (the recursion reaches back two samples, so the pair is independent),
  // with the same operations in the same order as one at a time.
  Section& f = highPass[0];
  Section& g = highPass[1];
  double* x = f.x;  // the section's last 4 inputs, oldest first
  double* y = f.y;  // its last 4 outputs: the second section's inputs
  double* z = g.y;  // the second section's last 4 outputs
  std::size_t j = 0;
#ifdef DIALWAV_DETECT_AVX
  if (HaveAvx()) {
    const double e[10] = {f.e[0], f.e[1], f.e[2], f.e[3], f.e[4],
                          g.e[0], g.e[1], g.e[2], g.e[3], g.e[4]};
    const double c2[2] = {f.c2, g.c2}, c4[2] = {f.c4, g.c4};
    j = HighPassAvx(in, n, e, c2, c4, x, y, z, out);
  }
#endif
#ifdef DIALWAV_DETECT_SSE2
  if (j + 2 <= n) {
    const __m128d a0 = _mm_set1_pd(f.e[0]), a1 = _mm_set1_pd(f.e[1]), a2 = _mm_set1_pd(f.e[2]),
                  a3 = _mm_set1_pd(f.e[3]), a4 = _mm_set1_pd(f.e[4]);
    const __m128d p2 = _mm_set1_pd(f.c2), p4 = _mm_set1_pd(f.c4);
    const __m128d b0 = _mm_set1_pd(g.e[0]), b1 = _mm_set1_pd(g.e[1]), b2 = _mm_set1_pd(g.e[2]),
                  b3 = _mm_set1_pd(g.e[3]), b4 = _mm_set1_pd(g.e[4]);
    const __m128d q2 = _mm_set1_pd(g.c2), q4 = _mm_set1_pd(g.c4);
    // Pairs of samples: [j-4, j-3] and [j-2, j-1].
    __m128d x4 = _mm_loadu_pd(x), x2 = _mm_loadu_pd(x + 2);
    __m128d y4 = _mm_loadu_pd(y), y2 = _mm_loadu_pd(y + 2);
    __m128d z4 = _mm_loadu_pd(z), z2 = _mm_loadu_pd(z + 2);
    for (; j + 2 <= n; j += 2) {
      const __m128d x0 = _mm_cvtps_pd(_mm_castsi128_ps(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + j))));
      __m128d v = _mm_mul_pd(a0, x0);
      v = _mm_add_pd(v, _mm_mul_pd(a1, _mm_shuffle_pd(x2, x0, 1)));
      v = _mm_add_pd(v, _mm_mul_pd(a2, x2));
      v = _mm_add_pd(v, _mm_mul_pd(a3, _mm_shuffle_pd(x4, x2, 1)));
      v = _mm_add_pd(v, _mm_mul_pd(a4, x4));
      v = _mm_sub_pd(v, _mm_mul_pd(p4, y4));
      const __m128d y0 = _mm_sub_pd(v, _mm_mul_pd(p2, y2));
      __m128d w = _mm_mul_pd(b0, y0);
      w = _mm_add_pd(w, _mm_mul_pd(b1, _mm_shuffle_pd(y2, y0, 1)));
      w = _mm_add_pd(w, _mm_mul_pd(b2, y2));
      w = _mm_add_pd(w, _mm_mul_pd(b3, _mm_shuffle_pd(y4, y2, 1)));
      w = _mm_add_pd(w, _mm_mul_pd(b4, y4));
      w = _mm_sub_pd(w, _mm_mul_pd(q4, z4));
      const __m128d z0 = _mm_sub_pd(w, _mm_mul_pd(q2, z2));
      _mm_storeu_pd(out + j, z0);
      x4 = x2;
      x2 = x0;
      y4 = y2;
      y2 = y0;
      z4 = z2;
      z2 = z0;
    }
    _mm_storeu_pd(x, x4);
    _mm_storeu_pd(x + 2, x2);
    _mm_storeu_pd(y, y4);
    _mm_storeu_pd(y + 2, y2);
    _mm_storeu_pd(z, z4);
    _mm_storeu_pd(z + 2, z2);
  }
#endif
  for (; j < n; ++j) {
    const double x0 = in[j];
    const double v = f.e[0] * x0 + f.e[1] * x[3] + f.e[2] * x[2] + f.e[3] * x[1] + f.e[4] * x[0];
    const double y0 = (v - f.c4 * y[0]) - f.c2 * y[2];
    const double w = g.e[0] * y0 + g.e[1] * y[3] + g.e[2] * y[2] + g.e[3] * y[1] + g.e[4] * y[0];
    const double z0 = (w - g.c4 * z[0]) - g.c2 * z[2];
    out[j] = z0;
    for (int k = 0; k < 3; ++k) {
      x[k] = x[k + 1];
      y[k] = y[k + 1];
      z[k] = z[k + 1];
    }
    x[3] = x0;
    y[3] = y0;
    z[3] = z0;
  }
}

void DtmfDetector::BlockSums(float* re, float* im, double& squares) const {
  // The power of the band (its mean is nil: the high-pass takes out DC),
  // summed in two lanes by the sample's place in the block.
  float x[kBlockLength];
#ifdef DIALWAV_DETECT_SSE2
  __m128d pair = _mm_setzero_pd();  // the even samples' sum, the odd ones'
  for (std::uint32_t n = 0; n < kBlockLength; n += 4) {
    const __m128d a = _mm_loadu_pd(band + n), b = _mm_loadu_pd(band + n + 2);
    pair = _mm_add_pd(pair, _mm_mul_pd(a, a));
    pair = _mm_add_pd(pair, _mm_mul_pd(b, b));
    _mm_storeu_ps(x + n, _mm_movelh_ps(_mm_cvtpd_ps(a), _mm_cvtpd_ps(b)));
  }
  squares = _mm_cvtsd_f64(pair) + _mm_cvtsd_f64(_mm_unpackhi_pd(pair, pair));
#else
  double even = 0, odd = 0;
  for (std::uint32_t n = 0; n < kBlockLength; n += 2) {
    even += band[n] * band[n];
    odd += band[n + 1] * band[n + 1];
  }
  squares = even + odd;
  for (std::uint32_t n = 0; n < kBlockLength; ++n) x[n] = static_cast<float>(band[n]);
#endif
  // The lanes' sums against the table of the block's phases (the real
  // parts, then the imaginary ones), the even and the odd samples apart,
  // then added: independent sums that run side by side, in the same order
  // with vectors and without. Each starts from +0.0, and a block whose
  // values are all zeros of either sign (silence, or the high-pass's decay
  // below the smallest float) adds only zeros to it: every sum is +0.0.
  std::uint32_t any = 0;
  for (const float v : x) any |= std::bit_cast<std::uint32_t>(v) & 0x7FFFFFFFu;
#ifdef DIALWAV_DETECT_NO_SHORTCUTS
  any = 1;
#endif
  if (any == 0) {
    std::fill_n(re, kLanes, 0.0f);
    std::fill_n(im, kLanes, 0.0f);
    return;
  }
  constexpr int kSums = 2 * kLanes;
  static_assert(kSums == 24 && kBlockLength == 32, "the shape BlockSumsAvx takes");
  float total[kSums];
#ifdef DIALWAV_DETECT_AVX
  if (HaveAvx()) {
    BlockSumsAvx(x, phaseTable, total);
  } else
#endif
  {
#ifdef DIALWAV_DETECT_SSE2
    static_assert(kSums == 24, "six vectors of sums");
    __m128 r[2][6];
    for (auto& p : r) {
      for (__m128& v : p) v = _mm_setzero_ps();
    }
    for (std::uint32_t n = 0; n < kBlockLength; n += 2) {
      for (int p = 0; p < 2; ++p) {
        const __m128 value = _mm_set1_ps(x[n + p]);
        const float* c = phaseTable + std::size_t{n + static_cast<std::uint32_t>(p)} * kSums;
        for (int v = 0; v < 6; ++v) {
          r[p][v] = _mm_add_ps(r[p][v], _mm_mul_ps(value, _mm_loadu_ps(c + 4 * v)));
        }
      }
    }
    for (int v = 0; v < 6; ++v) _mm_storeu_ps(total + 4 * v, _mm_add_ps(r[0][v], r[1][v]));
#else
    float r[2][kSums] = {};
    for (std::uint32_t n = 0; n < kBlockLength; n += 2) {
      for (int p = 0; p < 2; ++p) {
        const float value = x[n + p];
        const float* c = phaseTable + std::size_t{n + static_cast<std::uint32_t>(p)} * kSums;
        for (int k = 0; k < kSums; ++k) r[p][k] += value * c[k];
      }
    }
    for (int k = 0; k < kSums; ++k) total[k] = r[0][k] + r[1][k];
#endif
  }
  std::copy(total, total + kLanes, re);
  std::copy(total + kLanes, total + kSums, im);
}

void DtmfDetector::EndBlock() {
  // The block's coefficients, sum over n of x[n] e^(-i w n) with n counted from
  // the first sample of the input, so that the blocks of a window add up:
  // the block's own sums turned by the phase at its first sample.
  Block& block = history[blocks % kHistory];
  float real[kLanes], imaginary[kLanes];
  // A block all of whose samples are the recorded cycle's holds that
  // cycle's samples from its place in it on: the sums of the last such
  // block at that place, to the bit.
  const std::int64_t start = blocks * kBlockLength;
  StillSums* sums = stillFrom >= 0 && stillFrom <= start
                        ? &stillSums[start % kStillLength / kBlockLength]
                        : nullptr;
  if (sums != nullptr && sums->known) {
    std::copy_n(sums->real, kLanes, real);
    std::copy_n(sums->imaginary, kLanes, imaginary);
    block.squares = sums->squares;
  } else {
    BlockSums(real, imaginary, block.squares);
    if (sums != nullptr) {
      std::copy_n(real, kLanes, sums->real);
      std::copy_n(imaginary, kLanes, sums->imaginary);
      sums->squares = block.squares;
      sums->known = true;
    }
  }
  static_assert(kLanes % 4 == 0, "the lanes in fours");
#ifdef DIALWAV_DETECT_AVX
  if (HaveAvx()) {
    MulFloatsAvx(real, imaginary, phase, kLanes, block.coefficient);
  } else
#endif
  {
    for (int k = 0; k < kLanes; ++k) {
      block.coefficient[k] = Mul(std::complex<double>(real[k], imaginary[k]), phase[k]);
    }
  }
  filled = 0;
  ++blocks;
  StartPhase();
  if (blocks < kHistory) return;
  if (run.row < 0) {
    // No run, and a window too quiet for a tone of the minimum level gives
    // no key and starts none: Analyse would find no tone pair, and Track
    // would leave everything as it is. A lane's window coefficient is at
    // most sum over the blocks k of t_k sqrt(B S_k) (its weights t_k, B
    // samples of sum of squares S_k: Cauchy-Schwarz), whose square is at
    // most (sum t_k) B (sum t_k S_k), Cauchy-Schwarz again; half of
    // kMinTonePower leaves room for the rounding of the single-precision
    // sums. Silence, and a channel far below the keys' level, cost only
    // the block sums.
    double weighted = 0;
    for (int k = 0; k < 4; ++k) {
      weighted += kTaper[k] * history[(blocks - 4 + k) % kHistory].squares;
    }
    const double gain = kTaperSum * kBlockLength / 2.0;
    const double reach = kTaperSum * kBlockLength * weighted;  // the coefficient's square, at most
    if (reach / (2.0 * gain * gain) < 0.5 * kMinTonePower) return;
  }
  const Window w = Analyse();
  Track(w);
}

double DtmfDetector::Deviation(std::complex<double> advance, double hz) {
  const double offsetHz = std::arg(advance) * kInternalRate / (2.0 * kPi * kBlockLength);
  return offsetHz / hz;
}

double DtmfDetector::LossOffFrequency(double offsetHz, double samples, int taperPower) {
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

DtmfDetector::Window DtmfDetector::Analyse() const {
  const std::int64_t b = blocks - 1;  // the block just completed
  // The last kHistory blocks, oldest first: the block with index i is
  // recent[i - (b - kHistory + 1)].
  const Block* recent[kHistory];
  for (int k = 0; k < kHistory; ++k) recent[k] = &history[(b - kHistory + 1 + k) % kHistory];
  auto at = [&recent, b](std::int64_t index) -> const Block& {
    return *recent[index - (b - kHistory + 1)];
  };
  const double samples = 4.0 * kBlockLength;
  const double length = kBlockLength;
  const double blockLength = kBlockLength;

  // One window of 4 blocks, and the window one block earlier.
  auto window = [&at](int lane, std::int64_t last) {
    return kTaper[0] * at(last - 3).coefficient[lane] + kTaper[1] * at(last - 2).coefficient[lane] +
           kTaper[2] * at(last - 1).coefficient[lane] + kTaper[3] * at(last).coefficient[lane];
  };
  std::complex<double> low[kGroupSize], high[kGroupSize];
  // Each value below is computed once where it is used more than once, and
  // only for the filters used: the same operations on the same operands.
  double lowNorms[kGroupSize], highNorms[kGroupSize];
  Window w;
  for (int k = 0; k < kGroupSize; ++k) {
    low[k] = window(k, b);
    high[k] = window(kGroupSize + k, b);
    lowNorms[k] = std::norm(low[k]);
    highNorms[k] = std::norm(high[k]);
    w.lowPowers[k] = Power(low[k], length);
    w.highPowers[k] = Power(high[k], length);
  }

  // The strongest of a group, when it stands kRelativePeak above the rest.
  auto strongest = [](const double* norms) {
    int best = 0;
    for (int k = 1; k < kGroupSize; ++k) {
      if (norms[k] > norms[best]) best = k;
    }
    for (int k = 0; k < kGroupSize; ++k) {
      if (k != best && norms[best] < kRelativePeak * norms[k]) return -1;
    }
    return best;
  };
  const int row = strongest(lowNorms), column = strongest(highNorms);
  if (row < 0 || column < 0) return w;
  w.lowPower = w.lowPowers[row];
  w.highPower = w.highPowers[column];
  if (w.lowPower < kMinTonePower || w.highPower < kMinTonePower) return w;

  const std::complex<double> lowBefore = window(row, b - 1);
  const std::complex<double> highBefore = window(kGroupSize + column, b - 1);
  // The harmonic over the middle 8 ms, unweighted: wide enough to catch it
  // where it lies when the fundamental is off frequency (twice as far).
  const std::complex<double> harmonic = at(b - 2).coefficient[2 * kGroupSize + column] +
                                        at(b - 1).coefficient[2 * kGroupSize + column];
  w.lowAdvance = Mul(low[row], std::conj(lowBefore));
  w.highAdvance = Mul(high[column], std::conj(highBefore));
  const double lowOffset = Deviation(w.lowAdvance, kLowHz[row]);
  const double highOffset = Deviation(w.highAdvance, kHighHz[column]);
  if (std::fabs(lowOffset) > kWindowDeviation || std::fabs(highOffset) > kWindowDeviation) return w;

  double squares = 0;
  for (std::int64_t i = b - 3; i <= b; ++i) squares += at(i).squares;
  const double variance = squares / samples;
  const double lowGain =
      std::max(kMinGain, LossOffFrequency(lowOffset * kLowHz[row], blockLength, 3));
  const double highGain =
      std::max(kMinGain, LossOffFrequency(highOffset * kHighHz[column], blockLength, 3));
  const double tonePower = w.lowPower / (lowGain * lowGain) + w.highPower / (highGain * highGain);
  if (tonePower < kWeakShare * variance) return w;
  w.weak = tonePower < kEnergyShare * variance;
  w.share = tonePower / variance;

  const double harmonicHz = 2.0 * highOffset * kHighHz[column];
  const double harmonicGain = std::max(kMinGain, LossOffFrequency(harmonicHz, 2 * blockLength, 1));
  const double harmonicPower = std::norm(harmonic) / (2.0 * blockLength * blockLength) /
                               (harmonicGain * harmonicGain);
  if (kHarmonicRejection * harmonicPower > w.highPower / (highGain * highGain)) return w;

  w.row = row;
  w.column = column;
  w.lowOffset = lowOffset;
  w.highOffset = highOffset;
  const double lowBeforePower = Power(lowBefore, length);
  const double highBeforePower = Power(highBefore, length);
  w.lowSteady = Within(w.lowPower, lowBeforePower, kSteadyRatio);
  w.highSteady = Within(w.highPower, highBeforePower, kSteadyRatio);
  w.flat = Within(w.lowPower, lowBeforePower, kFlatRatio) &&
           Within(w.highPower, highBeforePower, kFlatRatio);
  return w;
}

void DtmfDetector::Track(const Window& w) {
  const std::int64_t b = blocks - 1;
  Recent& kept = recent[b % kRecent];
  kept.index = b;
  for (int k = 0; k < kGroupSize; ++k) {
    kept.powers[k] = w.lowPowers[k];
    kept.powers[kGroupSize + k] = w.highPowers[k];
  }
  if (run.row >= 0) {
    const bool hit = w.row == run.row && w.column == run.column;
    // Both tones well below the run's level: a dropout, the tone's end, or
    // an echo filling a gap. When the level comes back after a long sag,
    // the key was pressed again: the run before the sag is one key, and a
    // new one starts here.
    const bool sagging = run.levelCount > 0 &&
                         kSagRatio * w.lowPowers[run.row] * run.levelCount < run.levelLow &&
                         kSagRatio * w.highPowers[run.column] * run.levelCount < run.levelHigh;
    if (sagging) {
      if (run.sag == 0) beforeSag = run;
      ++run.sag;
    } else if (run.sag > 0) {
      const bool again = run.sag >= kSagWindows;
      run.sag = 0;
      if (again) {
        run = beforeSag;
        CloseRun();
        Start(w);
        return;
      }
    }
    if (hit) {
      run.misses = 0;
      const auto t = static_cast<double>(b - run.first);
      run.any.Add(w, b, t);
      if (!w.weak) run.strict.Add(w, b, t);
      if (!sagging) {
        run.levelLow += w.lowPower;
        run.levelHigh += w.highPower;
        ++run.levelCount;
      }
      return;
    }
    // A run of weak windows alone gives way to a window with another key
    // (speech before a key must not hold the key's first windows up).
    if (run.strict.hits == 0 && w.row >= 0) {
      CloseRun();
      Start(w);
      return;
    }
    // A window that still holds much of the run's two tones, one in a
    // dropout or at a change of level, neither carries nor ends the run.
    const double lowMean = run.any.lowPower / run.any.hits;
    const double highMean = run.any.highPower / run.any.hits;
    if (w.lowPowers[run.row] * kHoldRatio >= lowMean &&
        w.highPowers[run.column] * kHoldRatio >= highMean) {
      return;
    }
    if (++run.misses < kEndMisses) return;
    CloseRun();
  }
  Start(w);
}

void DtmfDetector::Start(const Window& w) {
  if (w.row < 0) return;
  const std::int64_t b = blocks - 1;
  run = Run{};
  run.row = w.row;
  run.column = w.column;
  run.first = b;
  run.any.Add(w, b, 0.0);
  if (!w.weak) run.strict.Add(w, b, 0.0);
  run.levelLow = w.lowPower;
  run.levelHigh = w.highPower;
  run.levelCount = 1;
  for (int d = 0; d < kEdgeReach; ++d) PowersAt(b - 1 - d, w.row, w.column, run.before[d]);
}

void DtmfDetector::PowersAt(std::int64_t index, int row, int column, double* powers) const {
  const Recent* kept = index >= 0 ? &recent[index % kRecent] : nullptr;
  const bool known = kept != nullptr && kept->index == index;
  powers[0] = known ? kept->powers[row] : 0.0;
  powers[1] = known ? kept->powers[kGroupSize + column] : 0.0;
}

void DtmfDetector::Tally::Add(const Window& w, std::int64_t index, double t) {
  if (hits == 0) firstHit = index;
  lastHit = index;
  ++hits;
  lowPower += w.lowPower;
  highPower += w.highPower;
  shares += w.share;
  if (hits == 1) return;
  if (w.lowSteady) {
    lowAdvance += w.lowAdvance;
    ++lowSteady;
  }
  if (w.highSteady) {
    highAdvance += w.highAdvance;
    ++highSteady;
  }
  if (!w.flat) return;
  // A straight line through the flat windows' frequencies, by least squares:
  // a keypad's tones hold still, speech and sweeps glide. The line averages
  // out noise and the beat of what leaks in from the other group.
  fit[0] += 1.0;
  fit[1] += t;
  fit[2] += t * t;
  fit[3] += w.lowOffset;
  fit[4] += t * w.lowOffset;
  fit[5] += w.highOffset;
  fit[6] += t * w.highOffset;
  offsetSquares[0] += w.lowOffset * w.lowOffset;
  offsetSquares[1] += w.highOffset * w.highOffset;
  const double lowDb = 10.0 * std::log10(w.lowPower), highDb = 10.0 * std::log10(w.highPower);
  levels[0] += lowDb;
  levels[1] += lowDb * lowDb;
  levels[2] += highDb;
  levels[3] += highDb * highDb;
  lastFlat = t;
  if (flat == 0) firstFlat = t;
  ++flat;
}

double DtmfDetector::Tally::Glide(int tone) const {
  const double n = fit[0], st = fit[1], stt = fit[2];
  const double spread = n * stt - st * st;
  if (n < 3 || spread <= 0) return 0.0;
  const double* sums = fit + 3 + 2 * tone;  // the tone's sum and sum against t
  const double slope = (n * sums[1] - st * sums[0]) / spread;
  return slope * (lastFlat - firstFlat);
}

double DtmfDetector::Tally::Drift(int tone) const { return std::fabs(Glide(tone)); }

double DtmfDetector::Tally::Wander(int tone) const {
  const double n = fit[0];
  if (n < 2) return 0.0;
  const double mean = fit[3 + 2 * tone] / n;
  return std::sqrt(std::max(0.0, offsetSquares[tone] / n - mean * mean));
}

double DtmfDetector::Tally::LevelSpread(int tone) const {
  const double n = fit[0];
  if (n < 2) return 0.0;
  const double mean = levels[2 * tone] / n;
  return std::sqrt(std::max(0.0, levels[2 * tone + 1] / n - mean * mean));
}

void DtmfDetector::CloseRun() {
  const Run r = run;
  run = Run{};
  // The hits with the full share make a key as they always did; when there
  // were weaker ones too, all the hits together make one if they are steady.
  if (Report(r, r.strict, false)) return;
  if (r.any.hits > r.strict.hits) Report(r, r.any, true);
}

bool DtmfDetector::Edged(const Run& r, const Tally& t, bool both) const {
  const double mean[2] = {t.lowPower / t.hits, t.highPower / t.hits};
  // The tones asked (both, or the high one), on one side, the windows
  // outward from the run, the nearest first: each must fall beyond
  // kHoldRatio below the run's level at most kEdgeWindows windows after its
  // last one within kFlatRatio of it (the run's own windows counting as
  // within).
  const int first = both ? 0 : 1;
  auto sharp = [&mean, first](const double (*powers)[2], int count) {
    for (int tone = first; tone < 2; ++tone) {
      int level = 0, fell = -1;
      for (int d = 0; d < count && fell < 0; ++d) {
        const double p = powers[d][tone];
        if (p * kHoldRatio < mean[tone]) {
          fell = d + 1;
        } else if (p * kFlatRatio >= mean[tone]) {
          level = d + 1;
        }
      }
      if (fell < 0 || fell - level > kEdgeWindows) return false;
    }
    return true;
  };
  if (sharp(r.before, kEdgeReach)) return true;
  // The windows after the last hit, as far as they have been analysed
  // (unknown when they are no longer kept).
  double after[kEdgeReach][2];
  const std::int64_t now = blocks - 1;
  if (now - t.lastHit > kRecent) return false;
  int count = 0;
  for (std::int64_t i = t.lastHit + 1; i <= now && count < kEdgeReach; ++i, ++count) {
    PowersAt(i, r.row, r.column, after[count]);
  }
  return sharp(after, count);
}

bool DtmfDetector::Steady(const Run& r, const Tally& t) const {
  if (t.flat < kMinSteadyWindows || t.lowSteady == 0 || t.highSteady == 0) return false;
  if (std::fabs(Deviation(t.lowAdvance, kLowHz[r.row])) > kSteadyDeviation ||
      std::fabs(Deviation(t.highAdvance, kHighHz[r.column])) > kSteadyDeviation) {
    return false;
  }
  // The high tone must hold still; the low one too, unless the run is long
  // enough that the high tone's steadiness alone vouches for it (speech
  // disturbs the low tone most, and a voice's glide moves both alike).
  const bool high = t.Drift(1) <= kSteadyDrift && t.LevelSpread(1) <= kSteadyLevelDb;
  const bool low = t.Drift(0) <= kSteadyDrift && t.LevelSpread(0) <= kSteadyLevelDb;
  if (!high || !(low || t.flat >= kMinHighSteadyWindows)) return false;
  // The edge is asked of the tones that vouch for the run: the high one
  // alone where the low one is not steady.
  return t.flat >= kMinEdgelessWindows || Edged(r, t, low);
}

bool DtmfDetector::Voiced(const Run& r, const Tally& t) {
  // The whole run's two tones glide the same way, as two harmonics of one
  // pitch do: an oscillator's offset is constant, and what a key's tones
  // suffer from the sound around them pulls each its own way.
  const double low = r.any.Glide(0), high = r.any.Glide(1);
  if (low * high > 0 && std::min(std::fabs(low), std::fabs(high)) > kSteadyDrift) return true;
  // Both tones' frequencies wander from window to window: speech under a
  // key disturbs its low tone most and leaves the high one nearly still,
  // while a voice's harmonics beat with their neighbours, both alike.
  if (std::min(t.Wander(0), t.Wander(1)) > kMaxWander) return true;
  // Less than kSteadyShare of the band is the tones, on average, and a
  // tone's level moves: the tones are part of a louder sound, a syllable
  // that swells. An echo of the key moves its level but is the key's own
  // tones, and speech under a key takes its share of the band but leaves
  // the key's level.
  return t.shares < kSteadyShare * t.hits &&
         std::max(t.LevelSpread(0), t.LevelSpread(1)) > kSteadyLevelDb;
}

bool DtmfDetector::Report(const Run& r, const Tally& t, bool steady) {
  if (t.hits < kMinHits || t.flat < kMinFlatWindows || t.lowSteady == 0 || t.highSteady == 0) {
    return false;
  }
  if (!steady && std::max(t.Drift(0), t.Drift(1)) > kMaxDrift) return false;
  const double lowHz = kLowHz[r.row], highHz = kHighHz[r.column];
  const double lowOffset = Deviation(t.lowAdvance, lowHz);
  const double highOffset = Deviation(t.highAdvance, highHz);
  if (std::fabs(lowOffset) > kToneDeviation || std::fabs(highOffset) > kToneDeviation) {
    return false;
  }
  if (steady && !Steady(r, t)) return false;
  if (!steady && r.any.hits - r.strict.hits >= kMinWeakAround &&
      std::max(std::fabs(lowOffset), std::fabs(highOffset)) > kSteadyDeviation && Voiced(r, t)) {
    return false;
  }

  const double blockLength = kBlockLength;
  const double lowGain = std::max(kMinGain, LossOffFrequency(lowOffset * lowHz, blockLength, 3));
  const double highGain = std::max(kMinGain, LossOffFrequency(highOffset * highHz, blockLength, 3));
  const double lowPower = t.lowPower / t.hits / (lowGain * lowGain);
  const double highPower = t.highPower / t.hits / (highGain * highGain);
  const double twistDb = 10.0 * std::log10(highPower / lowPower);
  if (twistDb < kMinTwistDb || twistDb > kMaxTwistDb) return false;

  DtmfTone tone;
  tone.key = kKeys[r.row][r.column];
  // Hit windows reach from the first hit's low-group window to the last one's.
  tone.start = static_cast<double>((t.firstHit - 3) * kBlockLength) / kInternalRate;
  tone.end = static_cast<double>((t.lastHit + 1) * kBlockLength) / kInternalRate;
  tone.level = 10.0 * std::log10((lowPower + highPower) / kFullScalePower);
  tones.push_back(tone);
  return true;
}

void DtmfDetector::Finish() {
  if (finished) return;
  const std::int64_t samples = inputSamples;
  // Silence behind the input: first through the front end until the
  // analysis has every sample that stands for a time within the input,
  // then enough to end a tone that is still sounding.
  const std::int64_t wanted =
      (samples * kInternalRate + rate - 1) / rate;  // 8 kHz samples before the input's end
  const float zeros[64] = {};
  while (internalSamples < wanted) Feed(zeros, 64);
  const std::uint32_t tail =
      (kBlockLength - filled) % kBlockLength + (kEndMisses + kHistory) * kBlockLength;
  for (std::uint32_t left = tail; left > 0;) {
    const std::uint32_t now = std::min<std::uint32_t>(left, 64);
    Analysis(zeros, now);
    left -= now;
  }
  if (run.row >= 0) CloseRun();
  finished = true;
  const double endOfInput = static_cast<double>(samples) / rate;
  for (DtmfTone& t : tones) {
    t.start = std::clamp(t.start, 0.0, endOfInput);
    t.end = std::clamp(t.end, t.start, endOfInput);
  }
}

std::vector<DtmfTone> DtmfDetector::TakeTones() {
  std::vector<DtmfTone> out;
  out.swap(tones);
  return out;
}

}  // namespace dialwav
