// SPDX-License-Identifier: MIT
// Decoding speed: a WAVE file of touch tones and pauses at 44.1 kHz, 16-bit
// mono, the minutes given by the argument (10: the figure in the README),
// read and decoded end to end, and the detector alone on samples in memory,
// at 44.1 kHz and (the same dialling rendered at 8 kHz) at the internal rate.
#include <benchmark/benchmark.h>

#include <map>
#include <utility>
#include <string>
#include <vector>

#include "dialwav/render/render.h"
#include "dialwav/detect/wave_decode.h"
#include "dialwav/riff/wave_stream.h"
#include "dialwav/synth/touch_tone.h"

namespace {

constexpr std::uint32_t kRate = 44100;
// 12 keys and 5 pauses: 7.28 s a round.
constexpr char kRound[] = "0123456789*#,,,,,";
constexpr double kRoundSeconds = 7.28;

// The file for a number of minutes, rendered once per run.
const std::string& FileOf(int minutes, std::uint32_t rate = kRate) {
  static std::map<std::pair<int, std::uint32_t>, std::string> files;
  auto it = files.find({minutes, rate});
  if (it != files.end()) return it->second;
  std::string dial;
  for (double t = 0; t < minutes * 60.0; t += kRoundSeconds) dial += kRound;
  const std::string name = "/tmp/dialwav-decode-bench-" + std::to_string(minutes) +
                           (rate != kRate ? "-at" + std::to_string(rate) : std::string()) + ".wav";
  dialwav::KWM_TouchToneSynth synth(dial.c_str(), 0.12, 0.07, 1.0, 30000.0, 0.0);
  if (dialwav::RenderToWaveFile(synth, name.c_str(), 0.0, synth.TotalDuration(), 16, 1, rate) !=
      dialwav::RiffStatus::Ok) {
    std::abort();
  }
  return files.emplace(std::make_pair(minutes, rate), name).first->second;
}

void BM_DecodeWaveFile(benchmark::State& state) {
  const std::string& name = FileOf(static_cast<int>(state.range(0)));
  std::int64_t frames = 0;
  for (auto _ : state) {
    const dialwav::DecodedWave wave = dialwav::DecodeWaveFile(name.c_str());
    if (wave.fault != dialwav::DecodedWave::Fault::None || wave.tones.empty()) {
      state.SkipWithError("decoding failed");
    }
    benchmark::DoNotOptimize(wave.tones.data());
    frames += wave.frames;
  }
  state.SetItemsProcessed(frames);
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeWaveFile)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_Detector(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(1));
  dialwav::WaveStream in;
  if (in.BeginReadChunks(FileOf(static_cast<int>(state.range(0)), rate).c_str()) !=
      dialwav::RiffStatus::Ok) {
    std::abort();
  }
  std::vector<std::int16_t> samples(in.SampleCount());
  for (std::size_t at = 0; at < samples.size(); at += 32767) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(32767, samples.size() - at));
    if (in.GetRaw16(samples.data() + at, n) != dialwav::RiffStatus::Ok) std::abort();
  }
  for (auto _ : state) {
    dialwav::DtmfDetector detector(rate);
    detector.Process(samples.data(), samples.size());
    detector.Finish();
    benchmark::DoNotOptimize(detector.TakeTones().size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(samples.size()) * state.iterations());
}
BENCHMARK(BM_Detector)
    ->Args({1, kRate})
    ->Args({10, kRate})
    ->Args({10, 8000})
    ->Unit(benchmark::kMillisecond);

}  // namespace
