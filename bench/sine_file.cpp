// SPDX-License-Identifier: MIT
// The library side of the file workloads: `write FILE SECONDS` renders a
// stereo sine (440 Hz left, 660 Hz right, 16 bits, 44100 Hz) with
// RenderToWaveFile; `read FILE` reads every frame back (GetRaw16) and
// prints a checksum (the sum of the samples as unsigned 16-bit values, the
// same as the libsndfile program's) so that the reading cannot be optimised
// away; `map FILE` sums the same values in place, through WaveMapping.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "dialwav/render/render.h"
#include "dialwav/riff/wave_mapping.h"
#include "dialwav/riff/wave_stream.h"
#include "dialwav/synth/waveforms.h"

namespace {

// The sum of the values as unsigned 16-bit numbers; 32 bits hold it for a
// block (8192 * 2 * 65535 < 2^32). The libsndfile program's loop, in a
// function of its own: inlined into this main, GCC 12 leaves it scalar.
[[gnu::noinline]] std::uint32_t BlockSum(const std::int16_t* values, std::size_t count) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += static_cast<std::uint16_t>(values[i]);
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "write") == 0) {
    const double seconds = argc > 3 ? std::atof(argv[3]) : 600.0;
    const dialwav::SineWave left(440.0, 12000.0, 0.0), right(660.0, 12000.0, 0.0);
    dialwav::StereoSynthesizer stereo(left, right);
    return dialwav::RenderToWaveFile(stereo, argv[2], 0.0, seconds, 16, 2, 44100) ==
                   dialwav::RiffStatus::Ok
               ? 0
               : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "read") == 0) {
    dialwav::WaveStream in;
    if (in.BeginRead(argv[2]) != dialwav::RiffStatus::Ok) return 1;
    // The frames' values as stored, in blocks of 8192 frames: the same reads
    // as GetSamples makes on a 16-bit stereo file, and the same loop over
    // the values as the libsndfile program's.
    if (in.ChannelCount() != 2 || in.BitsPerSample() != 16) return 1;
    constexpr std::uint32_t kBlock = 8192;
    std::vector<std::int16_t> values(2 * kBlock);
    std::uint64_t sum = 0;
    for (std::uint32_t left = in.SampleCount(); left > 0;) {
      const std::uint32_t n = left < kBlock ? left : kBlock;
      if (in.GetRaw16(values.data(), 2 * n) != dialwav::RiffStatus::Ok) return 1;
      sum += BlockSum(values.data(), 2 * std::size_t{n});
      left -= n;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(sum));
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "map") == 0) {
    dialwav::WaveMapping in;
    if (in.Open(argv[2]) != dialwav::RiffStatus::Ok || !in.HasSamples16()) return 1;
    if (in.Format().channels != 2) return 1;
    // The same loop over the same blocks of 8192 frames, from the mapping.
    constexpr std::size_t kBlock = 2 * 8192;
    const std::span<const std::int16_t> values = in.Samples16();
    std::uint64_t sum = 0;
    for (std::size_t at = 0; at < values.size(); at += kBlock) {
      const std::size_t n = values.size() - at < kBlock ? values.size() - at : kBlock;
      sum += BlockSum(values.data() + at, n);
    }
    std::printf("%llu\n", static_cast<unsigned long long>(sum));
    return 0;
  }
  std::fprintf(stderr, "use: sine_file write FILE [SECONDS] | read FILE | map FILE\n");
  return 2;
}
