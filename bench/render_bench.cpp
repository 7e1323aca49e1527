// SPDX-License-Identifier: MIT
// Rendering speed in ns per frame, against writing the same bytes raw. The
// longest dial string (2730 commas) renders some 60 million frames of
// silence, which should cost little more than moving those bytes; tones cost
// about their sines.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "dialwav/render/render.h"
#include "dialwav/synth/touch_tone.h"
#include "dialwav/synth/waveforms.h"

namespace {

const char* kOut = "/tmp/dialwav-bench.wav";

// Frames that a render over [0, end] at this rate writes.
std::int64_t Frames(double end, std::uint32_t rate) {
  return static_cast<std::int64_t>(
      dialwav::FrameClock(0.0, 1.0 / rate).CountNotAfter(end, UINT64_MAX));
}

void Render(benchmark::State& state, dialwav::Synthesizer& synth, double end, std::int16_t bits,
            std::int16_t channels, std::uint32_t rate) {
  const std::int64_t frames = Frames(end, rate);
  for (auto _ : state) {
    if (dialwav::RenderToWaveFile(synth, kOut, 0.0, end, bits, channels, rate) !=
        dialwav::RiffStatus::Ok) {
      state.SkipWithError("render failed");
    }
  }
  state.SetItemsProcessed(frames * state.iterations());
  state.SetBytesProcessed(frames * channels * bits / 8 * state.iterations());
  // Seconds per frame, shown with an SI prefix (n for ns).
  state.counters["s/frame"] = benchmark::Counter(
      static_cast<double>(frames),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Renders a dial string of count copies of one character at the command's parameters.
void RenderRepeated(benchmark::State& state, char key) {
  const std::string dial(static_cast<std::size_t>(state.range(0)), key);
  dialwav::KWM_TouchToneSynth synth(dial.c_str(), 0.12, 0.07, 1.0, 30000.0, 0.0);
  Render(state, synth, synth.TotalDuration(), 16, 1, 22050);
}

// Silence: a fill, the file layer's share shows most.
void BM_Silence(benchmark::State& state) { RenderRepeated(state, ','); }
BENCHMARK(BM_Silence)->Arg(10)->Arg(2730)->Unit(benchmark::kMillisecond);

// Tones: two sines per frame.
void BM_Tones(benchmark::State& state) { RenderRepeated(state, '5'); }
BENCHMARK(BM_Tones)->Arg(10)->Arg(1365)->Unit(benchmark::kMillisecond);

// A stereo sine at 44100 Hz, 16 bits.
void BM_StereoSine(benchmark::State& state) {
  const dialwav::SineWave left(440.0, 12000.0, 0.0), right(660.0, 12000.0, 0.0);
  dialwav::StereoSynthesizer stereo(left, right);
  Render(state, stereo, static_cast<double>(state.range(0)), 16, 2, 44100);
}
BENCHMARK(BM_StereoSine)->Arg(1)->Arg(60)->Unit(benchmark::kMillisecond);

// Tones as 8-bit codes (offset 128), one byte a frame.
void BM_EightBit(benchmark::State& state) {
  const std::string dial(static_cast<std::size_t>(state.range(0)), '5');
  dialwav::KWM_TouchToneSynth synth(dial.c_str(), 0.12, 0.07, 1.0, 250.0, 128.0);
  Render(state, synth, synth.TotalDuration(), 8, 1, 22050);
}
BENCHMARK(BM_EightBit)->Arg(10)->Arg(1365)->Unit(benchmark::kMillisecond);

// The tone loops alone: the 16-bit samples of 1365 x 5 into memory, in the
// rendering's blocks, without the file.
void BM_TonesInMemory(benchmark::State& state) {
  const std::string dial(static_cast<std::size_t>(state.range(0)), '5');
  dialwav::KWM_TouchToneSynth synth(dial.c_str(), 0.12, 0.07, 1.0, 30000.0, 0.0);
  const std::int64_t frames = Frames(synth.TotalDuration(), 22050);
  std::vector<std::int16_t> block(1 << 19);
  for (auto _ : state) {
    dialwav::FrameClock clock(0.0, 1.0 / 22050);
    for (std::int64_t done = 0; done < frames;) {
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(frames - done, 1 << 19));
      if (synth.SampleBlockPcm16(clock, n, 1, false, block.data()) == dialwav::PcmBlock::NotOffered) {
        state.SkipWithError("no 16-bit path");
      }
      done += static_cast<std::int64_t>(n);
    }
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["s/frame"] = benchmark::Counter(
      static_cast<double>(frames),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TonesInMemory)->Arg(10)->Arg(1365)->Unit(benchmark::kMillisecond);

// A synthesizer of the user's own that implements only Sample: the frame
// by frame default of SampleBlock, and its values converted.
void BM_UserSynth(benchmark::State& state) {
  class Ramp final : public dialwav::Synthesizer {
   public:
    void Sample(double t, double* out) override {
      out[0] = t * 1000.0;
      out[1] = 0.0;
    }
    int NumChannels() override { return 1; }
  } ramp;
  Render(state, ramp, static_cast<double>(state.range(0)), 16, 1, 22050);
}
BENCHMARK(BM_UserSynth)->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond);

// The floor: the bytes of the commas written with write(2) in 64 KiB blocks.
void BM_RawWrite(benchmark::State& state) {
  const std::int64_t bytes = state.range(0) * 22050 * 2;
  std::vector<char> block(64 * 1024);
  for (auto _ : state) {
    const int fd = ::open(kOut, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (std::int64_t left = bytes; left > 0;) {
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, 64 * 1024));
      if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) state.SkipWithError("write");
      left -= static_cast<std::int64_t>(n);
    }
    ::close(fd);
  }
  state.SetBytesProcessed(bytes * state.iterations());
}
BENCHMARK(BM_RawWrite)->Arg(10)->Arg(2730)->Unit(benchmark::kMillisecond);

}  // namespace
