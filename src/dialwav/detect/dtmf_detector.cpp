// SPDX-License-Identifier: MIT
#include "dialwav/detect/dtmf_detector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dialwav {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBlockSeconds = 0.004;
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

bool Within(double now, double before, double ratio) {
  return now <= ratio * before && before <= ratio * now;
}

}  // namespace

DtmfDetector::DtmfDetector(std::uint32_t sampleRate)
    : rate(SupportsRate(sampleRate) ? sampleRate : kMinSampleRate),
      blockLength(static_cast<std::uint32_t>(std::lround(rate * kBlockSeconds))),
      finished(!SupportsRate(sampleRate)) {
  for (int k = 0; k < kGroupSize; ++k) {
    laneHz[k] = kLowHz[k];
    laneHz[kGroupSize + k] = kHighHz[k];
    laneHz[2 * kGroupSize + k] = 2.0 * kHighHz[k];
  }
  // e^(-i w m) for the samples m of a block, lane by lane. Whole hertz: the
  // phase turns (hz m mod rate) / rate, exact in integers.
  cosTable.resize(std::size_t{blockLength} * kLanes);
  sinTable.resize(std::size_t{blockLength} * kLanes);
  for (std::uint32_t m = 0; m < blockLength; ++m) {
    for (int k = 0; k < kLanes; ++k) {
      const auto hz = static_cast<std::uint64_t>(laneHz[k]);
      const double turns = static_cast<double>((hz * m) % rate) / rate;
      cosTable[m * kLanes + k] = static_cast<float>(std::cos(2.0 * kPi * turns));
      sinTable[m * kLanes + k] = static_cast<float>(-std::sin(2.0 * kPi * turns));
    }
  }
  for (int k = 0; k < kLanes; ++k) {
    const auto hz = static_cast<std::uint64_t>(laneHz[k]);
    const double turns = static_cast<double>((hz * blockLength) % rate) / rate;
    step[k] = std::polar(1.0, -2.0 * kPi * turns);
  }
  StartPhase();
}

void DtmfDetector::StartPhase() {
  // The phase at the first sample of the next block: turned on by one
  // block's worth, and once a second (whole hertz: (hz n mod rate) / rate
  // turns, exact in integers) taken afresh so that rounding cannot build up.
  const std::int64_t first = blocks * blockLength;
  if (blocks % kPhaseRefresh == 0) {
    const auto inSecond = static_cast<std::uint64_t>(first) % rate;
    for (int k = 0; k < kLanes; ++k) {
      const auto hz = static_cast<std::uint64_t>(laneHz[k]);
      const double turns = static_cast<double>((hz * inSecond) % rate) / rate;
      phase[k] = std::polar(1.0, -2.0 * kPi * turns);
    }
  } else {
    for (int k = 0; k < kLanes; ++k) phase[k] *= step[k];
  }
}

void DtmfDetector::Process(const std::int16_t* samples, std::size_t count) {
  if (finished) return;
  std::size_t i = 0;
  while (i < count) {
    // As many samples as the block still takes. The lanes are independent
    // sums, no recursion: the compiler runs them side by side.
    const std::size_t take = std::min<std::size_t>(count - i, blockLength - filled);
    float re[kLanes], im[kLanes];
    std::copy(real, real + kLanes, re);
    std::copy(imaginary, imaginary + kLanes, im);
    std::int64_t s = sum, q = sumSquares;
    const float* c = cosTable.data() + std::size_t{filled} * kLanes;
    const float* d = sinTable.data() + std::size_t{filled} * kLanes;
    for (std::size_t n = 0; n < take; ++n, c += kLanes, d += kLanes) {
      const std::int32_t v = samples[i + n];
      const float x = static_cast<float>(v);
      for (int k = 0; k < kLanes; ++k) {
        re[k] += x * c[k];
        im[k] += x * d[k];
      }
      s += v;
      q += v * v;
    }
    std::copy(re, re + kLanes, real);
    std::copy(im, im + kLanes, imaginary);
    sum = s;
    sumSquares = q;
    filled += static_cast<std::uint32_t>(take);
    i += take;
    if (filled == blockLength) EndBlock();
  }
}

namespace {

// A full-scale value in 16-bit units, clipped and rounded to nearest, ties
// to even; NaN becomes 0. Adding 1.5 * 2^23 rounds a value below 2^22 to an
// integer held in the low bits of the sum; the rest is integer work, which
// the compiler turns into vector code for a loop of these.
inline std::int16_t To16(float sample) {
  constexpr float kRound = 12582912.0f;
  constexpr std::uint32_t kRoundBits = 0x4B400000u;
  constexpr std::uint32_t kLarge = 0x4A800000u;     // 2^22
  constexpr std::uint32_t kInfinity = 0x7F800000u;
  const float x = sample * 32768.0f;
  const float sum = x + kRound;
  std::uint32_t xBits, sumBits;
  std::memcpy(&xBits, &x, sizeof xBits);
  std::memcpy(&sumBits, &sum, sizeof sumBits);
  const std::uint32_t magnitude = xBits & 0x7FFFFFFFu;
  // Modulo 2^32: a large value gives nonsense here, replaced below.
  std::int32_t v = static_cast<std::int32_t>(sumBits - kRoundBits);
  v = magnitude >= kLarge ? ((xBits >> 31) != 0 ? -32768 : 32767) : v;
  v = std::min(32767, std::max(-32768, v));
  v = magnitude > kInfinity ? 0 : v;
  return static_cast<std::int16_t>(v);
}

}  // namespace

void DtmfDetector::Process(const float* samples, std::size_t count) {
  // Through the 16-bit path, in runs of a fixed length that the compiler
  // turns into vector code.
  constexpr std::size_t kRun = 256;
  std::int16_t values[kRun];
  std::size_t done = 0;
  for (; count - done >= kRun; done += kRun) {
    for (std::size_t i = 0; i < kRun; ++i) values[i] = To16(samples[done + i]);
    Process(values, kRun);
  }
  const std::size_t rest = count - done;
  for (std::size_t i = 0; i < rest; ++i) values[i] = To16(samples[done + i]);
  if (rest > 0) Process(values, rest);
}

void DtmfDetector::EndBlock() {
  // The block's coefficients, sum over n of x[n] e^(-i w n) with n counted from
  // the first sample of the input, so that the blocks of a window add up:
  // the block's own sums turned by the phase at its first sample.
  Block& block = history[blocks % kHistory];
  for (int k = 0; k < kLanes; ++k) {
    block.coefficient[k] = std::complex<double>(real[k], imaginary[k]) * phase[k];
    real[k] = imaginary[k] = 0.0f;
  }
  block.sum = static_cast<double>(sum);
  block.sumSquares = static_cast<double>(sumSquares);
  sum = sumSquares = 0;
  filled = 0;
  ++blocks;
  StartPhase();
  if (blocks >= kHistory) {
    const Window w = Analyse();
    Track(w);
  }
}

double DtmfDetector::Deviation(std::complex<double> advance, double hz) const {
  const double offsetHz = std::arg(advance) * rate / (2.0 * kPi * blockLength);
  return offsetHz / hz;
}

double DtmfDetector::LossOffFrequency(double offsetHz, double samples, int taperPower) const {
  // A plain window's response, times that of the taper across blocks,
  // (1 + z)^3 / 8 with z = e^(-2 pi i offset B / rate).
  const double x = kPi * offsetHz / rate;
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
  auto at = [this](std::int64_t index) -> const Block& { return history[index % kHistory]; };
  const double samples = 4.0 * blockLength;
  const double length = blockLength;

  // One window of 4 blocks, and the window one block earlier.
  auto window = [&at](int lane, std::int64_t last) {
    return kTaper[0] * at(last - 3).coefficient[lane] + kTaper[1] * at(last - 2).coefficient[lane] +
           kTaper[2] * at(last - 1).coefficient[lane] + kTaper[3] * at(last).coefficient[lane];
  };
  std::complex<double> low[kGroupSize], lowBefore[kGroupSize];
  std::complex<double> high[kGroupSize], highBefore[kGroupSize], harmonic[kGroupSize];
  Window w;
  for (int k = 0; k < kGroupSize; ++k) {
    low[k] = window(k, b);
    lowBefore[k] = window(k, b - 1);
    high[k] = window(kGroupSize + k, b);
    highBefore[k] = window(kGroupSize + k, b - 1);
    // The harmonic over the middle 8 ms, unweighted: wide enough to catch it
    // where it lies when the fundamental is off frequency (twice as far).
    harmonic[k] =
        at(b - 2).coefficient[2 * kGroupSize + k] + at(b - 1).coefficient[2 * kGroupSize + k];
    w.lowPowers[k] = Power(low[k], length);
    w.highPowers[k] = Power(high[k], length);
  }

  // The strongest of a group, when it stands kRelativePeak above the rest.
  auto strongest = [](const std::complex<double>* c) {
    int best = 0;
    for (int k = 1; k < kGroupSize; ++k) {
      if (std::norm(c[k]) > std::norm(c[best])) best = k;
    }
    for (int k = 0; k < kGroupSize; ++k) {
      if (k != best && std::norm(c[best]) < kRelativePeak * std::norm(c[k])) return -1;
    }
    return best;
  };
  const int row = strongest(low), column = strongest(high);
  if (row < 0 || column < 0) return w;
  w.lowPower = Power(low[row], length);
  w.highPower = Power(high[column], length);
  if (w.lowPower < kMinTonePower || w.highPower < kMinTonePower) return w;

  w.lowAdvance = low[row] * std::conj(lowBefore[row]);
  w.highAdvance = high[column] * std::conj(highBefore[column]);
  const double lowOffset = Deviation(w.lowAdvance, kLowHz[row]);
  const double highOffset = Deviation(w.highAdvance, kHighHz[column]);
  if (std::fabs(lowOffset) > kWindowDeviation || std::fabs(highOffset) > kWindowDeviation) return w;

  double total = 0, squares = 0;
  for (std::int64_t i = b - 3; i <= b; ++i) {
    total += at(i).sum;
    squares += at(i).sumSquares;
  }
  const double mean = total / samples;
  const double variance = squares / samples - mean * mean;
  const double lowGain =
      std::max(kMinGain, LossOffFrequency(lowOffset * kLowHz[row], blockLength, 3));
  const double highGain =
      std::max(kMinGain, LossOffFrequency(highOffset * kHighHz[column], blockLength, 3));
  const double tonePower = w.lowPower / (lowGain * lowGain) + w.highPower / (highGain * highGain);
  if (tonePower < kEnergyShare * variance) return w;

  const double harmonicHz = 2.0 * highOffset * kHighHz[column];
  const double harmonicGain = std::max(kMinGain, LossOffFrequency(harmonicHz, 2 * blockLength, 1));
  const double harmonicPower = std::norm(harmonic[column]) / (2.0 * blockLength * blockLength) /
                               (harmonicGain * harmonicGain);
  if (kHarmonicRejection * harmonicPower > w.highPower / (highGain * highGain)) return w;

  w.row = row;
  w.column = column;
  w.lowOffset = lowOffset;
  w.highOffset = highOffset;
  const double lowBeforePower = Power(lowBefore[row], length);
  const double highBeforePower = Power(highBefore[column], length);
  w.lowSteady = Within(w.lowPower, lowBeforePower, kSteadyRatio);
  w.highSteady = Within(w.highPower, highBeforePower, kSteadyRatio);
  w.flat = Within(w.lowPower, lowBeforePower, kFlatRatio) &&
           Within(w.highPower, highBeforePower, kFlatRatio);
  return w;
}

void DtmfDetector::Track(const Window& w) {
  const std::int64_t b = blocks - 1;
  if (run.row >= 0) {
    if (w.row == run.row && w.column == run.column) {
      ++run.hits;
      run.misses = 0;
      run.lastHit = b;
      run.lowPower += w.lowPower;
      run.highPower += w.highPower;
      if (w.flat) Drift(w);
      if (w.lowSteady) {
        run.lowAdvance += w.lowAdvance;
        ++run.lowSteady;
      }
      if (w.highSteady) {
        run.highAdvance += w.highAdvance;
        ++run.highSteady;
      }
      return;
    }
    // A window that still holds much of the run's two tones, one in a
    // dropout or at a change of level, neither carries nor ends the run.
    const double lowMean = run.lowPower / run.hits, highMean = run.highPower / run.hits;
    if (w.lowPowers[run.row] * kHoldRatio >= lowMean &&
        w.highPowers[run.column] * kHoldRatio >= highMean) {
      return;
    }
    if (++run.misses < kEndMisses) return;
    CloseRun();
  }
  if (w.row < 0) return;
  run = Run{};
  run.row = w.row;
  run.column = w.column;
  run.firstHit = run.lastHit = b;
  run.hits = 1;
  run.lowPower = w.lowPower;
  run.highPower = w.highPower;
  // The first hit's advance reaches back into the window before the run.
}

void DtmfDetector::Drift(const Window& w) {
  // A straight line through the flat windows' frequencies, by least squares:
  // a keypad's tones hold still, speech and sweeps glide. The line averages
  // out noise and the beat of what leaks in from the other group.
  Run& r = run;
  const double t = static_cast<double>(blocks - 1 - r.firstHit);
  r.fit[0] += 1.0;
  r.fit[1] += t;
  r.fit[2] += t * t;
  r.fit[3] += w.lowOffset;
  r.fit[4] += t * w.lowOffset;
  r.fit[5] += w.highOffset;
  r.fit[6] += t * w.highOffset;
  r.lastFlat = t;
  if (r.flat == 0) r.firstFlat = t;
  ++r.flat;
}

double DtmfDetector::Run::Drift() const {
  const double n = fit[0], st = fit[1], stt = fit[2];
  const double spread = n * stt - st * st;
  if (n < 3 || spread <= 0) return 0.0;
  const double lowSlope = (n * fit[4] - st * fit[3]) / spread;
  const double highSlope = (n * fit[6] - st * fit[5]) / spread;
  return std::max(std::fabs(lowSlope), std::fabs(highSlope)) * (lastFlat - firstFlat);
}

void DtmfDetector::CloseRun() {
  const Run r = run;
  run = Run{};
  if (r.hits < kMinHits || r.flat < kMinFlatWindows || r.lowSteady == 0 || r.highSteady == 0)
    return;
  if (r.Drift() > kMaxDrift) return;
  const double lowHz = kLowHz[r.row], highHz = kHighHz[r.column];
  const double lowOffset = Deviation(r.lowAdvance, lowHz);
  const double highOffset = Deviation(r.highAdvance, highHz);
  if (std::fabs(lowOffset) > kToneDeviation || std::fabs(highOffset) > kToneDeviation) return;

  const double lowGain = std::max(kMinGain, LossOffFrequency(lowOffset * lowHz, blockLength, 3));
  const double highGain = std::max(kMinGain, LossOffFrequency(highOffset * highHz, blockLength, 3));
  const double lowPower = r.lowPower / r.hits / (lowGain * lowGain);
  const double highPower = r.highPower / r.hits / (highGain * highGain);
  const double twistDb = 10.0 * std::log10(highPower / lowPower);
  if (twistDb < kMinTwistDb || twistDb > kMaxTwistDb) return;

  DtmfTone tone;
  tone.key = kKeys[r.row][r.column];
  // Hit windows reach from the first hit's low-group window to the last one's.
  tone.start = static_cast<double>((r.firstHit - 3) * blockLength) / rate;
  tone.end = static_cast<double>((r.lastHit + 1) * blockLength) / rate;
  tone.level = 10.0 * std::log10((lowPower + highPower) / kFullScalePower);
  tones.push_back(tone);
}

void DtmfDetector::Finish() {
  if (finished) return;
  const std::int64_t samples = blocks * blockLength + filled;
  // Silence behind the input ends a tone that is still sounding.
  const std::int16_t zeros[64] = {};
  const std::uint32_t tail =
      (blockLength - filled) % blockLength + (kEndMisses + kHistory) * blockLength;
  for (std::uint32_t left = tail; left > 0;) {
    const std::uint32_t now = std::min<std::uint32_t>(left, 64);
    Process(zeros, now);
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
