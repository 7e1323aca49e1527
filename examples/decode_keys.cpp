// SPDX-License-Identifier: MIT
// Prints the touch-tone keys of a 16-bit mono WAVE file with their times,
// feeding the detector block by block as a stream would arrive.
//   decode_keys file
#include <dialwav/detect/dtmf_detector.h>
#include <dialwav/riff/wave_stream.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "use: decode_keys file\n");
    return 2;
  }
  dialwav::WaveStream in;
  dialwav::WaveRefusal why;
  if (in.BeginReadChunks(argv[1], &why) != dialwav::RiffStatus::Ok) {
    std::fprintf(stderr, "%s: %s\n", argv[1], why.Describe().c_str());
    return 1;
  }
  if (in.BitsPerSample() != 16 || in.ChannelCount() != 1 ||
      !dialwav::DtmfDetector::SupportsRate(in.SampleRate())) {
    std::fprintf(stderr, "%s: this example takes 16-bit mono at 8000 Hz or more\n", argv[1]);
    return 1;
  }

  dialwav::DtmfDetector detector(in.SampleRate());  // any rate from 8000 to 768000 Hz
  std::vector<std::int16_t> block(1024);
  for (std::uint32_t left = in.SampleCount(); left > 0;) {
    const std::uint32_t count = std::min<std::uint32_t>(left, 1024);
    if (in.GetRaw16(block.data(), count) != dialwav::RiffStatus::Ok) return 1;
    detector.Process(block.data(), count);  // blocks of any size, as they arrive
    for (const dialwav::DtmfTone& t : detector.TakeTones()) {
      // Each key once, when its tone has ended.
      std::printf("%c from %.3f s to %.3f s, %.1f dB\n", t.key, t.start, t.end, t.level);
    }
    left -= count;
  }
  detector.Finish();  // the end of the input ends a tone still sounding
  for (const dialwav::DtmfTone& t : detector.TakeTones()) {
    std::printf("%c from %.3f s to %.3f s, %.1f dB\n", t.key, t.start, t.end, t.level);
  }
  return 0;
}
