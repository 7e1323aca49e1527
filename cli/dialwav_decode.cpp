// SPDX-License-Identifier: MIT
// dialwav-decode: prints the touch-tone keys heard in a WAVE file.
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "command_line.h"
#include "dialwav/detect/wave_decode.h"
#include "dialwav/version.h"

namespace {

const char kUsage[] = "Use:  dialwav-decode [OPTION]... wavefile|-";

const char kHelp[] =
    "Prints the touch-tone (DTMF) keys heard in a WAVE file, or in standard\n"
    "input for -, as one line in the dial string alphabet: 0-9, *, #, A-D, and\n"
    "a comma for every whole second of silence before, between or after keys\n"
    "(rounded to nearest). Keys are printed as they end.\n"
    "\n"
    "Reads PCM of 8, 16, 24 or 32 bits, IEEE float of 32 or 64 bits, mu-law\n"
    "and A-law, also as WAVE_FORMAT_EXTENSIBLE, in RIFF, RF64 or BW64 files of\n"
    "1 to 8 channels (a key in any channel counts) at 8000 to 768000 samples\n"
    "per second. Pipes work: the file is read front to back.\n"
    "\n"
    "  --events             one line per key instead: the key, its start and end\n"
    "                       in seconds and its level in dB relative to a\n"
    "                       full-scale sine\n"
    "  --min-tone MS        the shortest tone taken, 10 to 1000 ms (30)\n"
    "  --min-pause MS       the shortest pause that parts two presses of one key,\n"
    "                       5 to 1000 ms (16)\n"
    "  --tolerance PERCENT  how far a tone may lie off its frequency over a key,\n"
    "                       0.5 to 5 % (2)\n"
    "  --forward-twist DB   how much louder the high tone may be than the low,\n"
    "                       0 to 20 dB (6)\n"
    "  --reverse-twist DB   how much louder the low tone may be than the high,\n"
    "                       0 to 20 dB (10)\n"
    "  --min-level DBFS     the least level of each tone, -90 to 0 dB relative to\n"
    "                       a full-scale sine (-70)\n"
    "  --help               this text\n"
    "  --version            the version\n"
    "  --                   end of the options\n"
    "\n"
    "Options take their value as \"--name value\" or \"--name=value\".\n"
    "\n"
    "Exit status 0 when the file was read (also when no key was heard), 1 when\n"
    "it could not be read, holds a format that is not taken, or an option is\n"
    "refused.";

using dialwav::cli::Line;

struct DecodeOptions {
  bool events = false;
  dialwav::DtmfDetectorSettings settings;
  const char* fileName = nullptr;
};

// A number in plain decimal notation (a leading '+' allowed), the whole of it.
bool ParseNumber(std::string_view text, double& out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) != 0 ||
                        text.front() == '-' || text.front() == '.')) {
    return false;
  }
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, out, std::chars_format::fixed);
  return result.ec == std::errc() && result.ptr == end;
}

// A number within [low, high] into out; false when value is none.
bool Setting(const std::string& value, double low, double high, double& out) {
  double number = 0;
  if (!ParseNumber(value, number) || !(number >= low && number <= high)) return false;
  out = number;
  return true;
}

// The options, one row each: its name, the words for its value in
// messages (nullptr: a flag, which takes none), and what it does with the
// value (false: refused). A new option is a new row.
struct Option {
  const char* name;
  const char* allowed;
  bool (*take)(DecodeOptions& o, const std::string& value);
};

constexpr Option kOptions[] = {
    {"events", nullptr,
     [](DecodeOptions& o, const std::string&) {
       o.events = true;
       return true;
     }},
    {"min-tone", "a length in ms from 10 to 1000",
     [](DecodeOptions& o, const std::string& v) {
       return Setting(v, 10, 1000, o.settings.minToneMs);
     }},
    {"min-pause", "a length in ms from 5 to 1000",
     [](DecodeOptions& o, const std::string& v) {
       return Setting(v, 5, 1000, o.settings.minPauseMs);
     }},
    {"tolerance", "a percentage from 0.5 to 5",
     [](DecodeOptions& o, const std::string& v) {
       return Setting(v, 0.5, 5, o.settings.tolerancePercent);
     }},
    {"forward-twist", "a difference in dB from 0 to 20",
     [](DecodeOptions& o, const std::string& v) {
       return Setting(v, 0, 20, o.settings.forwardTwistDb);
     }},
    {"reverse-twist", "a difference in dB from 0 to 20",
     [](DecodeOptions& o, const std::string& v) {
       return Setting(v, 0, 20, o.settings.reverseTwistDb);
     }},
    {"min-level", "a level in dBFS from -90 to 0",
     [](DecodeOptions& o, const std::string& v) {
       return Setting(v, -90, 0, o.settings.minLevelDbfs);
     }},
};

enum class Parsed { Run, Help, Version, Refused };

// The arguments into o; a refusal's words in refusal (the usage line after
// them when usage is set).
Parsed ParseArguments(int argc, char** argv, DecodeOptions& o, std::string& refusal,
                      bool& usage) {
  usage = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      if (o.fileName != nullptr) {
        usage = true;
        return Parsed::Refused;
      }
      o.fileName = argv[i];
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    if (name == "--help" || name == "--version") {
      if (equals != std::string_view::npos) {
        refusal = "Option " + std::string(name) + " takes no value";
        return Parsed::Refused;
      }
      return name == "--help" ? Parsed::Help : Parsed::Version;
    }
    const Option* option = nullptr;
    for (const Option& candidate : kOptions) {
      if (name.substr(0, 2) == "--" && name.substr(2) == candidate.name) option = &candidate;
    }
    if (option == nullptr) {
      refusal = "Unknown option " + std::string(arg);
      usage = true;
      return Parsed::Refused;
    }
    const std::string shown = "--" + std::string(option->name);
    if (option->allowed == nullptr) {
      if (equals != std::string_view::npos) {
        refusal = "Option " + shown + " takes no value";
        return Parsed::Refused;
      }
      option->take(o, "");
      continue;
    }
    std::string value;
    if (equals != std::string_view::npos) {
      value = std::string(arg.substr(equals + 1));
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      refusal = "Option " + shown + " needs a value: " + option->allowed;
      return Parsed::Refused;
    }
    if (!option->take(o, value)) {
      refusal = "Option " + shown + " takes " + option->allowed + ", not \"" + value + "\"";
      return Parsed::Refused;
    }
  }
  if (o.fileName == nullptr) {
    usage = true;
    return Parsed::Refused;
  }
  return Parsed::Run;
}

// The command on UTF-8 arguments.
int Decode(int argc, char** argv) {
  DecodeOptions o;
  std::string refusal;
  bool usage = false;
  switch (ParseArguments(argc, argv, o, refusal, usage)) {
    case Parsed::Help:
      Line(stdout, std::string(kUsage) + "\n" + kHelp);
      return 0;
    case Parsed::Version:
      Line(stdout, "dialwav-decode " DIALWAV_VERSION_STRING);
      return 0;
    case Parsed::Refused:
      if (!refusal.empty()) Line(stderr, refusal);
      if (usage) Line(stderr, kUsage);
      return 1;
    case Parsed::Run:
      break;
  }
  const bool events = o.events;
  const char* fileName = o.fileName;

  // "-" is standard input, also after "--"; a file of that name is "./-".
  const bool standardInput = std::strcmp(fileName, "-") == 0;
  const std::string shownName = standardInput ? "standard input" : fileName;
  dialwav::WaveReader reader;
  dialwav::RiffStatus opened;
  if (standardInput) {
    std::unique_ptr<dialwav::File> in = dialwav::OpenStandardInput();
    if (!in) {
      const std::string why = dialwav::NativeFileSystem().LastOpenError();
      Line(stderr, "Cannot read standard input: cannot be opened" + (why.empty() ? "" : ": " + why));
      return 1;
    }
    opened = reader.Open(std::move(in));
  } else {
    opened = reader.Open(fileName);
  }
  if (opened != dialwav::RiffStatus::Ok) {
    Line(stderr, "Cannot read " + shownName + ": " + reader.Fault());
    return 1;
  }

  // Keys leave as they end, so that a long recording or a live stream shows
  // them at once and nothing is kept.
  dialwav::DialStringWriter spelling;
  bool printed = false;
  auto onKey = [&](const dialwav::DtmfTone& t) {
    if (events) {
      char line[64];
      std::snprintf(line, sizeof line, "%c %.3f %.3f %.1f", t.key, t.start, t.end, t.level);
      Line(stdout, line);
      return;
    }
    std::fputs(spelling.Key(t).c_str(), stdout);
    std::fflush(stdout);
    printed = true;
  };
  const dialwav::DecodedWave wave = dialwav::DecodeWave(reader, onKey, o.settings);
  if (!wave.status.ok()) {
    if (wave.status.code() != dialwav::StatusCode::FileError) {
      // The rate (or settings, which the options have checked).
      Line(stderr, "Cannot decode " + shownName + ": " + wave.status.reason());
      return 1;
    }
    if (printed) Line(stdout, "");  // end the keys heard before the failure
    Line(stderr, "Cannot read " + shownName + ": " + wave.status.reason());
    return 1;
  }
  if (!events) Line(stdout, spelling.End(wave.Duration()));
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
