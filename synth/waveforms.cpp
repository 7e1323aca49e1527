#include "synth/waveforms.h"

#include <cmath>
#include <typeinfo>

namespace dialwav {
namespace {

constexpr std::size_t kChunk = 256;

// A waveform whose values a block may compute itself: exactly a SineWave,
// not a class derived from it that could give Value another meaning.
const SineWave* PlainSine(const Waveform* w) {
  return typeid(*w) == typeid(SineWave) ? static_cast<const SineWave*>(w) : nullptr;
}

}  // namespace

SineWave::SineWave(double frequency_, double amplitude_, double phase_)
    : frequency(frequency_),
      omega(6.283185307179586 * frequency_),
      amplitude(amplitude_),
      phase(phase_) {}

double SineWave::Value(double t) const {
  const double x = omega * t - phase;
  return std::sin(x) * amplitude;
}

void SineWave::Values(const double* times, std::size_t n, double* out, std::size_t stride) const {
  for (std::size_t i = 0; i < n; ++i) {
    const double x = omega * times[i] - phase;
    out[i * stride] = std::sin(x) * amplitude;
  }
}

void MonoSynthesizer::Sample(double t, double* out) {
  const double value = waveform->Value(t);
  out[0] = value;
  out[1] = value;
}

bool MonoSynthesizer::SampleBlock(FrameClock& clock, std::size_t frames, double* out) {
  const SineWave* sine = PlainSine(waveform);
  if (sine == nullptr) return Synthesizer::SampleBlock(clock, frames, out);
  double times[kChunk];
  while (frames > 0) {
    const std::size_t n = frames < kChunk ? frames : kChunk;
    clock.Fill(times, n);
    sine->Values(times, n, out, MaxChannels);
    for (std::size_t i = 0; i < n; ++i) out[i * MaxChannels + 1] = out[i * MaxChannels];
    out += n * MaxChannels;
    frames -= n;
  }
  return false;
}

void StereoSynthesizer::Sample(double t, double* out) {
  out[0] = left->Value(t);
  out[1] = right->Value(t);
}

bool StereoSynthesizer::SampleBlock(FrameClock& clock, std::size_t frames, double* out) {
  const SineWave* l = PlainSine(left);
  const SineWave* r = PlainSine(right);
  if (l == nullptr || r == nullptr) return Synthesizer::SampleBlock(clock, frames, out);
  double times[kChunk];
  while (frames > 0) {
    const std::size_t n = frames < kChunk ? frames : kChunk;
    clock.Fill(times, n);
    l->Values(times, n, out, MaxChannels);
    r->Values(times, n, out + 1, MaxChannels);
    out += n * MaxChannels;
    frames -= n;
  }
  return false;
}

}  // namespace dialwav
