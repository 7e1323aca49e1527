// SPDX-License-Identifier: MIT
// The library side of the file workloads: `write FILE SECONDS` renders a
// stereo sine (440 Hz left, 660 Hz right, 16 bits, 44100 Hz) with
// RenderToWaveFile; `read FILE` reads every frame back with GetSamples and
// prints a checksum (the sum of the samples as unsigned 16-bit values, the
// same as the libsndfile program's) so that the reading cannot be optimised
// away.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dialwav/render/render.h"
#include "dialwav/riff/wave_stream.h"
#include "dialwav/synth/waveforms.h"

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
    std::vector<dialwav::SampleFrame> frames(8192);
    std::uint64_t sum = 0;
    for (std::uint32_t left = in.SampleCount(); left > 0;) {
      const std::uint32_t n =
          left < frames.size() ? left : static_cast<std::uint32_t>(frames.size());
      if (in.GetSamples(static_cast<std::int32_t>(n), frames.data()) != dialwav::RiffStatus::Ok) {
        return 1;
      }
      // 32 bits hold a block's sum (8192 * 2 * 65535 < 2^32), as in the
      // libsndfile program; a frame's two values are summed from its 32 bits.
      std::uint32_t block = 0;
      for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t both;
        std::memcpy(&both, &frames[i], sizeof both);
        block += (both & 0xFFFF) + (both >> 16);
      }
      sum += block;
      left -= n;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(sum));
    return 0;
  }
  std::fprintf(stderr, "use: sine_file write FILE [SECONDS] | read FILE\n");
  return 2;
}
