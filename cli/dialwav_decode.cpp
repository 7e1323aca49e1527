// SPDX-License-Identifier: MIT
// dialwav-decode: prints the touch-tone keys heard in a WAVE file.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "command_line.h"
#include "decode_report.h"
#include "dialwav/detect/wave_decode.h"
#include "dialwav/riff/au_raw_input.h"
#include "dialwav/version.h"

namespace {

const char kUsage[] = "Use:  dialwav-decode [--events] wavefile|-";

const char kHelp[] =
    "Prints the touch-tone (DTMF) keys heard in a WAVE file, or in standard\n"
    "input for -, as one line in the dial string alphabet: 0-9, *, #, A-D, and\n"
    "a comma for every whole second of silence before, between or after keys\n"
    "(rounded to nearest). Keys are printed as they end.\n"
    "\n"
    "Reads PCM of 8, 16, 24 or 32 bits, IEEE float of 32 or 64 bits, mu-law\n"
    "and A-law, also as WAVE_FORMAT_EXTENSIBLE, in RIFF, RF64 or BW64 files of\n"
    "1 to 8 channels (a key in any channel counts) at 8000 to 768000 samples\n"
    "per second; Sun .au files (mu-law, A-law, 8- to 32-bit linear, float) from\n"
    "their header; headerless samples with --raw. Pipes work: the input is read\n"
    "front to back, and from a pipe each key is printed within 0.1 s of input\n"
    "after its end.\n"
    "\n"
    "  --events            one line per key instead: the key, its start and end\n"
    "                      in seconds and its level in dB relative to a\n"
    "                      full-scale sine\n"
    "  --json              one JSON object per key and line instead (JSON Lines):\n"
    "                      key, start, end, level_db, channel\n"
    "  --no-pauses         the line of keys without the commas\n"
    "                      (of --events, --json and --no-pauses the last counts)\n"
    "  --expect DIAL       compare the keys heard with DIAL's (read as dialwav\n"
    "                      --keys-abcd reads a dial string): exit 2 and a line on\n"
    "                      standard error when they differ\n"
    "  --channel N         listen to channel N alone (0 to 7, 0 the first)\n"
    "  --raw ENC:RATE[:CH] headerless input: ENC one of pcm8 (unsigned), pcm16,\n"
    "                      pcm24, pcm32 (little-endian), float32, float64, ulaw,\n"
    "                      alaw; RATE 8000 to 768000; CH 1 to 8 (default 1)\n"
    "  --help              this text\n"
    "  --version           the version\n"
    "\n"
    "Exit status 0 when the file was read (also when no key was heard), 1 when\n"
    "it could not be read or holds a format that is not taken, 2 when the keys\n"
    "differ from those of --expect.";

using dialwav::cli::KeyOutput;
using dialwav::cli::Line;

struct DecodeOptions {
  KeyOutput output = KeyOutput::Line;
  bool expect = false;
  std::string expected;  // the keys of --expect
  int channel = -1;
  bool raw = false;
  dialwav::RawFormat rawFormat;
  const char* fileName = nullptr;
};

// Takes the arguments into o; an exit status when the command ends here.
int ParseDecodeOptions(int argc, char** argv, DecodeOptions& o) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (optionsEnded || arg[0] != '-' || arg[1] == '\0') {
      if (o.fileName != nullptr) {
        Line(stderr, kUsage);
        return 1;
      }
      o.fileName = arg;
      continue;
    }
    const std::string_view text = arg;
    if (text == "--") {
      optionsEnded = true;
    } else if (text == "--events") {
      o.output = KeyOutput::Events;
    } else if (text == "--json") {
      o.output = KeyOutput::Json;
    } else if (text == "--no-pauses") {
      o.output = KeyOutput::NoPauses;
    } else if (text == "--help") {
      Line(stdout, std::string(kUsage) + "\n" + kHelp);
      return 0;
    } else if (text == "--version") {
      Line(stdout, "dialwav-decode " DIALWAV_VERSION_STRING);
      return 0;
    } else {
      // The options with a value: "--name value" or "--name=value".
      const std::size_t equals = text.find('=');
      const std::string name(text.substr(0, equals));
      if (name != "--expect" && name != "--channel" && name != "--raw") {
        Line(stderr, std::string("Unknown option ") + arg);
        Line(stderr, kUsage);
        return 1;
      }
      std::string value;
      if (equals != std::string_view::npos) {
        value = std::string(text.substr(equals + 1));
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        Line(stderr, "Option " + name + " needs a value");
        return 1;
      }
      if (name == "--expect") {
        o.expect = true;
        o.expected = dialwav::cli::ExpectedKeys(value);
      } else if (name == "--channel") {
        if (value.size() != 1 || value[0] < '0' || value[0] > '7') {
          Line(stderr, "Option --channel takes a channel from 0 to 7, not \"" + value + "\"");
          return 1;
        }
        o.channel = value[0] - '0';
      } else {
        const dialwav::Status parsed = dialwav::ParseRawFormat(value, o.rawFormat);
        if (!parsed.ok()) {
          Line(stderr, "Option --raw takes ENCODING:RATE[:CHANNELS], not \"" + value +
                           "\": " + parsed.reason());
          return 1;
        }
        o.raw = true;
      }
    }
  }
  if (o.fileName == nullptr) {
    Line(stderr, kUsage);
    return 1;
  }
  return -1;
}

// Whether the input is a pipe, terminal or device rather than a file.
bool IsStreamInput(bool standardInput, const char* fileName) {
  if (standardInput) {
#ifdef _WIN32
    return ::GetFileType(::GetStdHandle(STD_INPUT_HANDLE)) != FILE_TYPE_DISK;
#else
    struct stat st;
    return ::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode);
#endif
  }
  std::error_code error;
  const auto status = std::filesystem::status(std::filesystem::path(std::u8string(fileName, fileName + std::strlen(fileName))), error);
  return std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

// How long after its end a key read from a pipe is printed at the latest.
constexpr double kPromptSeconds = 0.1;

// The command on UTF-8 arguments.
int Decode(int argc, char** argv) {
  DecodeOptions o;
  const int ended = ParseDecodeOptions(argc, argv, o);
  if (ended >= 0) return ended;
  const char* fileName = o.fileName;

  // "-" is standard input, also after "--"; a file of that name is "./-".
  const bool standardInput = std::strcmp(fileName, "-") == 0;
  const std::string shownName = standardInput ? "standard input" : fileName;
  std::unique_ptr<dialwav::File> in;
  if (standardInput) {
    in = dialwav::OpenStandardInput();
    if (!in) {
      const std::string why = dialwav::NativeFileSystem().LastOpenError();
      Line(stderr, "Cannot read standard input: cannot be opened" + (why.empty() ? "" : ": " + why));
      return 1;
    }
  }
  dialwav::WaveReader reader;
  dialwav::RiffStatus opened = dialwav::RiffStatus::FileError;
  std::string refusal;
  if (!standardInput) {
    in = dialwav::NativeFileSystem().OpenForReading(fileName);
    if (!in) {
      (void)reader.Open(fileName);  // the reader's words for a file that cannot be opened
      refusal = reader.Fault();
    }
  }
  if (in) {
    std::unique_ptr<dialwav::File> wave;
    const dialwav::Status seen =
        dialwav::OpenAsWave(std::move(in), o.raw ? &o.rawFormat : nullptr, wave);
    if (!seen.ok()) {
      refusal = seen.reason();
    } else {
      opened = reader.Open(std::move(wave));
      if (opened != dialwav::RiffStatus::Ok) refusal = reader.Fault();
    }
  }
  if (opened != dialwav::RiffStatus::Ok) {
    Line(stderr, "Cannot read " + shownName + ": " + refusal);
    return 1;
  }
  if (o.channel >= reader.Format().channels) {
    const unsigned n = reader.Format().channels;
    Line(stderr, "Cannot decode " + shownName + ": option --channel " +
                     std::to_string(o.channel) + ", but the input has " + std::to_string(n) +
                     (n == 1 ? " channel" : " channels"));
    return 1;
  }

  // Keys leave as they end, so that a long recording or a live stream shows
  // them at once and nothing is kept.
  dialwav::cli::KeyReport report(stdout, o.output);
  dialwav::DecodeSettings settings;
  settings.channel = o.channel;
  if (IsStreamInput(standardInput, fileName)) settings.promptSeconds = kPromptSeconds;
  const dialwav::DecodedWave wave = dialwav::DecodeWave(
      reader, [&report](const dialwav::DtmfTone& t) { report.Key(t); }, settings);
  using Fault = dialwav::DecodedWave::Fault;
  switch (wave.fault) {
    case Fault::None:
      break;
    case Fault::RateUnsupported:
      Line(stderr, "Cannot decode " + shownName + ": sample rate of " +
                       std::to_string(wave.format.sampleRate) +
                       " Hz; 8000 to 768000 Hz are decoded");
      return 1;
    case Fault::Refused:
    case Fault::ReadError:
      report.Abort();  // end the keys heard before the failure
      Line(stderr, "Cannot read " + shownName + ": " + wave.reason);
      return 1;
  }
  report.End(wave.Duration());
  if (o.expect && report.Heard() != o.expected) {
    Line(stderr, "Expected " + (o.expected.empty() ? std::string("nothing") : o.expected) +
                     ", heard " + (report.Heard().empty() ? std::string("nothing") : report.Heard()));
    return 2;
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
