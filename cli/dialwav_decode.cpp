// SPDX-License-Identifier: MIT
// dialwav-decode: prints the touch-tone keys heard in a WAVE file.
#include <cstdio>
#include <cstring>
#include <string>

#include "command_line.h"
#include "dialwav/detect/wave_decode.h"
#include "dialwav/version.h"

namespace {

const char kUsage[] = "Use:  dialwav-decode [--events] wavefile";

const char kHelp[] =
    "Prints the touch-tone (DTMF) keys heard in a PCM WAVE file (8 or 16 bits,\n"
    "1 or 2 channels, 8000 samples per second or more) as one line in the dial\n"
    "string alphabet: 0-9, *, #, A-D, and a comma for every whole second of\n"
    "silence before, between or after keys (rounded to nearest).\n"
    "\n"
    "  --events   one line per key instead: the key, its start and end in\n"
    "             seconds and its level in dB relative to a full-scale sine\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "\n"
    "Exit status 0 when the file was read (also when no key was heard), 1 when\n"
    "it could not be read or holds a format that is not taken.";

using dialwav::cli::Line;

// The command on UTF-8 arguments.
int Decode(int argc, char** argv) {
  bool events = false;
  const char* fileName = nullptr;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!optionsEnded && arg[0] == '-' && arg[1] != '\0') {
      if (std::strcmp(arg, "--") == 0) {
        optionsEnded = true;
      } else if (std::strcmp(arg, "--events") == 0) {
        events = true;
      } else if (std::strcmp(arg, "--help") == 0) {
        Line(stdout, std::string(kUsage) + "\n" + kHelp);
        return 0;
      } else if (std::strcmp(arg, "--version") == 0) {
        Line(stdout, "dialwav-decode " DIALWAV_VERSION_STRING);
        return 0;
      } else {
        Line(stderr, std::string("Unknown option ") + arg);
        Line(stderr, kUsage);
        return 1;
      }
    } else if (fileName == nullptr) {
      fileName = arg;
    } else {
      Line(stderr, kUsage);
      return 1;
    }
  }
  if (fileName == nullptr) {
    Line(stderr, kUsage);
    return 1;
  }

  const dialwav::DecodedWave wave = dialwav::DecodeWaveFile(fileName);
  using Fault = dialwav::DecodedWave::Fault;
  switch (wave.fault) {
    case Fault::None:
      break;
    case Fault::Refused:
      Line(stderr, std::string("Cannot read ") + fileName + ": " + wave.refusal.Describe());
      return 1;
    case Fault::RateUnsupported:
      Line(stderr, std::string("Cannot decode ") + fileName + ": sample rate of " +
                       std::to_string(wave.sampleRate) + " Hz; 8000 to 768000 Hz are decoded");
      return 1;
    case Fault::ReadError:
      Line(stderr, std::string("Cannot read ") + fileName + ": error reading the samples");
      return 1;
  }

  if (!events) {
    Line(stdout, dialwav::DialString(wave.tones, wave.Duration()));
    return 0;
  }
  for (const dialwav::DtmfTone& t : wave.tones) {
    char line[64];
    std::snprintf(line, sizeof line, "%c %.3f %.3f %.1f", t.key, t.start, t.end, t.level);
    Line(stdout, line);
  }
  return 0;
}

}  // namespace

#ifdef _WIN32
// Windows hands over the arguments as UTF-16; file names are UTF-8 here.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  std::vector<char*> utf8 = dialwav::cli::Utf8Arguments(argc, argv, args);
  return Decode(argc, utf8.data());
}
#else
int main(int argc, char** argv) { return Decode(argc, argv); }
#endif
