// SPDX-License-Identifier: MIT
// dialwav-decode: prints the touch-tone keys heard in a WAVE file.
#include <cctype>
#include <charconv>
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
#include "pcap_input.h"
#include "dialwav/detect/wave_decode.h"
#include "dialwav/riff/au_raw_input.h"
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
    "per second; Sun .au files (mu-law, A-law, 8- to 32-bit linear, float) from\n"
    "their header; headerless samples with --raw. Pipes work: the input is read\n"
    "front to back, and from a pipe each key is printed within 0.1 s of input\n"
    "after its end.\n"
    "\n"
    "       dialwav-decode [OPTION]... pcapfile|-\n"
    "A pcap or pcapng file (known by its first bytes) is read as RTP: for each\n"
    "stream of G.711 audio (PCMU, PCMA) or RFC 4733 telephone-events, in UDP over\n"
    "IPv4 or IPv6, a line \"stream SSRC SOURCE -> DESTINATION PAYLOAD\", then\n"
    "\"in-band KEYS\" for the keys heard in the audio, \"rfc4733 KEYS\" for the\n"
    "events, and \"agree\" or \"differ\" when there are both; with --json each\n"
    "key's object has its \"source\" and \"ssrc\", with --expect every list is\n"
    "checked.\n"
    "\n"
    "  --events              one line per key instead: the key, its start and\n"
    "                        end in seconds and its level in dB relative to a\n"
    "                        full-scale sine\n"
    "  --json                one JSON object per key and line instead (JSON\n"
    "                        Lines): key, start, end, level_db, channel\n"
    "  --no-pauses           the line of keys without the commas\n"
    "                        (of --events, --json and --no-pauses the last counts)\n"
    "  --expect DIAL         compare the keys heard with DIAL's (read as dialwav\n"
    "                        --keys-abcd reads a dial string): exit 2 and a line\n"
    "                        on standard error when they differ\n"
    "  --channel N           listen to channel N alone (0 to 7, 0 the first)\n"
    "  --raw ENC:RATE[:CH]   headerless input: ENC one of pcm8 (unsigned), pcm16,\n"
    "                        pcm24, pcm32 (little-endian), float32, float64, ulaw,\n"
    "                        alaw; RATE 8000 to 768000; CH 1 to 8 (default 1)\n"
    "  --min-tone MS         the shortest tone taken, 10 to 1000 ms (30)\n"
    "  --min-pause MS        the shortest pause that parts two presses of one\n"
    "                        key, 5 to 1000 ms (16)\n"
    "  --tolerance PERCENT   how far a tone may lie off its frequency over a key,\n"
    "                        0.5 to 5 % (2)\n"
    "  --forward-twist DB    how much louder the high tone may be than the low,\n"
    "                        0 to 20 dB (6)\n"
    "  --reverse-twist DB    how much louder the low tone may be than the high,\n"
    "                        0 to 20 dB (10)\n"
    "  --min-level DBFS      the least level of each tone, -90 to 0 dB relative\n"
    "                        to a full-scale sine (-70)\n"
    "  --rtp-port N          pcap: only UDP datagrams from or to port N\n"
    "  --event-pt N          pcap: the events' payload type, 0 to 127 (default:\n"
    "                        the type whose packets all hold one event of a key)\n"
    "  --help                this text\n"
    "  --version             the version\n"
    "  --                    end of the options\n"
    "\n"
    "Options take their value as \"--name value\" or \"--name=value\".\n"
    "\n"
    "Exit status 0 when the file was read (also when no key was heard), 1 when\n"
    "it could not be read, holds a format that is not taken, or an option is\n"
    "refused, 2 when the keys differ from those of --expect.";

using dialwav::cli::KeyOutput;
using dialwav::cli::Line;
using dialwav::cli::ParseNumber;

struct DecodeOptions {
  KeyOutput output = KeyOutput::Line;
  bool expect = false;
  std::string expected;  // the keys of --expect
  int channel = -1;
  bool raw = false;
  dialwav::RawFormat rawFormat;
  dialwav::DtmfDetectorSettings settings;
  const char* fileName = nullptr;
  dialwav::RtpDecodeSettings rtp;
  std::string rtpOption;  // the first of --rtp-port and --event-pt given
};

// A whole number from 0 to limit into out.
bool WholeNumber(const std::string& value, int limit, int& out) {
  if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != value.npos) {
    return false;
  }
  const int n = std::stoi(value);
  if (n > limit) return false;
  out = n;
  return true;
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
// value (false: refused, with the reason in why when there is more to say).
// A new option is a new row.
struct Option {
  const char* name;
  const char* allowed;
  bool (*take)(DecodeOptions& o, const std::string& value, std::string& why);
};

constexpr Option kOptions[] = {
    {"events", nullptr,
     [](DecodeOptions& o, const std::string&, std::string&) {
       o.output = KeyOutput::Events;
       return true;
     }},
    {"json", nullptr,
     [](DecodeOptions& o, const std::string&, std::string&) {
       o.output = KeyOutput::Json;
       return true;
     }},
    {"no-pauses", nullptr,
     [](DecodeOptions& o, const std::string&, std::string&) {
       o.output = KeyOutput::NoPauses;
       return true;
     }},
    {"expect", "a dial string",
     [](DecodeOptions& o, const std::string& v, std::string&) {
       o.expect = true;
       o.expected = dialwav::cli::ExpectedKeys(v);
       return true;
     }},
    {"channel", "a channel from 0 to 7",
     [](DecodeOptions& o, const std::string& v, std::string&) {
       if (v.size() != 1 || v[0] < '0' || v[0] > '7') return false;
       o.channel = v[0] - '0';
       return true;
     }},
    {"raw", "ENCODING:RATE[:CHANNELS]",
     [](DecodeOptions& o, const std::string& v, std::string& why) {
       const dialwav::Status parsed = dialwav::ParseRawFormat(v, o.rawFormat);
       why = parsed.reason();
       o.raw = parsed.ok();
       return parsed.ok();
     }},
    {"rtp-port", "a whole number from 0 to 65535",
     [](DecodeOptions& o, const std::string& v, std::string&) {
       if (o.rtpOption.empty()) o.rtpOption = "--rtp-port";
       return WholeNumber(v, 65535, o.rtp.port);
     }},
    {"event-pt", "a whole number from 0 to 127",
     [](DecodeOptions& o, const std::string& v, std::string&) {
       if (o.rtpOption.empty()) o.rtpOption = "--event-pt";
       return WholeNumber(v, 127, o.rtp.eventPayloadType);
     }},
    {"min-tone", "a length in ms from 10 to 1000",
     [](DecodeOptions& o, const std::string& v, std::string&) {
       return Setting(v, 10, 1000, o.settings.minToneMs);
     }},
    {"min-pause", "a length in ms from 5 to 1000",
     [](DecodeOptions& o, const std::string& v, std::string&) {
       return Setting(v, 5, 1000, o.settings.minPauseMs);
     }},
    {"tolerance", "a percentage from 0.5 to 5",
     [](DecodeOptions& o, const std::string& v, std::string&) {
       return Setting(v, 0.5, 5, o.settings.tolerancePercent);
     }},
    {"forward-twist", "a difference in dB from 0 to 20",
     [](DecodeOptions& o, const std::string& v, std::string&) {
       return Setting(v, 0, 20, o.settings.forwardTwistDb);
     }},
    {"reverse-twist", "a difference in dB from 0 to 20",
     [](DecodeOptions& o, const std::string& v, std::string&) {
       return Setting(v, 0, 20, o.settings.reverseTwistDb);
     }},
    {"min-level", "a level in dBFS from -90 to 0",
     [](DecodeOptions& o, const std::string& v, std::string&) {
       return Setting(v, -90, 0, o.settings.minLevelDbfs);
     }},
};

// Takes the arguments into o; an exit status when the command ends here.
int ParseDecodeOptions(int argc, char** argv, DecodeOptions& o) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      if (o.fileName != nullptr) {
        Line(stderr, kUsage);
        return 1;
      }
      o.fileName = argv[i];
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::string name(arg.substr(0, equals));
    const bool inlineValue = equals != std::string_view::npos;
    if (name == "--help" || name == "--version") {
      if (inlineValue) {
        Line(stderr, "Option " + name + " takes no value");
        return 1;
      }
      Line(stdout, name == "--help" ? std::string(kUsage) + "\n" + kHelp
                                    : std::string("dialwav-decode " DIALWAV_VERSION_STRING));
      return 0;
    }
    const Option* option = nullptr;
    for (const Option& candidate : kOptions) {
      if (name.size() > 2 && name.compare(0, 2, "--") == 0 && name.substr(2) == candidate.name) {
        option = &candidate;
      }
    }
    if (option == nullptr) {
      Line(stderr, "Unknown option " + std::string(arg));
      Line(stderr, kUsage);
      return 1;
    }
    std::string value, why;
    if (option->allowed == nullptr) {
      if (inlineValue) {
        Line(stderr, "Option " + name + " takes no value");
        return 1;
      }
    } else if (inlineValue) {
      value = std::string(arg.substr(equals + 1));
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      Line(stderr, "Option " + name + " needs a value");
      return 1;
    }
    if (!option->take(o, value, why)) {
      std::string refusal = "Option " + name;
      refusal += " takes ";
      refusal += option->allowed;
      refusal += ", not \"";
      refusal += value;
      refusal += '"';
      if (!why.empty()) refusal += ": " + why;
      Line(stderr, refusal);
      return 1;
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
  if (in && !o.raw) {
    // A pcap or pcapng file is told by its first bytes: a file by its name
    // (libpcap reads it with a large buffer), a pipe through the file opened.
    const dialwav::cli::Peeked peeked = dialwav::cli::PeekInput(*in);
    const bool stream = standardInput || IsStreamInput(false, fileName);
    if (peeked.pcap) {
      if (o.channel >= 0) {
        Line(stderr, "Option --channel reads audio files; " + shownName + " is a capture");
        return 1;
      }
      if (!stream) in.reset();
      o.rtp.detector = o.settings;
      return dialwav::cli::DecodeCapture(stream ? nullptr : fileName, std::move(in), peeked,
                                         shownName, o.rtp, o.output,
                                         o.expect ? &o.expected : nullptr);
    }
    // Anything else is read as it always was: a file from its start again,
    // a pipe with the bytes looked at in front.
    if (stream || !in->Seek(0)) in = dialwav::cli::Unpeeked(std::move(in), peeked);
  }
  if (in && !o.rtpOption.empty()) {
    Line(stderr, "Option " + o.rtpOption + " reads pcap input; " + shownName + " is none");
    return 1;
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
  settings.detector = o.settings;
  if (IsStreamInput(standardInput, fileName)) settings.promptSeconds = kPromptSeconds;
  const dialwav::DecodedWave wave = dialwav::DecodeWave(
      reader, [&report](const dialwav::DtmfTone& t) { report.Key(t); }, settings);
  if (!wave.status.ok()) {
    if (wave.status.code() != dialwav::StatusCode::FileError) {
      // The rate (the settings and the channel the options have checked).
      Line(stderr, "Cannot decode " + shownName + ": " + wave.status.reason());
      return 1;
    }
    report.Abort();  // end the keys heard before the failure
    Line(stderr, "Cannot read " + shownName + ": " + wave.status.reason());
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
  // The pointers lead into args, which must stay unchanged until Decode returns.
  std::vector<char*> utf8 = dialwav::cli::Utf8Arguments(argc, argv, args);
  return Decode(argc, utf8.data());
}
#else
int main(int argc, char** argv) { return Decode(argc, argv); }
#endif
