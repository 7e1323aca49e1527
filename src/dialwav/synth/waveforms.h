// SPDX-License-Identifier: MIT
// Synthesizers built from waveforms: a Waveform is a function of time,
// SineWave its sine implementation, and the mono and stereo synthesizers
// turn one or two waveforms into channels that RenderToWaveFile can write.
#pragma once

#include <cstddef>

#include "dialwav/synth/step_tables.h"
#include "dialwav/synth/synth_export.h"
#include "dialwav/synth/synthesizer.h"

namespace dialwav {

// A function of time, defined for every t (negative times included);
// evaluating it changes nothing. Not a Synthesizer.
class DIALWAV_SYNTH_EXPORT Waveform {
 public:
  Waveform() = default;
  virtual ~Waveform() = default;
  Waveform(const Waveform&) = default;
  Waveform& operator=(const Waveform&) = default;

  virtual double Value(double t) const = 0;
};

// amplitude * sin(omega * t - phase), omega = 2 pi frequency. A positive phase
// delays the wave. No argument is validated.
class DIALWAV_SYNTH_EXPORT SineWave : public Waveform {
 public:
  SineWave(double frequency, double amplitude, double phase);
  double Value(double t) const override;
  // What SineWave::Value gives at each of n times, into out[i * stride],
  // in the 16-bit samples they convert to (the last bits may differ).
  void Values(const double* times, std::size_t n, double* out, std::size_t stride) const;

  double Frequency() const { return frequency; }
  double Omega() const { return omega; }
  double Amplitude() const { return amplitude; }
  double Phase() const { return phase; }

 private:
  double frequency;  // Hz
  double omega;      // rad/s, computed once
  double amplitude;
  double phase;  // rad
};

// One channel from one waveform. The waveform is not owned: the caller keeps
// it alive while the synthesizer is sampled.
class DIALWAV_SYNTH_EXPORT MonoSynthesizer : public Synthesizer {
 public:
  explicit MonoSynthesizer(const Waveform& waveform) : waveform(&waveform) {}
  // A temporary would be gone before the first Sample.
  explicit MonoSynthesizer(const Waveform&&) = delete;
  // Both entries of out receive the waveform's value.
  void Sample(double t, double* out) override;
  int NumChannels() override { return 1; }
  bool SampleBlock(FrameClock& clock, std::size_t frames, double* out) override;
  // For a plain SineWave: its samples straight from the sine loop.
  PcmBlock SampleBlockPcm16(FrameClock& clock, std::size_t frames, int channels, bool clip,
                            std::int16_t* out) override;

 private:
  const Waveform* waveform;
  SineStepTables tables;
};

// Two channels from two waveforms (which may be the same one), not owned.
class DIALWAV_SYNTH_EXPORT StereoSynthesizer : public Synthesizer {
 public:
  StereoSynthesizer(const Waveform& left, const Waveform& right) : left(&left), right(&right) {}
  StereoSynthesizer(const Waveform&&, const Waveform&) = delete;
  StereoSynthesizer(const Waveform&, const Waveform&&) = delete;
  StereoSynthesizer(const Waveform&&, const Waveform&&) = delete;
  // out[0] from the left waveform, evaluated first, out[1] from the right.
  void Sample(double t, double* out) override;
  int NumChannels() override { return 2; }
  bool SampleBlock(FrameClock& clock, std::size_t frames, double* out) override;
  // For two plain SineWaves: their samples straight from the sine loops.
  PcmBlock SampleBlockPcm16(FrameClock& clock, std::size_t frames, int channels, bool clip,
                            std::int16_t* out) override;

 private:
  const Waveform* left;
  const Waveform* right;
  SineStepTables tables;
};

}  // namespace dialwav
