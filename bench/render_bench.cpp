// SPDX-License-Identifier: MIT
// Rendering speed against writing the same bytes raw. The longest dial string
// (2730 commas) renders some 60 million frames of silence; the loop around the
// file layer should cost little more than moving those bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dialwav/app/render.h"
#include "dialwav/synth/touch_tone.h"

namespace {

const char* kOut = "/tmp/dialwav-bench.wav";

// Renders a dial string of count copies of one character, counting frames.
void RenderRepeated(benchmark::State& state, char key) {
  const std::string dial(static_cast<std::size_t>(state.range(0)), key);
  dialwav::KWM_TouchToneSynth synth(dial.c_str(), 0.12, 0.07, 1.0, 30000.0, 0.0);
  std::int64_t frames = 0;
  for (auto _ : state) {
    if (dialwav::RenderToWaveFile(synth, kOut, 0.0, synth.TotalDuration(), 16, 1, 22050) !=
        dialwav::RiffStatus::Ok) {
      state.SkipWithError("render failed");
    }
    frames += static_cast<std::int64_t>(synth.TotalDuration() * 22050);
  }
  state.SetItemsProcessed(frames);
  state.SetBytesProcessed(frames * 2);
}

// Silence: the file layer's share shows most.
void BM_RenderCommas(benchmark::State& state) { RenderRepeated(state, ','); }
BENCHMARK(BM_RenderCommas)->Arg(10)->Arg(2730)->Unit(benchmark::kMillisecond);

// Tones: two sines per frame.
void BM_RenderKeys(benchmark::State& state) { RenderRepeated(state, '5'); }
BENCHMARK(BM_RenderKeys)->Arg(10)->Arg(1365)->Unit(benchmark::kMillisecond);

// The floor: the same number of bytes written with write(2) in 64 KiB blocks.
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
