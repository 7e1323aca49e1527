// SPDX-License-Identifier: MIT
#include "dialwav/synth/call_progress.h"

#include <cmath>

namespace dialwav {
namespace {

// The published figures: ITU-T E.180 (Supplement 2), Q.35 and the national
// plans. Levels per frequency, in dBm0; -13 where a plan gives none.
constexpr CadenceStep On(double seconds, double hz, double dbm0) {
  // The second frequency of 0 marks the slot as unused; its level of 0 dBm0 is then ignored by the
  // synthesizer.
  return {seconds, {hz, 0.0}, {dbm0, 0.0}};
}
constexpr CadenceStep On2(double seconds, double hz1, double hz2, double dbm0) {
  return {seconds, {hz1, hz2}, {dbm0, dbm0}};
}
constexpr CadenceStep Off(double seconds) { return {seconds, {0.0, 0.0}, {0.0, 0.0}}; }

// The duration of 0 is a placeholder: a continuous tone plays its one step without looking at the
// seconds.
constexpr CadenceStep kUsDial[] = {On2(0, 350, 440, -13)};
constexpr CadenceStep kUsRingback[] = {On2(2.0, 440, 480, -19), Off(4.0)};
constexpr CadenceStep kUsBusy[] = {On2(0.5, 480, 620, -24), Off(0.5)};
constexpr CadenceStep kUsCongestion[] = {On2(0.25, 480, 620, -24), Off(0.25)};
constexpr CadenceStep kUsWaiting[] = {On(0.3, 440, -13), Off(9.7)};
// "No circuit": the three segments long; 4 s off is a common default.
constexpr CadenceStep kUsSit[] = {On(0.380, 913.8, -24), On(0.380, 1370.6, -24),
                                  On(0.380, 1776.7, -24), Off(4.0)};

// Spelled out because the two frequencies have different levels, which On2 cannot express.
constexpr CadenceStep kUkDial[] = {{0, {350, 440}, {-20, -23}}};
constexpr CadenceStep kUkRingback[] = {On2(0.4, 400, 450, -19), Off(0.2), On2(0.4, 400, 450, -19),
                                       Off(2.0)};
constexpr CadenceStep kUkBusy[] = {On(0.375, 400, -20), Off(0.375)};
// The two bursts differ in both length and level, so the cycle of 1.5 s takes four steps.
constexpr CadenceStep kUkCongestion[] = {On(0.4, 400, -20), Off(0.35), On(0.225, 400, -14),
                                         Off(0.525)};
constexpr CadenceStep kUkWaiting[] = {On(0.1, 400, -20), Off(3.0)};
constexpr CadenceStep kUkSit[] = {On(0.330, 950, -24), On(0.330, 1400, -24), On(0.330, 1800, -24),
                                  Off(1.0)};

constexpr CadenceStep kDeDial[] = {On(0, 425, -13)};
constexpr CadenceStep kDeRingback[] = {On(1.0, 425, -13), Off(4.0)};
constexpr CadenceStep kDeBusy[] = {On(0.48, 425, -13), Off(0.48)};
constexpr CadenceStep kDeCongestion[] = {On(0.24, 425, -13), Off(0.24)};
// Differs from kDeWaiting only in the closing pause, 1 s instead of 5 s, so the first cycle lasts
// 1.6 s and later ones 5.6 s.
constexpr CadenceStep kDeWaitingFirst[] = {On(0.2, 425, -13), Off(0.2), On(0.2, 425, -13),
                                           Off(1.0)};
constexpr CadenceStep kDeWaiting[] = {On(0.2, 425, -13), Off(0.2), On(0.2, 425, -13), Off(5.0)};
constexpr CadenceStep kItuSit13[] = {On(0.330, 950, -13), On(0.330, 1400, -13),
                                     On(0.330, 1800, -13), Off(1.0)};

constexpr CadenceStep kFrDial[] = {On(0, 440, -13)};
constexpr CadenceStep kFrRingback[] = {On(1.5, 440, -8), Off(3.5)};
constexpr CadenceStep kFrBusy[] = {On(0.5, 440, -13), Off(0.5)};
constexpr CadenceStep kFrCongestion[] = {On(0.25, 440, -13), Off(0.25)};
constexpr CadenceStep kFrWaiting[] = {On(0.3, 440, -13), Off(10.0)};

using R = ToneRegion;
using T = ProgressTone;
// An empty list of later steps is what tells CallProgressSynth::Sample to hold the first step for
// ever.
constexpr std::span<const CadenceStep> kContinuous{};

// In the order of the enumerations: region by region, tone by tone.
const ProgressToneSpec kTones[] = {
    {R::Us, T::Dial, kUsDial, kContinuous},
    {R::Us, T::Ringback, kUsRingback, kUsRingback},
    {R::Us, T::Busy, kUsBusy, kUsBusy},
    {R::Us, T::Congestion, kUsCongestion, kUsCongestion},
    {R::Us, T::Waiting, kUsWaiting, kUsWaiting},
    {R::Us, T::Sit, kUsSit, kUsSit},
    {R::Uk, T::Dial, kUkDial, kContinuous},
    {R::Uk, T::Ringback, kUkRingback, kUkRingback},
    {R::Uk, T::Busy, kUkBusy, kUkBusy},
    {R::Uk, T::Congestion, kUkCongestion, kUkCongestion},
    {R::Uk, T::Waiting, kUkWaiting, kUkWaiting},
    {R::Uk, T::Sit, kUkSit, kUkSit},
    {R::De, T::Dial, kDeDial, kContinuous},
    {R::De, T::Ringback, kDeRingback, kDeRingback},
    {R::De, T::Busy, kDeBusy, kDeBusy},
    {R::De, T::Congestion, kDeCongestion, kDeCongestion},
    {R::De, T::Waiting, kDeWaitingFirst, kDeWaiting},
    {R::De, T::Sit, kItuSit13, kItuSit13},
    {R::Fr, T::Dial, kFrDial, kContinuous},
    {R::Fr, T::Ringback, kFrRingback, kFrRingback},
    {R::Fr, T::Busy, kFrBusy, kFrBusy},
    {R::Fr, T::Congestion, kFrCongestion, kFrCongestion},
    {R::Fr, T::Waiting, kFrWaiting, kFrWaiting},
    {R::Fr, T::Sit, kItuSit13, kItuSit13},
};
// The number of ProgressTone values, and so the row length of kTones. A new tone needs this count
// raised and a row added in every region, or the lookup lands on the wrong entry.
constexpr std::size_t kToneCount = 6;

constexpr double kFullScale = 32767.0;  // the peak of a sine at 0 dBFS
constexpr double kTwoPi = 6.283185307179586477;

}  // namespace

// Finds the entry by position alone; the region and tone stored in it are not compared. German
// call waiting is 2 * 6 + 4 = 16. There is no range check, so both arguments must be named
// enumerators.
const ProgressToneSpec& ProgressToneOf(ToneRegion region, ProgressTone tone) {
  return kTones[static_cast<std::size_t>(region) * kToneCount + static_cast<std::size_t>(tone)];
}

// exp(y) = exp(y / 64)^64, the Taylor series of exp(y / 64) summed to its
// last term.
double DecibelRatio(double db) {
  constexpr double kLn10 = 2.302585092994045684;
  // Dividing by 64 keeps z small, so the series converges quickly: 20 dB gives z of about 0.036.
  const double z = db / 20.0 * kLn10 / 64.0;
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k <= 20; ++k) {
    // Each term is built from the one before, z^k / k!, without computing powers or factorials.
    term = term * z / k;
    sum += term;
  }
  // Six squarings raise the sum to the 64th power, undoing the division by 64.
  for (int i = 0; i < 6; ++i) sum *= sum;
  return sum;
}

// Turns levels into peaks once, so that Sample needs only sines, and adds up the length of each
// cycle. The steps are copied, so the figures need not outlive the synthesizer.
CallProgressSynth::CallProgressSynth(const ProgressToneSpec& figures, double fullScaleDbm0) {
  const auto take = [fullScaleDbm0](std::span<const CadenceStep> steps, std::vector<Step>& to,
                                    double& total) {
    for (const CadenceStep& c : steps) {
      Step s{c.seconds, {c.hz[0], c.hz[1]}, {0.0, 0.0}};
      for (int i = 0; i < 2; ++i) {
        // An unused slot keeps a peak of 0. A tone at -13 dBm0 with full scale at 3.17 dBm0 lies
        // 16.17 dB below it, a peak of about 5093.
        if (c.hz[i] > 0.0) s.peak[i] = kFullScale * DecibelRatio(c.dbm0[i] - fullScaleDbm0);
      }
      to.push_back(s);
      total += c.seconds;
    }
  };
  take(figures.first, first_, firstSeconds_);
  take(figures.later, later_, laterSeconds_);
}

// Here since counts from the start of the step, not of the tone, so every burst begins at phase 0
// and repeats the same samples in each cycle.
double CallProgressSynth::ValueIn(const Step& s, double since) const {
  double value = 0.0;
  for (int i = 0; i < 2; ++i) {
    if (s.hz[i] > 0.0) value += s.peak[i] * std::sin(kTwoPi * s.hz[i] * since);
  }
  return value;
}

// Works from t alone and keeps no state between calls, so times may come in any order. For German
// call waiting at t = 7.3 the first cycle's 1.6 s come off, and fmod(5.7, 5.6) leaves 0.1, inside
// the first burst.
void CallProgressSynth::Sample(double t, double* out) {
  double value = 0.0;
  if (t >= 0.0 && !first_.empty()) {
    if (later_.empty()) {
      // Only the first step is used, and its phase runs on from time 0 without a restart.
      value = ValueIn(first_.front(), t);  // continuous
    } else {
      // Within the first cycle, or within a later one (fmod is exact).
      const bool inFirst = t < firstSeconds_;
      const std::vector<Step>& steps = inFirst ? first_ : later_;
      double since = inFirst ? t : std::fmod(t - firstSeconds_, laterSeconds_);
      for (const Step& s : steps) {
        // A step includes its start but not its end, so a boundary belongs to the next step.
        // Should rounding carry since past the last step, no step matches and the value stays 0.
        if (since < s.seconds) {
          value = ValueIn(s, since);
          break;
        }
        since -= s.seconds;
      }
    }
  }
  // The one channel is written to both places, so out must have room for two values even though
  // NumChannels returns 1.
  out[0] = value;
  out[1] = value;
}

// Sums the durations into start times: parts of 2, 3 and 1 seconds start at 0, 2 and 5. The last
// duration has no effect on playback. The synthesizers are called through the stored pointers here
// and in Sample, so they must outlive this object.
SequenceSynth::SequenceSynth(std::vector<Part> parts) : parts_(std::move(parts)) {
  double start = 0.0;
  for (const Part& p : parts_) {
    starts_.push_back(start);
    start += p.seconds;
    // The sequence reports the widest part's channel count, and at least 1.
    if (p.synth->NumChannels() > channels_) channels_ = p.synth->NumChannels();
  }
}

// Picks the last part whose start is not after t, by a scan from the front, so t may also jump
// back. A part of 0 seconds is skipped unless it is the last. Times before 0 go to the first part
// as they are.
void SequenceSynth::Sample(double t, double* out) {
  // Both values are cleared first, so an empty sequence gives silence.
  out[0] = 0.0;
  out[1] = 0.0;
  if (parts_.empty()) return;
  std::size_t i = 0;
  while (i + 1 < parts_.size() && t >= starts_[i + 1]) ++i;
  parts_[i].synth->Sample(t - starts_[i], out);
}

}  // namespace dialwav
