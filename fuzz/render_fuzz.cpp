// SPDX-License-Identifier: MIT
// A dial string and rendering parameters from the input: the block paths
// (SampleBlock and SampleBlockPcm16 in blocks of sizes from the input, and
// RenderToWaveFile) must give, sample for sample, what the frame-by-frame
// loop of Sample calls gives.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dialwav/render/render.h"
#include "support/capped_files.h"
#include "dialwav/synth/touch_tone.h"

namespace {

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::uint8_t Byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
};

[[noreturn]] void Mismatch() { std::abort(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  static const std::uint32_t kRates[] = {8000, 11025, 22050, 44100, 48000, 96000, 1000, 8192};
  const std::uint32_t rate = kRates[in.Byte() % 8];
  // Durations of 0 to 63 ms, so that a render stays short; a few negative.
  auto duration = [&] {
    const int b = in.Byte();
    return (b & 0x80 ? -1.0 : 1.0) * (b & 0x3F) / 1000.0;
  };
  const double tone = duration(), gap = duration(), pause = duration();
  const double amplitude = (in.Byte() + 1) * 250.0;
  const double offset = (static_cast<int>(in.Byte()) - 128) * 0.75;
  const double start = (static_cast<int>(in.Byte()) - 64) / 200.0;
  const std::int16_t bits = in.Byte() % 2 ? 8 : 16;
  const std::int16_t channels = in.Byte() % 2 ? 2 : 1;
  std::uint32_t blockSeed = in.Byte() | (in.Byte() << 8);
  std::string dial(reinterpret_cast<const char*>(in.data), std::min<std::size_t>(in.size, 64));
  dial = dial.substr(0, dial.find('\0'));
  if (!dialwav::KWM_TouchToneSynth::Fits(dial.c_str())) return 0;

  dialwav::KWM_TouchToneSynth frames(dial.c_str(), tone, gap, pause, amplitude, offset);
  dialwav::KWM_TouchToneSynth blocks(dial.c_str(), tone, gap, pause, amplitude, offset);
  const double dt = 1.0 / rate;
  const double end = std::max(frames.TotalDuration(), 0.0) + 0.01;
  if (!dialwav::RenderEnds(start, end, rate)) return 0;

  // SampleBlock in blocks of varying size against Sample per frame.
  dialwav::FrameClock clock(start, dt);
  std::vector<double> block;
  double t = start;
  std::vector<std::int16_t> expected;
  while (clock.CountNotAfter(end, 1) == 1) {
    blockSeed = blockSeed * 1103515245u + 12345u;
    const std::size_t n =
        std::max<std::uint64_t>(1, clock.CountNotAfter(end, 1 + (blockSeed >> 16) % 5000));
    block.assign(n * dialwav::MaxChannels, 0.0);
    const bool constant = blocks.SampleBlock(clock, n, block.data());
    for (std::size_t i = 0; i < n; ++i, t = t + dt) {
      double v[dialwav::MaxChannels];
      frames.Sample(t, v);
      const double* b = block.data() + (constant ? 0 : i * dialwav::MaxChannels);
      for (int c = 0; c < dialwav::MaxChannels; ++c) {
        if (dialwav::ToPcm16(v[c]) != dialwav::ToPcm16(b[c])) Mismatch();
      }
      for (int c = 0; c < channels; ++c) expected.push_back(dialwav::ToPcm16(v[c]));
    }
    if (clock.Time() != t && !(std::isnan(t) && std::isnan(clock.Time()))) Mismatch();
  }

  // SampleBlockPcm16 in blocks of varying size: the samples of the frame loop.
  {
    dialwav::KWM_TouchToneSynth pcm(dial.c_str(), tone, gap, pause, amplitude, offset);
    dialwav::FrameClock at(start, dt);
    std::vector<std::int16_t> samples;
    std::size_t next = 0;  // frames of expected done
    const std::size_t width = static_cast<std::size_t>(channels);
    while (at.CountNotAfter(end, 1) == 1) {
      blockSeed = blockSeed * 1103515245u + 12345u;
      const std::size_t n =
          std::max<std::uint64_t>(1, at.CountNotAfter(end, 1 + (blockSeed >> 16) % 5000));
      samples.assign(n * width, -1);
      const dialwav::PcmBlock got = pcm.SampleBlockPcm16(at, n, channels, false, samples.data());
      if (got == dialwav::PcmBlock::NotOffered) {
        // Only for times that are not finite; then SampleBlock serves.
        if (std::isfinite(at.Time())) Mismatch();
        break;
      }
      for (std::size_t i = 0; i < n; ++i, ++next) {
        const std::int16_t* f =
            samples.data() + (got == dialwav::PcmBlock::OneFrame ? 0 : i * width);
        for (std::size_t c = 0; c < width; ++c) {
          if (next * width + c >= expected.size() || f[c] != expected[next * width + c]) {
            Mismatch();
          }
        }
      }
    }
  }

  // The whole rendering: the samples of the frame loop behind the header.
  dialwav::KWM_TouchToneSynth rendered(dial.c_str(), tone, gap, pause, amplitude, offset);
  dialwav::testing::CappedFileSystem fs(UINT64_MAX, dialwav::testing::Cap::Once);
  if (dialwav::RenderToWaveFile(rendered, "x.wav", start, end, bits, channels, rate, fs) !=
      dialwav::RiffStatus::Ok) {
    Mismatch();
  }
  const std::vector<std::uint8_t>& file = *fs.Bytes();
  const std::size_t bytesPerValue = static_cast<std::size_t>(bits / 8);
  if (file.size() != 44 + expected.size() * bytesPerValue) Mismatch();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto value = static_cast<std::uint16_t>(expected[i]);
    if (bits == 8) {
      if (file[44 + i] != static_cast<std::uint8_t>(value)) Mismatch();
    } else if (file[44 + 2 * i] != (value & 0xFF) || file[45 + 2 * i] != (value >> 8)) {
      Mismatch();
    }
  }
  return 0;
}
