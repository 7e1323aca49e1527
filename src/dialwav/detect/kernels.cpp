// SPDX-License-Identifier: MIT
#include "dialwav/detect/kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dialwav::detect {

#ifdef DIALWAV_DETECT_AVX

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

// The resampler's outputs with an exact ratio, as in Resampler::Run, each by
// DotAvx's operations in its order: from row q on, the first output's taps
// at x, and as long as the taps stay within the `have` samples from x.
// Returns how many were made; q and the offset of the next output's taps
// from x are moved on. N > 0: the taps per row, known to the compiler; 0:
// `taps` of them. The table's rows go on past up - 1 with rows 0, 1, ..
// (see Resampler::Design), and steps holds for each row the offsets of the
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

// Eight half-band outputs at a time, as in HalfBandStage::Compute; returns how many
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
static DIALWAV_DETECT_AVX_TARGET std::size_t HalfBandAvx(const float* e, const float* o, const float* h,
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
static DIALWAV_DETECT_AVX_TARGET void BlockSumsAvx(const float* x, const float* table, float* total) {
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
static DIALWAV_DETECT_AVX_TARGET void MulAvx(const std::complex<double>* a,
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
static DIALWAV_DETECT_AVX_TARGET void MulFloatsAvx(const float* re, const float* im,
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
// One section over a pair as in HighPass::Run: f its 5 coefficients.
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

// Both sections of the high-pass as in HighPass::Run, in vectors of
// four: the first section's pair of samples in the low half, the second
// section's pair kSectionLag pairs earlier in the high half, so that one
// operation serves both sections, and the second section's input, the first
// one's output, is ready long before it is needed. Each sample by the same
// operations in the same order as one at a time. e: the sections' 5
// coefficients each, c2, c4: their recursions'; x, y, z: their last 4 inputs
// and outputs, oldest first. out holds the first section's output until the
// second overwrites it. Returns how many samples were done (an even number;
// none when there are too few).
static DIALWAV_DETECT_AVX_TARGET std::size_t HighPassAvx(const float* in, std::size_t n, const double* e,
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

void DecimateGroup(const float* h, const std::size_t* offset, std::int64_t n, const float* lane,
                   float* acc) {
#ifdef DIALWAV_DETECT_SSE2
  __m128 a[kDecimateGroup / 4];
  for (__m128& v : a) v = _mm_setzero_ps();
  for (std::int64_t m = 0; m < n; ++m) {
    const __m128 c = _mm_set1_ps(h[m]);
    const float* x = lane + offset[m];
    for (int v = 0; v < kDecimateGroup / 4; ++v) {
      a[v] = _mm_add_ps(a[v], _mm_mul_ps(c, _mm_loadu_ps(x + 4 * v)));
    }
  }
  for (int v = 0; v < kDecimateGroup / 4; ++v) _mm_storeu_ps(acc + 4 * v, a[v]);
#else
  std::fill_n(acc, kDecimateGroup, 0.0f);
  for (std::int64_t m = 0; m < n; ++m) {
    const float c = h[m];
    const float* x = lane + offset[m];
    for (int l = 0; l < kDecimateGroup; ++l) acc[l] += c * x[l];
  }
#endif
}

void SplitPairs(const float* in, std::size_t count, float* a, float* b) {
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
}

void SplitPairs(const std::int16_t* in, std::size_t count, float* a, float* b) {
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
}

void HalfBandFilter(const float* e, const float* o, const float* h, std::int64_t k, std::size_t n,
                    float* y) {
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

void ToUnits(const float* in, std::size_t n, float limit, float* out) {
  std::size_t i = 0;
#ifdef DIALWAV_DETECT_SSE2
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
  const __m128 top = _mm_set1_ps(limit), bottom = _mm_set1_ps(-limit);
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
    out[i] = std::isfinite(v) ? std::clamp(v, -limit, limit) * 32768.0f : 0.0f;
  }
}

void HighPassSections(const float* in, std::size_t n, Biquad& f, Biquad& g, double* out) {
  // The two sections in one pass. Sample j of a section:
  // out = ((((e0 x[j] + e1 x[j-1]) + e2 x[j-2]) + e3 x[j-3]) + e4 x[j-4]
  //       - c4 y[j-4]) - c2 y[j-2], two samples at once where there is SSE2
  // (the recursion reaches back two samples, so the pair is independent),
  // with the same operations in the same order as one at a time.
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

void BlockSums(const double* band, const float* phaseTable, bool shortcuts, float* re, float* im,
               double& squares) {
  constexpr std::uint32_t kBlockLength = kSumsBlock;
  constexpr int kLanes = kSumsLanes;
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
  if (!shortcuts) any = 1;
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

void MulPairs(const std::complex<double>* a, const std::complex<double>* b,
              std::complex<double>* to) {
  constexpr int n = kSumsLanes;
#ifdef DIALWAV_DETECT_AVX
  if (HaveAvx()) {
    MulAvx(a, b, n, to);
    return;
  }
#endif
  for (int k = 0; k < n; ++k) to[k] = Mul(a[k], b[k]);
}

void MulFloats(const float* re, const float* im, const std::complex<double>* b,
               std::complex<double>* to) {
  constexpr int n = kSumsLanes;
#ifdef DIALWAV_DETECT_AVX
  if (HaveAvx()) {
    MulFloatsAvx(re, im, b, n, to);
    return;
  }
#endif
  for (int k = 0; k < n; ++k) to[k] = Mul(std::complex<double>(re[k], im[k]), b[k]);
}

}  // namespace dialwav::detect
