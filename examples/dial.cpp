// SPDX-License-Identifier: MIT
// Dials a string into a WAVE file at a level of your choice, with the
// command's timing: 0.12 s per key, 0.07 s gaps, 1 s per comma.
//   dial number file [peak]    (peak of the two-tone sum, default 16000)
#include <dialwav/render/render.h>
#include <dialwav/synth/touch_tone.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "use: dial number file [peak]\n");
    return 2;
  }
  const double peak = argc == 4 ? std::atof(argv[3]) : 16000.0;
  dialwav::KWM_TouchToneSynth tones(argv[1], 0.12, 0.07, 1.0, peak, 0.0);
  if (!tones.BuildStatus().ok()) {  // e.g. "dial string too long: 2732 segments, at most 2730"
    std::fprintf(stderr, "%s\n", tones.BuildStatus().reason().c_str());
    return 1;
  }
  const dialwav::RiffStatus status = dialwav::RenderToWaveFile(
      tones, argv[2], 0.0, tones.TotalDuration(), 16, 1, 8000);  // 8 kHz, as a telephone line

  if (status != dialwav::RiffStatus::Ok) {
    std::fprintf(stderr, "cannot write %s: %s\n", argv[2], dialwav::ToString(status));
    return 1;
  }
  std::printf("%s: %d tone and silence segments, %.2f s\n", argv[2], tones.SegmentCount(),
              tones.TotalDuration());
  return 0;
}
