// SPDX-License-Identifier: MIT
#include "dialwav/detect/key_decisions.h"

#include <algorithm>
#include <cmath>

namespace dialwav::detect {
namespace {

// A window holding the run's tones at no more than 12 dB below their mean.
constexpr double kHoldRatio = 16.0;
// A fall of both tones to kSagRatio (6 dB) below the run's level that lasts
// the limit's sag windows (16 ms) and then rises again is a key pressed
// anew: an echo or a tail of the tone can fill the gap between two presses
// but does not join them. A dropout of 10 ms sags for at most 3 windows.
constexpr double kSagRatio = 4.0;
// The tests of a run amid weak windows (see doc/detector.md).
constexpr double kSteadyLevelDb = 1.5;   // standard deviation of each tone's level
constexpr double kSteadyDrift = 0.0075;  // 0.75 %
constexpr int kMinHighSteadyWindows = 7;
constexpr int kMinEdgelessWindows = 10;
constexpr int kEdgeWindows = 3;
constexpr int kMinWeakAround = 4;
constexpr double kSteadyShare = 0.9;  // 90 % of the band, on average
constexpr double kMaxWander = 0.005;  // 0.5 %, standard deviation
constexpr double kMaxDrift = 0.01;    // 1 %
// A steady run of only as many flat windows as a key needs must last this
// long, in ms (see doc/detector.md).
constexpr double kMinSteadyMs = 45.0;
// Around a run, the windows of its tones' onset and end count towards its
// duration while their amplitude is at least 1/8 of the run's (18 dB
// below): the taper's first step of a tone begun at a block's start.
constexpr double kAmplitudeFloor = 8.0;
// Over the whole run of a pair off nominal, at least one of the two filters
// must hold kMinPurity (half) of its power, block by block, as one steady
// tone (see doc/detector.md).
constexpr double kMinPurity = 0.5;

// Whether filter k is the strongest of its group (ties count as strongest).
bool StrongestOfGroup(const double (&powers)[kGroupSize], int k) {
  for (int j = 0; j < kGroupSize; ++j) {
    if (powers[j] > powers[k]) return false;
  }
  return true;
}

}  // namespace

DecisionLimits DecisionLimits::From(const DtmfDetectorSettings& settings) {
  DecisionLimits l;
  // Tones of 4 n + 16 ms hold n flat windows wherever they begin in a block.
  const int windows = std::max(1, static_cast<int>(std::floor((settings.minToneMs - 14.0) / 4.0)));
  l.minHits = windows;
  l.minFlatWindows = windows;
  l.minSteadyWindows = windows + 1;
  const int pause = std::max(1, static_cast<int>(std::lround(settings.minPauseMs / 4.0)));
  l.endMisses = pause;
  l.sagWindows = pause;
  // Percent to relative, in that order, so that 2 % is 0.02 to the bit.
  l.toneDeviation = settings.tolerancePercent / 100.0;
  l.steadyDeviation = settings.tolerancePercent / 2.0 / 100.0;
  l.minTwistDb = -settings.reverseTwistDb;
  l.maxTwistDb = settings.forwardTwistDb;
  return l;
}

void KeyDecisions::Take(const WindowRecord& w) {
  const std::int64_t b = w.index;
  now = b;
  Recent& kept = recent[b % kRecent];
  kept.index = b;
  for (int k = 0; k < kGroupSize; ++k) {
    kept.powers[k] = w.lowPowers[k];
    kept.powers[kGroupSize + k] = w.highPowers[k];
  }
  if (run.row >= 0) {
    blocks.push_back({w.lowBlock, w.highBlock});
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
      const bool again = run.sag >= limits.sagWindows;
      run.sag = 0;
      if (again) {
        run = beforeSag;
        CloseRun();
        Start(w);
        return;
      }
    }
    const double low = std::sqrt(w.lowPowers[run.row]), high = std::sqrt(w.highPowers[run.column]);
    run.pending[0] += low;
    run.pending[1] += high;
    if (hit) {
      run.amplitudes[0] += run.pending[0];
      run.amplitudes[1] += run.pending[1];
      run.pending[0] = run.pending[1] = 0.0;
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
    // (speech before a key must not hold the key's first windows up), and
    // so does a run too short to be a key yet to a full-share window of
    // another key: a moment of sound that posed as a key must not take the
    // windows of the key that follows.
    const bool unproven = run.any.hits < limits.minHits || run.any.flat < limits.minFlatWindows;
    if (w.row >= 0 && (run.strict.hits == 0 || (unproven && !w.weak))) {
      CloseRun();
      Start(w);
      return;
    }
    // A window in which the run's two tones are still the strongest of
    // their groups, at no more than 12 dB below their mean, one in a
    // dropout or at a change of level, neither carries nor ends the run.
    // Another sound louder than the run (a louder key above all, whose
    // leakage into the run's filters may well exceed a faint run's level)
    // takes the strongest filters and does not hold it.
    const double lowMean = run.any.lowPower / run.any.hits;
    const double highMean = run.any.highPower / run.any.hits;
    if (w.lowPowers[run.row] * kHoldRatio >= lowMean &&
        w.highPowers[run.column] * kHoldRatio >= highMean &&
        StrongestOfGroup(w.lowPowers, run.row) && StrongestOfGroup(w.highPowers, run.column)) {
      return;
    }
    // A run long enough to be a key is held, too, by a window in which its
    // two filters keep their level, within 2 dB of their mean, though a
    // louder sound takes the strongest filter of a group: a syllable adds
    // power, it does not take the key's away, and a key does not fall
    // apart into two presses under it.
    if (!unproven && Within(w.lowPowers[run.row], lowMean, kFlatRatio) &&
        Within(w.highPowers[run.column], highMean, kFlatRatio)) {
      return;
    }
    if (++run.misses < limits.endMisses) return;
    CloseRun();
  }
  Start(w);
}

void KeyDecisions::Start(const WindowRecord& w) {
  if (w.row < 0) return;
  const std::int64_t b = w.index;
  run = KeyRun{};
  run.row = w.row;
  run.column = w.column;
  run.first = b;
  run.any.Add(w, b, 0.0);
  if (!w.weak) run.strict.Add(w, b, 0.0);
  run.levelLow = w.lowPower;
  run.levelHigh = w.highPower;
  run.levelCount = 1;
  run.amplitudes[0] = std::sqrt(w.lowPowers[w.row]);
  run.amplitudes[1] = std::sqrt(w.highPowers[w.column]);
  for (int d = 0; d < kEdgeReach; ++d) PowersAt(b - 1 - d, w.row, w.column, run.before[d]);
  // The first window's block is not measured (the analysis hands blocks
  // over for a key under way only).
  blocks.clear();
  blocks.push_back({});
}

bool KeyDecisions::Impure(const KeyRun& r, const Tally& t) const {
  // The blocks of the hits but the first and the last (in which the tone
  // may begin or end; the first is not handed over either), each
  // turned back by the run's mean phase advance over one block, so that a
  // steady tone's add up in phase. The power of their sum over the blocks'
  // is, by Cauchy-Schwarz, at most 1, and 1 only for one steady tone:
  // whatever else lies within a block filter's 250 Hz, a note's neighbour
  // tens of hertz away above all (which the window's taper cannot tell from
  // the tone over 16 ms), adds to the blocks' power but averages out of the
  // sum over the run.
  const std::complex<double> advance[2] = {t.lowAdvance, t.highAdvance};
  for (int tone = 0; tone < 2; ++tone) {
    const double size = std::abs(advance[tone]);
    const std::complex<double> back = size > 0 ? std::conj(advance[tone]) / size : 1.0;
    std::complex<double> turn = 1.0, sum = 0.0;
    double power = 0, n = 0;
    for (std::int64_t i = t.firstHit + 1; i < t.lastHit; ++i) {
      const RunBlock& b = blocks[static_cast<std::size_t>(i - r.first)];
      sum += (tone == 0 ? b.low : b.high) * turn;
      power += std::norm(tone == 0 ? b.low : b.high);
      turn *= back;
      n += 1;
    }
    // Pure enough, or nothing measured (a run of two blocks or fewer).
    if (!(std::norm(sum) < kMinPurity * n * power)) return false;
  }
  return true;
}

void KeyDecisions::PowersAt(std::int64_t index, int row, int column, double* powers) const {
  const Recent* kept = index >= 0 ? &recent[index % kRecent] : nullptr;
  const bool known = kept != nullptr && kept->index == index;
  powers[0] = known ? kept->powers[row] : 0.0;
  powers[1] = known ? kept->powers[kGroupSize + column] : 0.0;
}

void KeyDecisions::Tally::Add(const WindowRecord& w, std::int64_t index, double t) {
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

double KeyDecisions::Tally::Glide(int tone) const {
  const double n = fit[0], st = fit[1], stt = fit[2];
  const double spread = n * stt - st * st;
  if (n < 3 || spread <= 0) return 0.0;
  const double* sums = fit + 3 + 2 * tone;  // the tone's sum and sum against t
  const double slope = (n * sums[1] - st * sums[0]) / spread;
  return slope * (lastFlat - firstFlat);
}

double KeyDecisions::Tally::Drift(int tone) const { return std::fabs(Glide(tone)); }

double KeyDecisions::Tally::Wander(int tone) const {
  const double n = fit[0];
  if (n < 2) return 0.0;
  const double mean = fit[3 + 2 * tone] / n;
  return std::sqrt(std::max(0.0, offsetSquares[tone] / n - mean * mean));
}

double KeyDecisions::Tally::LevelSpread(int tone) const {
  const double n = fit[0];
  if (n < 2) return 0.0;
  const double mean = levels[2 * tone] / n;
  return std::sqrt(std::max(0.0, levels[2 * tone + 1] / n - mean * mean));
}

void KeyDecisions::CloseRun() {
  const KeyRun r = run;
  run = KeyRun{};
  // The hits with the full share make a key as they always did; when there
  // were weaker ones too, all the hits together make one if they are steady.
  if (Report(r, r.strict, false)) return;
  if (r.any.hits > r.strict.hits) Report(r, r.any, true);
}

bool KeyDecisions::Edged(const KeyRun& r, const Tally& t, bool both) const {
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
  double after[kEdgeReach][2];
  const int count = PowersAfter(r, t.lastHit, after);
  return count >= 0 && sharp(after, count);
}

int KeyDecisions::PowersAfter(const KeyRun& r, std::int64_t lastHit, double (*after)[2]) const {
  if (now - lastHit > kRecent) return -1;
  int count = 0;
  for (std::int64_t i = lastHit + 1; i <= now && count < kEdgeReach; ++i, ++count) {
    PowersAt(i, r.row, r.column, after[count]);
  }
  return count;
}

double KeyDecisions::Duration(const KeyRun& r, const Tally& t) const {
  double after[kEdgeReach][2];
  const int count = std::min(PowersAfter(r, r.any.lastHit, after), kEdgeWindows);
  double length = 0.0;
  for (int tone = 0; tone < 2; ++tone) {
    const double level = t.flat > 0 ? std::pow(10.0, t.levels[2 * tone] / t.fit[0] / 20.0)
                                    : std::sqrt((tone == 0 ? t.lowPower : t.highPower) / t.hits);
    double sum = r.amplitudes[tone];
    for (int d = 0; d < kEdgeWindows; ++d) {
      const double a = std::sqrt(r.before[d][tone]);
      if (a * kAmplitudeFloor < level) break;
      sum += a;
    }
    for (int d = 0; d < count; ++d) {
      const double a = std::sqrt(after[d][tone]);
      if (a * kAmplitudeFloor < level) break;
      sum += a;
    }
    const double own = sum / level;
    length = tone == 0 ? own : std::min(length, own);
  }
  return length * 1000.0 * kBlockLength / kInternalRate;
}

bool KeyDecisions::Steady(const KeyRun& r, const Tally& t) const {
  if (t.lowSteady == 0 || t.highSteady == 0 || t.flat < limits.minFlatWindows) return false;
  // One flat window more than a key needs, so that the spread and the line
  // below do not rest on the fewest points there can be; or as many as a
  // key needs when the tones last long enough, measured in time, for the
  // sound around them to have broken the flatness of one window.
  if (t.flat < limits.minSteadyWindows && Duration(r, t) < kMinSteadyMs) return false;
  if (std::fabs(Deviation(t.lowAdvance, kLowHz[r.row])) > limits.steadyDeviation ||
      std::fabs(Deviation(t.highAdvance, kHighHz[r.column])) > limits.steadyDeviation) {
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

bool KeyDecisions::Voiced(const KeyRun& r, const Tally& t) {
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

bool KeyDecisions::Report(const KeyRun& r, const Tally& t, bool steady) {
  if (t.hits < limits.minHits || t.flat < limits.minFlatWindows || t.lowSteady == 0 || t.highSteady == 0) {
    return false;
  }
  if (!steady && std::max(t.Drift(0), t.Drift(1)) > kMaxDrift) return false;
  const double lowHz = kLowHz[r.row], highHz = kHighHz[r.column];
  const double lowOffset = Deviation(t.lowAdvance, lowHz);
  const double highOffset = Deviation(t.highAdvance, highHz);
  if (std::fabs(lowOffset) > limits.toneDeviation || std::fabs(highOffset) > limits.toneDeviation) {
    return false;
  }
  // Every key begins or ends as an oscillator switched on or off does. Its
  // high tone at least: speech and music put most of their power below
  // 1 kHz and may fill the low tone's filter around a key. A pair more than
  // the steady deviation off nominal must show both tones switching at
  // once: a keypad's oscillators seldom lie so far off, and the notes or
  // harmonics that happen to lie there seldom begin and end together.
  const bool offNominal =
      std::max(std::fabs(lowOffset), std::fabs(highOffset)) > limits.steadyDeviation;
  if (!Edged(r, t, offNominal)) return false;
  // Such a pair must also be pure over the whole run: a key is two
  // oscillators, and one of its filters at least holds mostly its steady
  // tone, while notes that lie that far off the keypad's frequencies come
  // with their chord's neighbours within a block filter's width of both.
  // Asked only off nominal: the echo of a line adds the tone to itself
  // delayed, whose changes of level and phase over the run take some of a
  // filter's power out of the sum too.
  if (offNominal && Impure(r, t)) return false;
  if (steady && !Steady(r, t)) return false;
  if (!steady && r.any.hits - r.strict.hits >= kMinWeakAround &&
      std::max(std::fabs(lowOffset), std::fabs(highOffset)) > limits.steadyDeviation && Voiced(r, t)) {
    return false;
  }

  const double blockLength = kBlockLength;
  const double lowGain = std::max(kMinGain, LossOffFrequency(lowOffset * lowHz, blockLength, 3));
  const double highGain = std::max(kMinGain, LossOffFrequency(highOffset * highHz, blockLength, 3));
  const double lowPower = t.lowPower / t.hits / (lowGain * lowGain);
  const double highPower = t.highPower / t.hits / (highGain * highGain);
  const double twistDb = 10.0 * std::log10(highPower / lowPower);
  if (twistDb < limits.minTwistDb || twistDb > limits.maxTwistDb) return false;

  DtmfTone tone;
  tone.key = kKeys[r.row][r.column];
  // Hit windows reach from the first hit's low-group window to the last one's.
  tone.start = static_cast<double>((t.firstHit - 3) * kBlockLength) / kInternalRate;
  tone.end = static_cast<double>((t.lastHit + 1) * kBlockLength) / kInternalRate;
  tone.level = 10.0 * std::log10((lowPower + highPower) / kFullScalePower);
  tones.push_back(tone);
  return true;
}

void KeyDecisions::Finish() {
  if (run.row >= 0) CloseRun();
}

}  // namespace dialwav::detect
