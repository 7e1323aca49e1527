// SPDX-License-Identifier: MIT
#include "dialwav/detect/kernels.h"

namespace dialwav::detect {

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

}  // namespace dialwav::detect
