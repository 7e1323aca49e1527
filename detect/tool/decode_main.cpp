// SPDX-License-Identifier: MIT
// dialwav-decode: prints the touch-tone keys heard in a WAVE file.
#include <cstdio>
#include <cstring>
#include <string>

#include "dialwav/detect/wave_decode.h"
#include "dialwav/version.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <vector>
#endif

namespace {

// Decodes a whole WAVE file first and then prints the touch-tone keys found in it. Decode reads
// the arguments, gets a DecodedWave from DecodeWaveFile and turns its fault, if there is one, into
// a message and status 1. Otherwise the collected tones become one dial string or, with --events,
// a line each. On Windows wmain first converts the arguments to UTF-8.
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

// Every line goes out whole and at once.
void Line(std::FILE* to, const std::string& text) {
  std::fputs(text.c_str(), to);
  std::fputc('\n', to);
  std::fflush(to);
}

// The command on UTF-8 arguments.
int Decode(int argc, char** argv) {
  bool events = false;
  const char* fileName = nullptr;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // A lone "-" is not an option here but goes on as the file name; after "--" every argument is
    // an operand.
    if (!optionsEnded && arg[0] == '-' && arg[1] != '\0') {
      if (std::strcmp(arg, "--") == 0) {
        optionsEnded = true;
      } else if (std::strcmp(arg, "--events") == 0) {
        events = true;
      } else if (std::strcmp(arg, "--help") == 0) {
        // Returns at once, whatever arguments follow.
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

  // Nothing is printed before this returns, so a fault leaves standard output empty.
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
    // The duration is passed along because silence after the last key counts too: a comma for each
    // whole second, rounded to nearest.
    Line(stdout, dialwav::DialString(wave.tones, wave.Duration()));
    return 0;
  }
  // Without keys this loop prints nothing, and the status is still 0.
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
  // Sized once and never grown: a reallocation would move the strings and leave the pointers in
  // utf8 dangling.
  std::vector<std::string> args(static_cast<std::size_t>(argc));
  std::vector<char*> utf8;
  for (int i = 0; i < argc; ++i) {
    std::string& a = args[static_cast<std::size_t>(i)];
    // The first call only measures. With -1 as the length the terminating NUL is counted, so
    // "a.wav" gives 6.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    // An argument that cannot be converted stays an empty string, which keeps the positions in
    // utf8 aligned with argv.
    if (n > 0) {
      a.assign(static_cast<std::size_t>(n), '\0');
      ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, a.data(), n, nullptr, nullptr);
      a.pop_back();  // the terminating NUL
    }
    utf8.push_back(a.data());
  }
  // Ends the array with a null pointer as argv does; argc does not count it.
  utf8.push_back(nullptr);
  return Decode(argc, utf8.data());
}
#else
int main(int argc, char** argv) { return Decode(argc, argv); }
#endif
