// SPDX-License-Identifier: MIT
#include "dialwav/synth/waveforms.h"

#include <cmath>

namespace dialwav {

// Computes sine values with the phase, in radians, subtracted from omega * t, and fills both
// output entries from one waveform or two.
SineWave::SineWave(double frequency_, double amplitude_, double phase_)
    : frequency(frequency_),
      omega(6.283185307179586 * frequency_),
      amplitude(amplitude_),
      phase(phase_) {}

double SineWave::Value(double t) const {
  const double x = omega * t - phase;
  return std::sin(x) * amplitude;
}

void MonoSynthesizer::Sample(double t, double* out) {
  const double value = waveform->Value(t);
  out[0] = value;
  // Sample owes MaxChannels entries, so the filler repeats the channel.
  out[1] = value;
}

void StereoSynthesizer::Sample(double t, double* out) {
  out[0] = left->Value(t);
  out[1] = right->Value(t);
}

}  // namespace dialwav
