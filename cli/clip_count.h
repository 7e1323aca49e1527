// SPDX-License-Identifier: MIT
// Counts the samples that the rendering loop clips: a synthesizer in front
// of another that passes its values on unchanged. Not installed.
#pragma once

#include <cstdint>

#include "dialwav/synth/synthesizer.h"

namespace dialwav::cli {

class ClipCounter final : public Synthesizer {
 public:
  explicit ClipCounter(Synthesizer& inner) : inner_(inner), channels_(inner.NumChannels()) {}

  // Values whose truncation toward zero lies outside -32768..32767 are
  // the ones clipping changes (32767.9 truncates to 32767 unclipped).
  static bool Clipped(double v) { return v >= 32768.0 || v <= -32769.0; }

  void Sample(double t, double* out) override {
    inner_.Sample(t, out);
    Count(out, 1);
  }
  int NumChannels() override { return channels_; }
  bool SampleBlock(FrameClock& clock, std::size_t frames, double* out) override {
    const bool repeated = inner_.SampleBlock(clock, frames, out);
    if (repeated) {
      Count(out, frames);
    } else {
      for (std::size_t i = 0; i < frames; ++i) Count(out + i * MaxChannels, 1);
    }
    return repeated;
  }
  // The inner synthesizer's 16-bit path, clipped there: a sample held at an
  // end of the range may have been clipped, so its value is asked again
  // (Sample gives the values of the block path) at that frame's time.
  PcmBlock SampleBlockPcm16(FrameClock& clock, std::size_t frames, int channels, bool clip,
                            std::int16_t* out) override {
    FrameClock at = clock;
    const PcmBlock done = inner_.SampleBlockPcm16(clock, frames, channels, clip, out);
    if (done == PcmBlock::NotOffered) return done;
    const std::size_t n = done == PcmBlock::OneFrame ? 1 : frames;
    // Most blocks hold no sample at an end of the range: one pass that the
    // compiler vectorises tells.
    const std::size_t values = n * static_cast<std::size_t>(channels);
    std::int16_t low = 0, high = 0;
    for (std::size_t i = 0; i < values; ++i) {
      low = out[i] < low ? out[i] : low;
      high = out[i] > high ? out[i] : high;
    }
    if (low > -32768 && high < 32767) return done;
    std::size_t atFrame = 0;
    for (std::size_t i = 0; i < n; ++i) {
      bool edge = false;
      for (int c = 0; c < channels; ++c) {
        const std::int16_t v = out[i * static_cast<std::size_t>(channels) + c];
        edge = edge || v == 32767 || v == -32768;
      }
      if (!edge) continue;
      for (; atFrame < i; ++atFrame) at.Advance();
      double values[MaxChannels] = {0.0, 0.0};
      inner_.Sample(at.Time(), values);
      for (int c = 0; c < channels; ++c) {
        if (Clipped(values[c])) clipped_ += done == PcmBlock::OneFrame ? frames : 1;
      }
    }
    return done;
  }

  std::uint64_t Count() const { return clipped_; }

 private:
  void Count(const double* frame, std::size_t times) {
    for (int c = 0; c < channels_; ++c) {
      if (Clipped(frame[c])) clipped_ += times;
    }
  }

  Synthesizer& inner_;
  int channels_;
  std::uint64_t clipped_ = 0;
};

}  // namespace dialwav::cli
