// SPDX-License-Identifier: MIT
// Prints the format, length and peak level of a PCM WAVE file.
//   wave_info file
#include <dialwav/riff/wave_stream.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "use: wave_info file\n");
    return 2;
  }
  dialwav::WaveStream in;
  if (in.BeginRead(argv[1]) != dialwav::RiffStatus::Ok) {
    std::fprintf(stderr, "%s: not a PCM WAVE file this library reads\n", argv[1]);
    return 1;
  }
  std::printf("%s: %u Hz, %u bits, %u channel(s), %u frames, %.3f s\n", argv[1],
              static_cast<unsigned>(in.SampleRate()), static_cast<unsigned>(in.BitsPerSample()),
              static_cast<unsigned>(in.ChannelCount()), static_cast<unsigned>(in.SampleCount()),
              in.SampleRate() ? in.SampleCount() / static_cast<double>(in.SampleRate()) : 0.0);

  // The frames, left and right (left only for mono); 8-bit samples come back
  // as the stored codes 0..255, with 128 as silence.
  std::vector<dialwav::SampleFrame> frames(in.SampleCount());
  if (!frames.empty() && in.GetSamples(static_cast<std::int32_t>(frames.size()), frames.data()) !=
                             dialwav::RiffStatus::Ok) {
    std::fprintf(stderr, "%s: cannot read the samples\n", argv[1]);
    return 1;
  }
  const bool eightBit = in.BitsPerSample() == 8;
  const int fullScale = eightBit ? 128 : 32768;
  int peak = 0;
  for (const dialwav::SampleFrame& frame : frames) {
    for (int c = 0; c < in.ChannelCount(); ++c) {
      const int value = c == 0 ? frame.left : frame.right;
      peak = std::max(peak, std::abs(eightBit ? value - 128 : value));
    }
  }
  if (peak == 0) {
    std::printf("peak 0 (silence)\n");
  } else {
    std::printf("peak %d (%.1f dBFS)\n", peak, 20.0 * std::log10(peak / double(fullScale)));
  }
  return 0;
}
