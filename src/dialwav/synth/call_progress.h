// SPDX-License-Identifier: MIT
// Call-progress tones (dial tone, ringback, busy, congestion, call waiting,
// special information tone) of four national plans, as a table and as a
// synthesizer, and a synthesizer that plays others one after another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dialwav/synth/synth_export.h"
#include "dialwav/synth/synthesizer.h"

namespace dialwav {

enum class ToneRegion : std::uint8_t { Us, Uk, De, Fr };
enum class ProgressTone : std::uint8_t { Dial, Ringback, Busy, Congestion, Waiting, Sit };

// One step of a cadence: up to two frequencies at once (0 Hz: none), each
// at its level in dBm0, for the given seconds; a step without frequencies
// is silence.
struct CadenceStep {
  double seconds;
  double hz[2];
  double dbm0[2];
};

// A tone of a plan: the steps of its first cycle, then those of every later
// one (the same steps for all but the German call-waiting tone); a tone
// with no later steps is continuous, its one step lasting for ever.
struct ProgressToneSpec {
  ToneRegion region;
  ProgressTone tone;
  std::span<const CadenceStep> first;
  std::span<const CadenceStep> later;
};

// The table's entry; every region has every tone.
DIALWAV_SYNTH_EXPORT const ProgressToneSpec& ProgressToneOf(ToneRegion region, ProgressTone tone);

// 10^(db / 20), from additions, products and quotients only, so that it has
// the same value on every IEEE host whatever its math library.
DIALWAV_SYNTH_EXPORT double DecibelRatio(double db);

// The relation of dBm0 to digital full scale (ITU-T G.711): a full-scale
// sine is +3.17 dBm0 in mu-law, +3.14 dBm0 in A-law; linear PCM usually
// takes the mu-law relation.
inline constexpr double kUlawFullScaleDbm0 = 3.17;
inline constexpr double kAlawFullScaleDbm0 = 3.14;

// A call-progress tone from its start at time 0, each burst's sines from
// phase 0 at the burst's start: value = sum of peak * sin(2 pi f (t - burst
// start)), peak = 32767 * DecibelRatio(level - fullScaleDbm0). One channel.
// Times before 0 give silence.
class DIALWAV_SYNTH_EXPORT CallProgressSynth : public Synthesizer {
 public:
  CallProgressSynth(const ProgressToneSpec& figures, double fullScaleDbm0);
  void Sample(double t, double* out) override;
  int NumChannels() override { return 1; }

 private:
  struct Step {
    double seconds;
    double hz[2];
    double peak[2];
  };
  double ValueIn(const Step& s, double since) const;

  std::vector<Step> first_, later_;
  double firstSeconds_ = 0.0, laterSeconds_ = 0.0;
};

// Synthesizers played one after another: part i sounds from the sum of the
// earlier parts' durations on and sees the time since its own start; the
// last part goes on for ever. The parts are referred to, not owned.
class DIALWAV_SYNTH_EXPORT SequenceSynth : public Synthesizer {
 public:
  struct Part {
    Synthesizer* synth;
    double seconds;
  };
  explicit SequenceSynth(std::vector<Part> parts);
  void Sample(double t, double* out) override;
  int NumChannels() override { return channels_; }

 private:
  std::vector<Part> parts_;
  std::vector<double> starts_;
  int channels_ = 1;
};

}  // namespace dialwav
