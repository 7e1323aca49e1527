// SPDX-License-Identifier: MIT
#include "dialwav/synth/waveforms.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "dialwav/synth/fast_sine.h"

namespace dialwav {
namespace {

constexpr std::size_t kChunk = 256;

// A waveform whose values a block may compute itself: exactly a SineWave,
// not a class derived from it that could give Value another meaning.
const SineWave* PlainSine(const Waveform* w) {
  return typeid(*w) == typeid(SineWave) ? static_cast<const SineWave*>(w) : nullptr;
}

// The 16-bit samples of a plain sine for the next m <= SineSteps::kFrames
// frames into pcm[i], exactly those of ToPcm16(sine.Value(t)) (with clip,
// those of ClippedPcm16). The clock is not moved.
void SineSamples(const SineWave& sine, const FrameClock& clock, std::size_t m,
                 detail::SineStepCache* cache, bool clip, std::int16_t* pcm) {
  using namespace detail;
  // The stepped sine differs from std::sin by at most kSteppedSineDifference,
  // and the product with the amplitude rounds once in each path. Twice that.
  const double guard =
      SineGuard(2 * std::fabs(sine.Amplitude()) * (kSteppedSineDifference + 2 * kRounding));
  const double omega = sine.Omega(), phase = sine.Phase();
  const double base = clock.Time();
  double step = 0.0;
  if (m >= 2 && cache != nullptr && clock.Regular(m, &step)) {
    const SineSteps* steps = cache->For(omega * step);
    const SteppedSine stepped = MakeSteppedSine(steps, omega * base - phase);
    if (SinePcm(base, step, m, omega, phase, stepped, sine.Amplitude(), guard, clip, pcm)) return;
  }
  // A frame close to a sample boundary, or out of the tables' reach: the
  // chunk by SineWave::Value.
  double times[SineSteps::kFrames];
  FrameClock again = clock;
  again.Fill(times, m);
  for (std::size_t i = 0; i < m; ++i) {
    const double v = sine.SineWave::Value(times[i]);
    pcm[i] = clip ? ClippedPcm16(v) : Pcm16(v);
  }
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
  using namespace detail;
  // A fast sine differs from std::sin by at most kSineDifference, and the
  // product with the amplitude rounds once in each path. Twice that, and
  // never below the floor.
  const double guard =
      std::max(SineGuardFloor(), 2 * std::fabs(amplitude) * (kSineDifference + 2 * kRounding));
  double values[kChunk];
  double redo[kChunk];
  while (n > 0) {
    const std::size_t m = n < kChunk ? n : kChunk;
    SineBlock(times, m, omega, phase, amplitude, guard, values, redo);
    for (std::size_t i = 0; i < m; ++i) {
      // Close to a sample boundary, or out of range: exactly Value.
      out[i * stride] = redo[i] != 0.0 ? SineWave::Value(times[i]) : values[i];
    }
    times += m;
    out += m * stride;
    n -= m;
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

PcmBlock MonoSynthesizer::SampleBlockPcm16(FrameClock& clock, std::size_t frames, int channels,
                                            bool clip, std::int16_t* out) {
  const SineWave* sine = PlainSine(waveform);
  if (sine == nullptr || typeid(*this) != typeid(MonoSynthesizer) ||
      (channels != 1 && channels != 2)) {
    return PcmBlock::NotOffered;
  }
  const auto stride = static_cast<std::size_t>(channels);
  detail::SineStepCache* cache = SineStepTablesAccess::Get(tables);
  std::int16_t pcm[detail::SineSteps::kFrames];
  while (frames > 0) {
    const std::size_t n = frames < detail::SineSteps::kFrames ? frames : detail::SineSteps::kFrames;
    SineSamples(*sine, clock, n, cache, clip, pcm);
    clock.Skip(n);
    for (std::size_t i = 0; i < n; ++i) {
      out[i * stride] = pcm[i];
      if (stride == 2) out[i * stride + 1] = pcm[i];
    }
    out += n * stride;
    frames -= n;
  }
  return PcmBlock::Frames;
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

PcmBlock StereoSynthesizer::SampleBlockPcm16(FrameClock& clock, std::size_t frames, int channels,
                                              bool clip, std::int16_t* out) {
  const SineWave* l = PlainSine(left);
  const SineWave* r = PlainSine(right);
  if (l == nullptr || r == nullptr || typeid(*this) != typeid(StereoSynthesizer) ||
      (channels != 1 && channels != 2)) {
    return PcmBlock::NotOffered;
  }
  const auto stride = static_cast<std::size_t>(channels);
  detail::SineStepCache* cache = SineStepTablesAccess::Get(tables);
  constexpr std::size_t kFrames = detail::SineSteps::kFrames;
  std::int16_t pcmLeft[kFrames], pcmRight[kFrames];
  while (frames > 0) {
    const std::size_t n = frames < kFrames ? frames : kFrames;
    SineSamples(*l, clock, n, cache, clip, pcmLeft);
    if (stride == 2) {
      SineSamples(*r, clock, n, cache, clip, pcmRight);
      for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = pcmLeft[i];
        out[2 * i + 1] = pcmRight[i];
      }
    } else {
      for (std::size_t i = 0; i < n; ++i) out[i] = pcmLeft[i];
    }
    clock.Skip(n);
    out += n * stride;
    frames -= n;
  }
  return PcmBlock::Frames;
}

}  // namespace dialwav
