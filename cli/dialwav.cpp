// SPDX-License-Identifier: MIT
// dialwav: writes the touch tones of a dial string to a WAVE file.
#include <csignal>
#include <cstdio>

#include "banner_config.h"
#include "command_line.h"
#include "dialwav/render/render.h"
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

using dialwav::cli::Line;

// The command on UTF-8 arguments. fileName is the name to create, or null
// when the name given cannot be had in UTF-8; shownName is the name for the
// message.
int Dialwav(int argc, char** argv, const char* fileName, const char* shownName) {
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
  dialwav::KWM_TouchToneSynth synth(argv[1], kToneSeconds, kGapSeconds, kPauseSeconds, kAmplitude,
                                    kOffset);
  const dialwav::RiffStatus status = dialwav::RenderToWaveFile(
      synth, fileName, 0.0, synth.TotalDuration(), kBitsPerSample, kChannels, kSampleRate);
  if (status != dialwav::RiffStatus::Ok) {
    Line(stderr, "Error writing to file ", shownName);
    return 1;
  }
  return 0;
}

}  // namespace

#ifdef _WIN32
// Windows hands over the arguments as UTF-16; the library takes UTF-8.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  std::vector<char*> utf8 = dialwav::cli::Utf8Arguments(argc, argv, args);
  // A name that no UTF-8 text can spell names no file that the library can
  // create.
  std::string exact;
  const char* fileName = argc == 3 && dialwav::cli::Utf8(argv[2], true, exact) ? utf8[2] : nullptr;
  return Dialwav(argc, utf8.data(), fileName, argc == 3 ? utf8[2] : "");
}
#else
int main(int argc, char** argv) {
  const char* fileName = argc == 3 ? argv[2] : nullptr;
  return Dialwav(argc, argv, fileName, fileName);
}
#endif
