// SPDX-License-Identifier: MIT
// dialwav: writes the touch tones of a dial string to a WAVE file.
#include <csignal>
#include <cstdio>

#include "banner_config.h"
#include "dialwav/app/render.h"
#include "dialwav/synth/touch_tone.h"

namespace {

constexpr double kToneSeconds = 0.12;
constexpr double kGapSeconds = 0.07;
constexpr double kPauseSeconds = 1.0;
constexpr double kAmplitude = 30000.0;  // peak of the two-tone sum
constexpr double kOffset = 0.0;
constexpr std::int16_t kBitsPerSample = 16;
constexpr std::int16_t kChannels = 1;
constexpr std::uint32_t kSampleRate = 22050;

// Every line goes out whole and at once, in the order it was written.
void Line(std::FILE* to, const char* text, const char* more = "") {
  std::fputs(text, to);
  std::fputs(more, to);
  std::fputc('\n', to);
  std::fflush(to);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGXFSZ
  // Past a file-size limit a write then fails and is reported, instead of
  // the signal ending the process with a half-finished file.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  Line(stdout, "DIALWAV " DIALWAV_VERSION " - touch-tone dial string to WAVE file");
  Line(stdout, "email:  " DIALWAV_CONTACT_EMAIL);
  Line(stdout, "web:    " DIALWAV_CONTACT_WEB);
  Line(stdout, "");

  if (argc != 3) {
    Line(stderr, "Use:  DIALWAV phonenumber wavefile");
    return 1;
  }
  const char* fileName = argv[2];
  dialwav::KWM_TouchToneSynth synth(argv[1], kToneSeconds, kGapSeconds, kPauseSeconds, kAmplitude,
                                    kOffset);
  const dialwav::RiffStatus status = dialwav::RenderToWaveFile(
      synth, fileName, 0.0, synth.TotalDuration(), kBitsPerSample, kChannels, kSampleRate);
  if (status != dialwav::RiffStatus::Ok) {
    Line(stderr, "Error writing to file ", fileName);
    return 1;
  }
  return 0;
}
