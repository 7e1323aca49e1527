// SPDX-License-Identifier: MIT
// The kernels' scalar references, and the choice of the vector form
// (kernels_vector.cpp) where it is built. Where the vector form does only
// the whole vectors of a kernel, the reference does the rest.
#include "dialwav/detect/kernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "dialwav/detect/kernels_vector.h"

namespace dialwav::detect {
namespace {

const vector::Form* FormOf(KernelForm form) {
  switch (form) {
    case KernelForm::kBaseline:
      return vector::Baseline();
    case KernelForm::kAvx:
      return vector::Avx();
    case KernelForm::kAvx512:
      return vector::Avx512();
    case KernelForm::kScalar:
      break;
  }
  return nullptr;
}

KernelForm Best() {
  if (vector::Avx512() != nullptr) return KernelForm::kAvx512;
  if (vector::Avx() != nullptr) return KernelForm::kAvx;
  if (vector::Baseline() != nullptr) return KernelForm::kBaseline;
  return KernelForm::kScalar;
}

struct Choice {
  std::atomic<KernelForm> form{Best()};
  std::atomic<const vector::Form*> vectors{FormOf(form)};
};

Choice& Chosen() {
  static Choice choice;
  return choice;
}

// The vector form the kernels take, null for the scalar references.
const vector::Form* Vectors() { return Chosen().vectors.load(std::memory_order_relaxed); }

float DotScalar(const float* a, const float* b, std::size_t n) {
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
}

}  // namespace

bool KernelFormAvailable(KernelForm form) {
  return form == KernelForm::kScalar || FormOf(form) != nullptr;
}

bool UseKernelForm(KernelForm form) {
  if (!KernelFormAvailable(form)) return false;
  Chosen().vectors.store(FormOf(form), std::memory_order_relaxed);
  Chosen().form.store(form, std::memory_order_relaxed);
  return true;
}

KernelForm CurrentKernelForm() { return Chosen().form.load(std::memory_order_relaxed); }

float Dot(const float* a, const float* b, std::size_t n) {
  if (const vector::Form* v = Vectors()) return v->dot(a, b, n);
  return DotScalar(a, b, n);
}

std::size_t ResampleExact(const float* table, std::size_t taps, std::size_t pitch,
                          const std::int32_t* advance, const std::int32_t* steps, std::uint64_t up,
                          const float* x, std::int64_t have, std::uint64_t& row,
                          std::int64_t& offset, float* to) {
  if (const vector::Form* v = Vectors()) {
    return v->resampleExact(table, taps, pitch, advance, steps, up, x, have, row, offset, to);
  }
  offset = 0;
  return 0;
}

void DecimateGroup(const float* h, const std::size_t* offset, std::int64_t n, const float* lane,
                   float* acc) {
  if (const vector::Form* v = Vectors()) {
    v->decimateGroup(h, offset, n, lane, acc);
  } else {
    std::fill_n(acc, kDecimateGroup, 0.0f);
    for (std::int64_t m = 0; m < n; ++m) {
      const float c = h[m];
      const float* x = lane + offset[m];
      for (int l = 0; l < kDecimateGroup; ++l) acc[l] += c * x[l];
    }
  }
}

void SplitPairs(const float* in, std::size_t count, float* a, float* b) {
  std::size_t m = 0;  // pairs
  if (const vector::Form* v = Vectors()) m = v->splitFloats(in, count, a, b);
  for (; 2 * m + 2 <= count; ++m) {
    a[m] = in[2 * m];
    b[m] = in[2 * m + 1];
  }
  if (2 * m < count) a[m] = in[2 * m];
}

void SplitPairs(const std::int16_t* in, std::size_t count, float* a, float* b) {
  std::size_t m = 0;  // pairs
  if (const vector::Form* v = Vectors()) m = v->splitShorts(in, count, a, b);
  for (; 2 * m + 2 <= count; ++m) {
    a[m] = static_cast<float>(in[2 * m]);
    b[m] = static_cast<float>(in[2 * m + 1]);
  }
  if (2 * m < count) a[m] = static_cast<float>(in[2 * m]);
}

void HalfBandFilter(const float* e, const float* o, const float* h, std::int64_t k, std::size_t n,
                    float* y) {
  std::size_t i = 0;
  if (const vector::Form* v = Vectors()) i = v->halfBand(e, o, h, k, n, y);
  for (; i < n; ++i) {
    float acc = 0.5f * o[i];
    const float* x = e + i;
    for (std::int64_t t = 1; t <= k; ++t) acc += h[t - 1] * (x[-t] + x[t - 1]);
    y[i] = acc;
  }
}

void ToUnits(const float* in, std::size_t n, float limit, float* out) {
  std::size_t i = 0;
  if (const vector::Form* v = Vectors()) i = v->toUnits(in, n, limit, out);
  for (; i < n; ++i) {
    const float v = in[i];
    out[i] = std::isfinite(v) ? std::clamp(v, -limit, limit) * 32768.0f : 0.0f;
  }
}

void HighPassSections(const float* in, std::size_t n, Biquad& f, Biquad& g, double* out) {
  std::size_t j = 0;
  if (const vector::Form* v = Vectors()) j = v->highPass(in, n, f, g, out);
  double* x = f.x;  // the first section's last 4 inputs, oldest first
  double* y = f.y;  // its last 4 outputs: the second section's inputs
  double* z = g.y;  // the second section's last 4 outputs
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
  if (const vector::Form* v = Vectors()) {
    v->blockSums(band, phaseTable, shortcuts, re, im, squares);
    return;
  }
  double even = 0, odd = 0;
  for (std::uint32_t n = 0; n < kBlockLength; n += 2) {
    even += band[n] * band[n];
    odd += band[n + 1] * band[n + 1];
  }
  squares = even + odd;
  float x[kBlockLength];
  for (std::uint32_t n = 0; n < kBlockLength; ++n) x[n] = static_cast<float>(band[n]);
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
  float total[kSums];
  float r[2][kSums] = {};
  for (std::uint32_t n = 0; n < kBlockLength; n += 2) {
    for (int p = 0; p < 2; ++p) {
      const float value = x[n + p];
      const float* c = phaseTable + std::size_t{n + static_cast<std::uint32_t>(p)} * kSums;
      for (int k = 0; k < kSums; ++k) r[p][k] += value * c[k];
    }
  }
  for (int k = 0; k < kSums; ++k) total[k] = r[0][k] + r[1][k];
  std::copy(total, total + kLanes, re);
  std::copy(total + kLanes, total + kSums, im);
}

void MulPairs(const std::complex<double>* a, const std::complex<double>* b,
              std::complex<double>* to) {
  if (const vector::Form* v = Vectors()) {
    v->mulPairs(a, b, to);
  } else {
    for (int k = 0; k < kSumsLanes; ++k) to[k] = Mul(a[k], b[k]);
  }
}

void MulFloats(const float* re, const float* im, const std::complex<double>* b,
               std::complex<double>* to) {
  if (const vector::Form* v = Vectors()) {
    v->mulFloats(re, im, b, to);
  } else {
    for (int k = 0; k < kSumsLanes; ++k) to[k] = Mul(std::complex<double>(re[k], im[k]), b[k]);
  }
}

void GatherStereo(const std::int16_t* frames, std::size_t c, std::size_t n, std::int16_t* out) {
  std::size_t i = 0;
  if (const vector::Form* v = Vectors()) i = v->gatherStereo(frames, c, n, out);
  for (; i < n; ++i) out[i] = frames[2 * i + c];
}

bool GatherFirstOfPair(const std::int16_t* frames, std::size_t n, std::int16_t* out) {
  std::size_t i = 0;
  bool differ = false;
  if (const vector::Form* v = Vectors()) i = v->gatherFirstOfPair(frames, n, out, differ);
  for (; i < n; ++i) {
    out[i] = frames[2 * i];
    differ |= frames[2 * i] != frames[2 * i + 1];
  }
  return !differ;
}

}  // namespace dialwav::detect
