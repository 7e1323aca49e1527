// SPDX-License-Identifier: MIT
// Renders a touch-tone file, reads it back and checks what it finds: uses
// all three libraries through their installed headers, and maps it.
#include <dialwav/app/render.h>  // the 1.0 spelling still builds
#include <dialwav/render/render.h>
#include <dialwav/riff/wave_mapping.h>
#include <dialwav/riff/wave_stream.h>
#include <dialwav/status.h>
#include <dialwav/synth/touch_tone.h>
#include <dialwav/version.h>

#include <cstdio>
#include <cstring>
#include <vector>

// Writes one key to a wave file, then reads that file back through a stream and again through a
// mapping, each step relying on the one before. The first mismatch ends the run with status 1 and
// a message on stderr.
static_assert(DIALWAV_VERSION_MAJOR == 2);
static_assert(DIALWAV_VERSION_NUMBER >= 20000);

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "consumer.wav";
  dialwav::KWM_TouchToneSynth tones("5", 0.12, 0.07, 1.0, 30000.0, 0.0);
  if (dialwav::RenderToWaveFile(tones, name, 0.0, tones.TotalDuration(), 16, 1, 22050) !=
      dialwav::RiffStatus::Ok) {
    std::fprintf(stderr, "cannot write %s\n", name);
    return 1;
  }
  dialwav::WaveStream in;
  // The tone and gap last 0.12 + 0.07 = 0.19 s, which at 22050 Hz is 4189.5 samples, so the file
  // holds 4190.
  if (in.BeginRead(name) != dialwav::RiffStatus::Ok || in.SampleCount() != 4190 ||
      in.SampleRate() != 22050) {
    std::fprintf(stderr, "%s does not read back as written\n", name);
    return 1;
  }
  // Sized before the read because GetSamples fills the caller's buffer; the count is known to be
  // 4190 here, so the cast below cannot overflow.
  std::vector<dialwav::SampleFrame> frames(in.SampleCount());
  if (in.GetSamples(static_cast<std::int32_t>(frames.size()), frames.data()) !=
      dialwav::RiffStatus::Ok) {
    std::fprintf(stderr, "cannot read the samples of %s\n", name);
    return 1;
  }
  dialwav::WaveMapping mapped;
  // One 16-bit channel takes 2 bytes a frame: 8380 bytes for 4190 frames.
  if (mapped.Open(name) != dialwav::RiffStatus::Ok || mapped.FrameCount() != frames.size() ||
      mapped.Data().size() != 2 * frames.size()) {
    std::fprintf(stderr, "%s does not map as written: %s\n", name, mapped.Fault().c_str());
    return 1;
  }
  std::printf("dialwav %s: %u frames\n", DIALWAV_VERSION_STRING,
              static_cast<unsigned>(frames.size()));
  return std::strcmp(DIALWAV_VERSION_STRING, "") == 0;
}
