// SPDX-License-Identifier: MIT
// Prints the touch-tone keys of the first channel of a WAVE file (any
// encoding that WaveReader reads; "-" for standard input) with their times,
// feeding the detector block by block as a stream would arrive.
//   decode_keys file
#include <dialwav/detect/dtmf_detector.h>
#include <dialwav/riff/wave_reader.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "use: decode_keys file\n");
    return 2;
  }
  dialwav::WaveReader in;
  const dialwav::RiffStatus opened = std::strcmp(argv[1], "-") == 0
                                         ? in.Open(dialwav::OpenStandardInput())
                                         : in.Open(argv[1]);
  if (opened != dialwav::RiffStatus::Ok) {
    std::fprintf(stderr, "%s: %s\n", argv[1], in.LastStatus().reason().c_str());
    return 1;
  }
  const dialwav::WaveFormat& format = in.Format();  // encoding, channels, rate, bits
  if (!dialwav::DtmfDetector::SupportsRate(format.sampleRate)) {
    std::fprintf(stderr, "%s: %u Hz is not decoded\n", argv[1], format.sampleRate);
    return 1;
  }

  dialwav::DtmfDetector detector(format.sampleRate);  // any rate from 8000 to 768000 Hz
  std::vector<float> frames(1024 * format.channels), first(1024);  // 1.0 is full scale
  for (;;) {
    std::size_t count = 0;
    if (in.Read(frames.data(), 1024, count) != dialwav::RiffStatus::Ok) {
      std::fprintf(stderr, "%s: %s\n", argv[1], in.LastStatus().reason().c_str());
      return 1;
    }
    for (std::size_t i = 0; i < count; ++i) first[i] = frames[i * format.channels];
    detector.Process(first.data(), count);  // blocks of any size, as they arrive
    for (const dialwav::DtmfTone& t : detector.TakeTones()) {
      // Each key once, when its tone has ended.
      std::printf("%c from %.3f s to %.3f s, %.1f dB\n", t.key, t.start, t.end, t.level);
    }
    if (count < 1024) break;  // the end of the data
  }
  detector.Finish();  // the end of the input ends a tone still sounding
  for (const dialwav::DtmfTone& t : detector.TakeTones()) {
    std::printf("%c from %.3f s to %.3f s, %.1f dB\n", t.key, t.start, t.end, t.level);
  }
  return 0;
}
