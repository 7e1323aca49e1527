// SPDX-License-Identifier: MIT
// dialwav: writes the touch tones of a dial string to a WAVE file.
#include <cctype>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "banner_config.h"
#include "command_line.h"
#include "pcap_output.h"
#include "dialwav/render/render.h"
#include "dialwav/riff/wave_stream.h"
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
// The peak of a sine at 0 dBFS.
constexpr double kFullScale = 32767.0;

using dialwav::cli::Line;

constexpr const char* kHelp =
    "Usage: dialwav [OPTION]... phonenumber wavefile\n"
    "Writes the touch tones (DTMF) of a dial string to a WAVE file; \"-\" as the\n"
    "wavefile writes it to standard output (the banner then goes to standard error).\n"
    "Digits, * and # are keys, letters dial the key that carries them (Q and Z\n"
    "none), a comma pauses; everything else is skipped.\n"
    "\n"
    "  --rate HZ       sample rate, 8000 to 192000 (default 22050)\n"
    "  --encoding E    pcm16 (16-bit), pcm8 (unsigned 8-bit), ulaw or alaw\n"
    "                  (ITU-T G.711) (default pcm16)\n"
    "  --tone MS       each tone, in ms, above 0 up to 10000 (default 120)\n"
    "  --gap MS        the silence after each tone, in ms, above 0 up to 10000\n"
    "                  (default 70)\n"
    "  --pause MS      the silence of each comma, in ms, above 0 up to 10000\n"
    "                  (default 1000)\n"
    "  --level DB      the level of each tone (the low-group one when twisted), in\n"
    "                  dBFS, -60 to 0 (default: a peak of 15000, -6.79 dBFS)\n"
    "  --twist DB      the high-group tone's level minus the low-group one's, in dB,\n"
    "                  -10 to 10 (default 0)\n"
    "  --keys-abcd     upper-case A, B, C and D dial the fourth column (1633 Hz)\n"
    "                  instead of the keys that carry those letters\n"
    "  --format F      wav (default) or pcap: an RTP stream of G.711 at 8000 Hz\n"
    "                  (--encoding ulaw, the default, or alaw) in a pcap file\n"

    "  --help          print this help and exit\n"
    "  --version       print the version and exit\n"
    "  --              end of the options: what follows is phonenumber and wavefile\n"    "\n"
    "With --format pcap (Ethernet, IPv4, UDP; the same bytes on every run):\n"
    "  --dtmf D        inband (default): tones in the audio; rfc4733: RFC 4733\n"
    "                  telephone-events, the audio silent in their place; both\n"
    "  --ptime MS      10, 20 (default) or 30 ms of audio per packet\n"
    "  --event-pt N    the events' payload type, 96 to 127 (default 101)\n"
    "  --rtp-src IP:PORT  the sender (default 192.0.2.10:4000)\n"
    "  --rtp-dst IP:PORT  the receiver (default 198.51.100.20:5004)\n"
    "  --ssrc N        the stream's SSRC (default 0x0000162e)\n"
    "  --rtp-seq N     the first sequence number (default 0)\n"
    "  --rtp-timestamp N  the first RTP timestamp (default 0)\n"
    "  --pcap-start S  the capture time of the first packet, in seconds since\n"
    "                  1970 (default 0)\n"
    "\n"
    "Options may come anywhere before \"--\", as \"--name value\" or \"--name=value\".\n"
    "A phonenumber that starts with a single \"-\" (e.g. -5) is a dial string.\n"
    "Sums of tones beyond the 16-bit range are clipped. Without options the output\n"
    "is the fixed 22050 Hz 16-bit file.\n";

// 10^(db / 20) by exp(y) = exp(y / 64)^64, the Taylor series of exp(y / 64)
// summed to its last term: only additions, products and quotients, so the
// same value on every IEEE host whatever its math library.
double DecibelRatio(double db) {
  constexpr double kLn10 = 2.302585092994045684;
  const double z = db / 20.0 * kLn10 / 64.0;
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k <= 20; ++k) {
    term = term * z / k;
    sum += term;
  }
  for (int i = 0; i < 6; ++i) sum *= sum;
  return sum;
}

struct Options {
  bool any = false;  // an option was given: the output path of the options
  std::uint32_t rate = kSampleRate;
  dialwav::WaveEncoding encoding = dialwav::WaveEncoding::Pcm16;
  double toneMs = 120.0, gapMs = 70.0, pauseMs = 1000.0;
  bool levelGiven = false;
  double levelDb = 0.0;
  double twistDb = 0.0;
  bool keysAbcd = false;
  std::string encodingName, rateText;  // as given, for the pcap format's refusals
  dialwav::cli::PcapOptions rtp;
  std::vector<const char*> operands;
  // What comes first in the arguments: help, version, or a refusal.
  enum class Action { Run, Help, Version, Refuse } action = Action::Run;
  std::string refusal;
};

// The pieces of a message, joined.
std::string Join(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (std::string_view piece : pieces) text += piece;
  return text;
}

// A number in plain decimal notation (a leading '+' allowed), whole of it.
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

struct Range {
  const char* name;
  double low, high;
  bool lowIncluded;
  bool whole;
  const char* allowed;  // for the messages
};

constexpr Range kRanges[] = {
    {"rate", 8000, 192000, true, true, "a whole number of Hz from 8000 to 192000"},
    {"tone", 0, 10000, false, false, "a length in ms above 0 and up to 10000"},
    {"gap", 0, 10000, false, false, "a length in ms above 0 and up to 10000"},
    {"pause", 0, 10000, false, false, "a length in ms above 0 and up to 10000"},
    {"level", -60, 0, true, false, "a level in dBFS from -60 to 0"},
    {"twist", -10, 10, true, false, "a difference in dB from -10 to 10"},
};

Options ParseOptions(int argc, char** argv) {
  Options o;
  const auto refuse = [&o](std::string message) {
    if (o.action == Options::Action::Run) {
      o.action = Options::Action::Refuse;
      o.refusal = std::move(message);
    }
  };
  bool ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (ended || arg.size() < 2 || arg.substr(0, 2) != "--") {
      o.operands.push_back(argv[i]);
      continue;
    }
    if (arg == "--") {
      ended = true;
      continue;
    }
    o.any = true;
    const std::size_t equals = arg.find('=');
    const std::string name(arg.substr(2, equals == std::string_view::npos ? arg.npos : equals - 2));
    const bool inlineValue = equals != std::string_view::npos;
    const std::string shown = Join({"--", name});
    if (name == "help" || name == "version" || name == "keys-abcd") {
      if (inlineValue) {
        refuse(Join({"Option ", shown, " takes no value"}));
      } else if (name == "keys-abcd") {
        o.keysAbcd = true;
      } else if (o.action == Options::Action::Run) {
        o.action = name == "help" ? Options::Action::Help : Options::Action::Version;
      }
      continue;
    }
    const Range* range = nullptr;
    for (const Range& r : kRanges) {
      if (name == r.name) range = &r;
    }
    const bool rtpOption = dialwav::cli::IsRtpOption(shown);
    if (range == nullptr && name != "encoding" && name != "format" && !rtpOption) {
      refuse(Join({"Unknown option ", arg.substr(0, equals), " (see dialwav --help)"}));
      continue;
    }
    const char* allowed = range != nullptr   ? range->allowed
                          : name == "format" ? "wav or pcap"
                          : rtpOption        ? dialwav::cli::RtpOptionValues(shown)
                                             : "pcm16, pcm8, ulaw or alaw";
    std::string value;
    if (inlineValue) {
      value = std::string(arg.substr(equals + 1));
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      refuse(Join({"Option ", shown, " needs a value: ", allowed}));
      continue;
    }
    if (name == "format") {
      if (value == "wav" || value == "pcap") {
        o.rtp.pcap = value == "pcap";
      } else {
        refuse(Join({"Option --format takes ", allowed, ", not \"", value, "\""}));
      }
      continue;
    }
    if (rtpOption) {
      std::string why;
      if (!dialwav::cli::ParseRtpOption(shown, value, o.rtp, why)) refuse(why);
      continue;
    }
    if (range == nullptr) {
      o.encodingName = value;
      if (value == "pcm16") {
        o.encoding = dialwav::WaveEncoding::Pcm16;
      } else if (value == "pcm8") {
        o.encoding = dialwav::WaveEncoding::Pcm8;
      } else if (value == "ulaw") {
        o.encoding = dialwav::WaveEncoding::Ulaw;
      } else if (value == "alaw") {
        o.encoding = dialwav::WaveEncoding::Alaw;
      } else {
        refuse(Join({"Option --encoding takes ", allowed, ", not \"", value, "\""}));
      }
      continue;
    }
    double number = 0.0;
    const bool inside = ParseNumber(value, number) &&
                        (range->lowIncluded ? number >= range->low : number > range->low) &&
                        number <= range->high &&
                        (!range->whole || value.find_first_not_of("0123456789") == value.npos);
    if (!inside) {
      refuse(Join({"Option ", shown, " takes ", allowed, ", not \"", value, "\""}));
      continue;
    }
    if (name == "rate") {
      o.rate = static_cast<std::uint32_t>(number);
      o.rateText = value;
    } else if (name == "tone") {
      o.toneMs = number;
    } else if (name == "gap") {
      o.gapMs = number;
    } else if (name == "pause") {
      o.pauseMs = number;
    } else if (name == "level") {
      o.levelGiven = true;
      o.levelDb = number;
    } else {
      o.twistDb = number;
    }
  }
  // RTP goes as G.711 at 8000 Hz, and its options only with it.
  if (!o.rtp.pcap && !o.rtp.given.empty()) {
    refuse(Join({"Option ", o.rtp.given.front(), " needs --format pcap"}));
  } else if (o.rtp.pcap) {
    if (o.encoding != dialwav::WaveEncoding::Ulaw && o.encoding != dialwav::WaveEncoding::Alaw &&
        !o.encodingName.empty()) {
      refuse(Join({"Option --encoding takes ulaw or alaw with --format pcap, not \"",
                   o.encodingName, "\""}));
    } else if (!o.rateText.empty() && o.rate != dialwav::RtpSendSettings::kClockRate) {
      refuse(Join({"Option --rate takes 8000 with --format pcap, not \"", o.rateText, "\""}));
    }
    o.encoding = o.encoding == dialwav::WaveEncoding::Alaw ? dialwav::WaveEncoding::Alaw
                                                          : dialwav::WaveEncoding::Ulaw;
    o.rtp.settings.payloadType = o.encoding == dialwav::WaveEncoding::Alaw ? 8 : 0;
    o.rate = dialwav::RtpSendSettings::kClockRate;
  }
  return o;
}

void Banner(std::FILE* to) {
  Line(to, "DIALWAV " DIALWAV_VERSION " - touch-tone dial string to WAVE file");
  Line(to, "email:  " DIALWAV_CONTACT_EMAIL);
  Line(to, "web:    " DIALWAV_CONTACT_WEB);
  Line(to, "");
}

// The command with options, or onto standard output.
int DialwavWithOptions(const Options& o, const char* dialString, const char* fileName,
                       const char* shownName) {
  dialwav::TouchToneSettings settings;
  settings.toneDuration = o.toneMs / 1000.0;
  settings.gapDuration = o.gapMs / 1000.0;
  settings.pauseDuration = o.pauseMs / 1000.0;
  if (o.levelGiven) settings.lowLevel = kFullScale * DecibelRatio(o.levelDb);
  settings.highLevel = o.twistDb == 0.0 ? settings.lowLevel
                                        : settings.lowLevel * DecibelRatio(o.twistDb);
  settings.fourthColumn = o.keysAbcd;
  dialwav::KWM_TouchToneSynth synth(dialString, settings);
  if (o.rtp.pcap) return dialwav::cli::WritePcap(o.rtp, synth, settings, fileName, shownName);
  const std::uint64_t frames = dialwav::RenderFrameCount(0.0, synth.TotalDuration(), o.rate);
  const bool toStandardOutput = std::strcmp(shownName, "-") == 0;

  // The RIFF size (the file less its first 8 bytes) must fit 32 bits.
  if (frames > UINT32_MAX ||
      dialwav::WaveStream::SizedFileBytes(o.encoding, 1, static_cast<std::uint32_t>(frames)) - 8 >
          UINT32_MAX) {
    Line(stderr, "Error writing to file ", shownName);
    Line(stderr, "The sound is longer than a WAVE file can hold (4 GiB).");
    return 1;
  }
  const auto count = static_cast<std::uint32_t>(frames);
  dialwav::WaveStream stream;
  dialwav::RiffStatus status = dialwav::RiffStatus::FileError;
  if (toStandardOutput) {
#ifdef _WIN32
    (void)_setmode(_fileno(stdout), _O_BINARY);
#endif
    std::fflush(stdout);
    status = stream.BeginWriteSized(dialwav::OpenStandardOutput(), o.rate, o.encoding, 1, count);
  } else if (fileName != nullptr) {
    status = stream.BeginWriteSized(fileName, o.rate, o.encoding, 1, count);
  }
  if (status == dialwav::RiffStatus::Ok) {
    status = dialwav::RenderToWaveStream(synth, stream, 0.0, synth.TotalDuration(), true);
  }
  if (status != dialwav::RiffStatus::Ok) {
    Line(stderr, "Error writing to file ", shownName);
    return 1;
  }
  return 0;
}

// The command on UTF-8 arguments. exact[i] tells whether argument i is
// exactly its UTF-8 text (a file name that is not names no file the library
// can create).
int Dialwav(int argc, char** argv, const std::vector<bool>& exact) {
#ifdef SIGXFSZ
  // Past a file-size limit a write then fails and is reported, instead of
  // the signal ending the process with a half-finished file.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  const Options o = ParseOptions(argc, argv);
  if (o.action == Options::Action::Help) {
    std::fputs(kHelp, stdout);
    Line(stdout, "");
    Line(stdout, "Report bugs to: " DIALWAV_CONTACT_EMAIL);
    Line(stdout, "Home page: " DIALWAV_CONTACT_WEB);
    return 0;
  }
  if (o.action == Options::Action::Version) {
    Line(stdout, "dialwav " DIALWAV_VERSION);
    return 0;
  }
  const bool toStandardOutput = o.operands.size() == 2 && std::strcmp(o.operands[1], "-") == 0;
  Banner(toStandardOutput ? stderr : stdout);
  if (o.action == Options::Action::Refuse) {
    Line(stderr, o.refusal);
    return 1;
  }
  if (o.operands.size() != 2) {
    Line(stderr, "Use:  DIALWAV phonenumber wavefile");
    return 1;
  }
  // Where the wavefile operand sits among the arguments.
  int fileIndex = 0;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == o.operands[1]) fileIndex = i;
  }
  const char* fileName = exact[static_cast<std::size_t>(fileIndex)] ? o.operands[1] : nullptr;
  const char* shownName = o.operands[1];
  if (o.any || toStandardOutput) {
#ifdef SIGPIPE
    // A reader that goes away makes a write fail, reported as any other.
    if (toStandardOutput) std::signal(SIGPIPE, SIG_IGN);
#endif
    return DialwavWithOptions(o, o.operands[0], fileName, shownName);
  }
  dialwav::KWM_TouchToneSynth synth(o.operands[0], kToneSeconds, kGapSeconds, kPauseSeconds,
                                    kAmplitude, kOffset);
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
  std::vector<bool> exact(static_cast<std::size_t>(argc), false);
  std::string spelled;
  for (int i = 0; i < argc; ++i) {
    exact[static_cast<std::size_t>(i)] = dialwav::cli::Utf8(argv[i], true, spelled);
  }
  return Dialwav(argc, utf8.data(), exact);
}
#else
int main(int argc, char** argv) {
  return Dialwav(argc, argv, std::vector<bool>(static_cast<std::size_t>(argc), true));
}
#endif
