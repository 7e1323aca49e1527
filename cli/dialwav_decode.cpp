// SPDX-License-Identifier: MIT
// dialwav-decode: prints the touch-tone keys heard in a WAVE file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "command_line.h"
#include "pcap_input.h"
#include "dialwav/detect/wave_decode.h"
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
    "per second. Pipes work: the file is read front to back.\n"
    "\n"
    "       dialwav-decode [--events] [--rtp-port N] [--event-pt N] pcapfile|-\n"
    "A pcap or pcapng file (known by its first bytes) is read as RTP: for each\n"
    "stream of G.711 audio (PCMU, PCMA) or RFC 4733 telephone-events, in UDP over\n"
    "IPv4 or IPv6, a line \"stream SSRC SOURCE -> DESTINATION PAYLOAD\", then\n"
    "\"in-band KEYS\" for the keys heard in the audio, \"rfc4733 KEYS\" for the\n"
    "events, and \"agree\" or \"differ\" when there are both.\n"
    "\n"
    "  --events   one line per key instead: the key, its start and end in\n"
    "             seconds and its level in dB relative to a full-scale sine\n"
    "             (for an event, its volume in -dBm0)\n"
    "  --rtp-port N  pcap: only UDP datagrams from or to port N\n"
    "  --event-pt N  pcap: the events' payload type, 0 to 127 (default: the\n"
    "             type whose packets all hold one event of a key)\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "\n"
    "Exit status 0 when the file was read (also when no key was heard), 1 when\n"
    "it could not be read or holds a format that is not taken.";

using dialwav::cli::Line;

// The command on UTF-8 arguments.
int Decode(int argc, char** argv) {
  bool events = false;
  dialwav::RtpDecodeSettings rtp;
  std::string rtpOption;  // the first RTP option given
  const char* fileName = nullptr;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!optionsEnded && arg[0] == '-' && arg[1] != '\0') {
      if (std::strcmp(arg, "--") == 0) {
        optionsEnded = true;
      } else if (std::strcmp(arg, "--events") == 0) {
        events = true;
      } else if (std::strncmp(arg, "--rtp-port", 10) == 0 ||
                 std::strncmp(arg, "--event-pt", 10) == 0) {
        // --name N or --name=N.
        const std::string name(arg, 10);
        std::string value;
        if (arg[10] == '=') {
          value = arg + 11;
        } else if (arg[10] == '\0' && i + 1 < argc) {
          value = argv[++i];
        } else if (arg[10] != '\0') {
          Line(stderr, std::string("Unknown option ") + arg);
          Line(stderr, kUsage);
          return 1;
        }
        const long limit = name == "--rtp-port" ? 65535 : 127;
        char* end = nullptr;
        const long n = value.empty() || value[0] < '0' || value[0] > '9'
                           ? -1
                           : std::strtol(value.c_str(), &end, 10);
        if (n < 0 || n > limit || *end != '\0') {
          std::string message = "Option " + name;
          message += " takes a whole number from 0 to " + std::to_string(limit);
          message += ", not \"" + value + "\"";
          Line(stderr, message);
          return 1;
        }
        (name == "--rtp-port" ? rtp.port : rtp.eventPayloadType) = static_cast<int>(n);
        if (rtpOption.empty()) rtpOption = name;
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

  // "-" is standard input, also after "--"; a file of that name is "./-".
  const bool standardInput = std::strcmp(fileName, "-") == 0;
  const std::string shownName = standardInput ? "standard input" : fileName;
  dialwav::WaveReader reader;
  dialwav::RiffStatus opened;
  // A pcap or pcapng file is told by its first bytes.
  const auto notWave = [&] {
    Line(stderr, "Option " + rtpOption + " reads pcap input; " + shownName + " is none");
    return 1;
  };
  if (standardInput) {
    std::unique_ptr<dialwav::File> in = dialwav::OpenStandardInput();
    if (!in) {
      const std::string why = dialwav::NativeFileSystem().LastOpenError();
      Line(stderr, "Cannot read standard input: cannot be opened" + (why.empty() ? "" : ": " + why));
      return 1;
    }
    const dialwav::cli::Peeked peeked = dialwav::cli::PeekInput(*in);
    if (peeked.pcap) {
      return dialwav::cli::DecodeCapture(nullptr, std::move(in), peeked, shownName, rtp, events);
    }
    if (!rtpOption.empty()) return notWave();
    opened = reader.Open(dialwav::cli::Unpeeked(std::move(in), peeked));
  } else {
    // A file that cannot seek back (a named pipe) is read once, its first
    // bytes handed on.
    std::error_code error;
    const bool regular = std::filesystem::is_regular_file(
        std::filesystem::path(reinterpret_cast<const char8_t*>(fileName)), error);
    std::unique_ptr<dialwav::File> in = dialwav::NativeFileSystem().OpenForReading(fileName);
    const bool once = in && !regular;
    const dialwav::cli::Peeked peeked =
        in ? dialwav::cli::PeekInput(*in) : dialwav::cli::Peeked{};
    if (!once) in.reset();
    if (peeked.pcap) {
      return dialwav::cli::DecodeCapture(fileName, std::move(in), peeked, shownName, rtp, events);
    }
    if (!rtpOption.empty()) return notWave();
    opened = once ? reader.Open(dialwav::cli::Unpeeked(std::move(in), peeked)) : reader.Open(fileName);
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
  const dialwav::DecodedWave wave = dialwav::DecodeWave(reader, onKey);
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
      if (printed) Line(stdout, "");  // end the keys heard before the failure
      Line(stderr, "Cannot read " + shownName + ": " + wave.reason);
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
