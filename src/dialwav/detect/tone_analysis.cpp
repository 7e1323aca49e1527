// SPDX-License-Identifier: MIT
#include "dialwav/detect/tone_analysis.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "dialwav/detect/kernels.h"

namespace dialwav::detect {
namespace {

// Blocks between fresh computations of the phase: about a second.
constexpr std::int64_t kPhaseRefresh = 250;
// Windows of consecutive hits whose power differs by more than this are not
// steady: a tone's edges and dropouts, whose phase is pulled by the samples
// that are missing.
constexpr double kSteadyRatio = 2.0;  // 3 dB
// The high-pass's corner.
constexpr double kHighPassHz = 300.0;
// Powers are mean squares in 16-bit units; ratios are of powers.
constexpr double kRelativePeak = 4.0;        // 6 dB over the other three of a group
constexpr double kEnergyShare = 0.85;        // 85 % of the window's in-band power
constexpr double kWeakShare = 0.65;          // 65 %: a weak window
constexpr double kHarmonicRejection = 10.0;  // 10 dB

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

bool Within(double now, double before, double ratio) {
  return now <= ratio * before && before <= ratio * now;
}

}  // namespace

ToneAnalysis::ToneAnalysis(double minTonePowerOf, double windowDeviationOf, bool shortcutsOn)
    : minTonePower(minTonePowerOf), windowDeviation(windowDeviationOf), shortcuts(shortcutsOn) {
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
  StartPhase();
}

void ToneAnalysis::StartPhase() {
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

void ToneAnalysis::Take(const float* samples, std::size_t count, WindowSink& sink) {
  const std::int64_t first = taken;  // the index of samples[0]
  taken += static_cast<std::int64_t>(count);
  // Through the high-pass in pieces that end where the sample's index is a
  // multiple of kPiece (each sample's value does not depend on where the
  // pieces begin), then block by block into the block's buffer; the block's
  // sums are taken when it is complete, always in the same order, however
  // the input was cut.
  static constexpr double kRest[kPiece] = {};
  double filtered[kPiece];
  for (std::size_t i = 0; i < count;) {
    const auto offset = static_cast<std::size_t>((first + static_cast<std::int64_t>(i)) % kPiece);
    const std::size_t n = std::min(kPiece - offset, count - i);
    const float* in = samples + i;
    // Digital silence into a high-pass at rest gives +0.0, to the bit: its
    // sums start from +0.0 and take products that are +0.0 or -0.0, and the
    // state stays at rest.
    const double* values = kRest;
    if (!shortcuts || ZeroTail(in, n) != 0 || !AtRest()) {
      HighPass(in, n, filtered);
      values = filtered;
      if (offset + n == kPiece) Settle();
    }
    i += n;
    for (std::size_t j = 0; j < n;) {
      const std::size_t take = std::min<std::size_t>(n - j, kBlockLength - filled);
      std::copy_n(values + j, take, band + filled);
      filled += static_cast<std::uint32_t>(take);
      j += take;
      if (filled == kBlockLength) EndBlock(sink);
    }
  }
}

bool ToneAnalysis::AtRest() const {
  std::uint64_t bits = 0;
  for (int k = 0; k < 4; ++k) {
    bits |= std::bit_cast<std::uint64_t>(highPass[0].x[k]) |
            std::bit_cast<std::uint64_t>(highPass[0].y[k]) |
            std::bit_cast<std::uint64_t>(highPass[1].y[k]);
  }
  return bits == 0;
}

void ToneAnalysis::Settle() {
  for (int k = 0; k < 4; ++k) {
    if (!(std::fabs(highPass[0].x[k]) < kRestBelow && std::fabs(highPass[0].y[k]) < kRestBelow &&
          std::fabs(highPass[1].y[k]) < kRestBelow)) {
      return;
    }
  }
  for (Section& section : highPass) {
    std::fill_n(section.x, 4, 0.0);
    std::fill_n(section.y, 4, 0.0);
  }
}

void ToneAnalysis::HighPass(const float* in, std::size_t n, double* out) {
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

void ToneAnalysis::BlockSums(float* re, float* im, double& squares) const {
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

void ToneAnalysis::EndBlock(WindowSink& sink) {
  // The block's coefficients, sum over n of x[n] e^(-i w n) with n counted from
  // the first sample of the input, so that the blocks of a window add up:
  // the block's own sums turned by the phase at its first sample.
  Block& block = history[blocks % kHistory];
  float real[kLanes], imaginary[kLanes];
  BlockSums(real, imaginary, block.squares);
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
  if (!sink.KeyUnderWay()) {
    // No key under way, and a window too quiet for a tone of the minimum level gives
    // no key and starts none: Measure would find no tone pair, and the
    // decisions would leave everything as they are. A lane's window coefficient is at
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
    if (reach / (2.0 * gain * gain) < 0.5 * minTonePower) return;
  }
  sink.Take(Measure());
}

WindowRecord ToneAnalysis::Measure() const {
  const std::int64_t b = blocks - 1;  // the block just completed
  // The last kHistory blocks, oldest first: the block with index i is
  // kept[i - (b - kHistory + 1)].
  const Block* kept[kHistory];
  for (int k = 0; k < kHistory; ++k) kept[k] = &history[(b - kHistory + 1 + k) % kHistory];
  auto at = [&kept, b](std::int64_t index) -> const Block& {
    return *kept[index - (b - kHistory + 1)];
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
  WindowRecord w;
  w.index = b;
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
  if (w.lowPower < minTonePower || w.highPower < minTonePower) return w;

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
  if (std::fabs(lowOffset) > windowDeviation || std::fabs(highOffset) > windowDeviation) return w;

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

}  // namespace dialwav::detect
