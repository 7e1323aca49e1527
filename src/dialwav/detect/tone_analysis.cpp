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
// While a key is under way, a weak window may also have a loud neighbour:
// its strongest filter only kNeighbourPeak (2 dB) above another of its
// group. The phase advance, which the frequency test asks to lie within the
// window deviation (5 %) of the filter's own frequency, says the tone is
// there: the keypad's frequencies lie 9 % and more apart, so a filter filled
// by its neighbour's tone would advance at the neighbour's pace. Such a
// window continues a run but starts none: in noise, a group's strongest
// filter stands 2 dB above the rest in a quarter of the windows, and
// measuring them all would cost a sixth of the analysis's time.
constexpr double kNeighbourPeak = 1.5848931924611136;  // 2 dB
// A weak window may also be masked: its tones hold from kMaskedShare (45 %)
// to kWeakShare of the band, as under a syllable or a note as loud as the
// key, when both lie within kMaskedDeviation (0.5 %) of nominal. An
// oscillator's tone holds its frequency under a louder sound that does not
// share it; a voice's or an instrument's components near the keypad's
// frequencies fall anywhere within the tolerance (the notes A#5 and E6 lie
// 0.9 % and 1.3 % from 941 and 1336 Hz).
constexpr double kMaskedShare = 0.45;
constexpr double kMaskedDeviation = 0.005;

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

// The strongest filter of a group, when it stands ratio above the rest; -1
// otherwise.
int Strongest(const double* norms, double ratio) {
  int best = 0;
  for (int k = 1; k < kGroupSize; ++k) {
    if (norms[k] > norms[best]) best = k;
  }
  for (int k = 0; k < kGroupSize; ++k) {
    if (k != best && norms[best] < ratio * norms[k]) return -1;
  }
  return best;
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
    Biquad& f = highPass[k];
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
    MulPairs(phase, step, phase);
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
  for (Biquad& section : highPass) {
    std::fill_n(section.x, 4, 0.0);
    std::fill_n(section.y, 4, 0.0);
  }
}

void ToneAnalysis::HighPass(const float* in, std::size_t n, double* out) {
  HighPassSections(in, n, highPass[0], highPass[1], out);
}

void ToneAnalysis::BlockSums(float* re, float* im, double& squares) const {
  static_assert(kBlockLength == kSumsBlock && kLanes == kSumsLanes, "the shape of BlockSums");
  detect::BlockSums(band, phaseTable, shortcuts, re, im, squares);
}

void ToneAnalysis::EndBlock(WindowSink& sink) {
  // The block's coefficients, sum over n of x[n] e^(-i w n) with n counted from
  // the first sample of the input, so that the blocks of a window add up:
  // the block's own sums turned by the phase at its first sample.
  Block& block = history[blocks % kKept];
  float real[kLanes], imaginary[kLanes];
  BlockSums(real, imaginary, block.squares);
  static_assert(kLanes % 4 == 0, "the lanes in fours");
  MulFloats(real, imaginary, phase, block.coefficient);
  filled = 0;
  ++blocks;
  StartPhase();
  const bool underWay = sink.KeyUnderWay();
  if (!underWay) {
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
      weighted += kTaper[k] * BlockAt(blocks - 4 + k).squares;
    }
    const double gain = kTaperSum * kBlockLength / 2.0;
    const double reach = kTaperSum * kBlockLength * weighted;  // the coefficient's square, at most
    if (reach / (2.0 * gain * gain) < 0.5 * minTonePower) return;
  }
  WindowRecord w = Measure(underWay);
  if (underWay) {
    int row = -1, column = -1;
    sink.KeyFilters(row, column);
    if (row >= 0 && column >= 0) {
      w.lowBlock = block.coefficient[row];
      w.highBlock = block.coefficient[kGroupSize + column];
    }
  }
  sink.Take(w);
}

const ToneAnalysis::Block& ToneAnalysis::BlockAt(std::int64_t index) const {
  // Before the input's first block, the slots are those of blocks not yet
  // taken, still all zero: silence.
  return history[(index + kKept) % kKept];
}

inline ToneAnalysis::Recent ToneAnalysis::LastBlocks() const {
  Recent r;
  const std::int64_t first = blocks - kKept;
  for (int k = 0; k < kKept; ++k) r.block[k] = &BlockAt(first + k);
  return r;
}

inline std::complex<double> ToneAnalysis::WindowOf(const Recent& r, int lane, int last) {
  return kTaper[0] * r.block[last - 3]->coefficient[lane] +
         kTaper[1] * r.block[last - 2]->coefficient[lane] +
         kTaper[2] * r.block[last - 1]->coefficient[lane] +
         kTaper[3] * r.block[last]->coefficient[lane];
}

inline bool ToneAnalysis::PickPair(const Recent& r, WindowRecord& w, Candidate& c,
                                   bool underWay) const {
  const double length = kBlockLength;
  std::complex<double> low[kGroupSize], high[kGroupSize];
  // Each value below is computed once where it is used more than once, and
  // only for the filters used: the same operations on the same operands.
  double lowNorms[kGroupSize], highNorms[kGroupSize];
  for (int k = 0; k < kGroupSize; ++k) {
    low[k] = WindowOf(r, k, kLast);
    high[k] = WindowOf(r, kGroupSize + k, kLast);
    lowNorms[k] = std::norm(low[k]);
    highNorms[k] = std::norm(high[k]);
    w.lowPowers[k] = Power(low[k], length);
    w.highPowers[k] = Power(high[k], length);
  }
  c.row = Strongest(lowNorms, kRelativePeak);
  c.column = Strongest(highNorms, kRelativePeak);
  c.clear = c.row >= 0 && c.column >= 0;
  if (!c.clear) {
    if (!underWay) return false;
    c.row = Strongest(lowNorms, kNeighbourPeak);
    c.column = Strongest(highNorms, kNeighbourPeak);
    if (c.row < 0 || c.column < 0) return false;
  }
  c.low = low[c.row];
  c.high = high[c.column];
  w.lowPower = w.lowPowers[c.row];
  w.highPower = w.highPowers[c.column];
  return !(w.lowPower < minTonePower || w.highPower < minTonePower);
}

inline bool ToneAnalysis::OnFrequency(const Recent& r, WindowRecord& w, Candidate& c) const {
  c.lowBefore = WindowOf(r, c.row, kLast - 1);
  c.highBefore = WindowOf(r, kGroupSize + c.column, kLast - 1);
  w.lowAdvance = Mul(c.low, std::conj(c.lowBefore));
  w.highAdvance = Mul(c.high, std::conj(c.highBefore));
  c.lowOffset = Deviation(w.lowAdvance, kLowHz[c.row]);
  c.highOffset = Deviation(w.highAdvance, kHighHz[c.column]);
  return !(std::fabs(c.lowOffset) > windowDeviation || std::fabs(c.highOffset) > windowDeviation);
}

inline bool ToneAnalysis::StandsOut(const Recent& r, WindowRecord& w, const Candidate& c) const {
  const double samples = 4.0 * kBlockLength;
  const double blockLength = kBlockLength;
  double squares = 0;
  for (int i = kLast - 3; i <= kLast; ++i) squares += r.block[i]->squares;
  const double variance = squares / samples;
  const double lowGain =
      std::max(kMinGain, LossOffFrequency(c.lowOffset * kLowHz[c.row], blockLength, 3));
  const double highGain =
      std::max(kMinGain, LossOffFrequency(c.highOffset * kHighHz[c.column], blockLength, 3));
  const double tonePower = w.lowPower / (lowGain * lowGain) + w.highPower / (highGain * highGain);
  if (tonePower < kMaskedShare * variance) return false;
  if (tonePower < kWeakShare * variance) {
    // The frequency over two blocks, from the window two blocks earlier:
    // half the spread of one block's advance. It turns by less than half a
    // turn for offsets up to 62.5 Hz, and wraps to within kMaskedDeviation
    // only near 125 Hz, beyond the window deviation of every keypad tone.
    const double lowOffset =
        Deviation(Mul(c.low, std::conj(WindowOf(r, c.row, kLast - 2))), kLowHz[c.row]) / 2.0;
    const double highOffset =
        Deviation(Mul(c.high, std::conj(WindowOf(r, kGroupSize + c.column, kLast - 2))),
                  kHighHz[c.column]) / 2.0;
    if (std::fabs(lowOffset) > kMaskedDeviation || std::fabs(highOffset) > kMaskedDeviation) {
      return false;
    }
  }
  w.weak = tonePower < kEnergyShare * variance || !c.clear;
  w.share = tonePower / variance;

  // The harmonic over the middle 8 ms, unweighted: wide enough to catch it
  // where it lies when the fundamental is off frequency (twice as far).
  const std::complex<double> harmonic = r.block[kLast - 2]->coefficient[2 * kGroupSize + c.column] +
                                        r.block[kLast - 1]->coefficient[2 * kGroupSize + c.column];
  const double harmonicHz = 2.0 * c.highOffset * kHighHz[c.column];
  const double harmonicGain = std::max(kMinGain, LossOffFrequency(harmonicHz, 2 * blockLength, 1));
  const double harmonicPower =
      std::norm(harmonic) / (2.0 * blockLength * blockLength) / (harmonicGain * harmonicGain);
  return !(kHarmonicRejection * harmonicPower > w.highPower / (highGain * highGain));
}

WindowRecord ToneAnalysis::Measure(bool underWay) const {
  WindowRecord w;
  w.index = blocks - 1;  // the block just completed
  const Recent r = LastBlocks();
  Candidate c;
  if (!PickPair(r, w, c, underWay) || !OnFrequency(r, w, c) || !StandsOut(r, w, c)) return w;
  const double length = kBlockLength;
  const double lowBeforePower = Power(c.lowBefore, length);
  const double highBeforePower = Power(c.highBefore, length);
  const bool flat = Within(w.lowPower, lowBeforePower, kFlatRatio) &&
                    Within(w.highPower, highBeforePower, kFlatRatio);
  // A masked window counts only where both tones hold their level: a louder
  // sound over a key adds power but does not take the key's away, while a
  // pair that swells or fades is part of that sound.
  if (w.share < kWeakShare && !flat) {
    w.weak = false;
    w.share = 0;
    return w;
  }
  w.row = c.row;
  w.column = c.column;
  w.lowOffset = c.lowOffset;
  w.highOffset = c.highOffset;
  w.lowSteady = Within(w.lowPower, lowBeforePower, kSteadyRatio);
  w.highSteady = Within(w.highPower, highBeforePower, kSteadyRatio);
  w.flat = flat;
  return w;
}

}  // namespace dialwav::detect
