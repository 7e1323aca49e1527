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
#include "clip_count.h"
#include "dialwav/render/render.h"
#include "dialwav/riff/wave_stream.h"
#include "dialwav/synth/call_progress.h"
#include "dialwav/synth/touch_tone.h"
#include "sound_output.h"

namespace {

// Turns a dial string into a WAVE file, or into a WAVE stream on standard output. The entry point
// hands its arguments to Dialwav, which has ParseOptions fill an Options and then settles help,
// version and refusals before anything is rendered. A plain run renders through RenderToWaveFile
// with the constants below; an option or "-" as the file leads to DialwavWithOptions, which must
// know the frame count before it writes. The operands in Options are pointers into argv, so argv
// has to outlive them. Messages go out through Line, and the exit status is 0 or 1.
constexpr double kToneSeconds = 0.12;
constexpr double kGapSeconds = 0.07;
constexpr double kPauseSeconds = 1.0;
constexpr double kAmplitude = 30000.0;  // peak of the two-tone sum
constexpr double kOffset = 0.0;
constexpr std::int16_t kBitsPerSample = 16;
constexpr std::int16_t kChannels = 1;
// Also the default of Options::rate, so a run whose options leave the rate alone keeps 22050 Hz.
constexpr std::uint32_t kSampleRate = 22050;
// The peak of a sine at 0 dBFS.
constexpr double kFullScale = 32767.0;

using dialwav::cli::Line;
using dialwav::cli::ParseNumber;

constexpr const char* kHelp =
    "Usage: dialwav [OPTION]... phonenumber wavefile\n"
    "Writes the touch tones (DTMF) of a dial string to a WAVE file; \"-\" as the\n"
    "wavefile writes it to standard output (the banner then goes to standard error).\n"
    "Digits, * and # are keys, letters dial the key that carries them (Q and Z\n"
    "none), a comma pauses; everything else is skipped.\n"
    "\n"
    "  --rate HZ       sample rate, 8000 to 192000 (default 22050)\n"
    "  --encoding E    pcm16 (16-bit), pcm8 (unsigned 8-bit), pcm24, pcm32, float32,\n"
    "                  float64 (WAVE files only), ulaw or alaw\n"
    "                  (ITU-T G.711) (default pcm16)\n"
    "  --tone MS       each tone, in ms, above 0 up to 10000 (default 120)\n"
    "  --gap MS        the silence after each tone, in ms, above 0 up to 10000\n"
    "                  (default 70)\n"
    "  --pause MS      the silence of each comma, in ms, above 0 up to 10000\n"
    "                  (default 1000)\n"
    "  --format F      wav, raw (the samples alone, as in WAVE), au (Sun .au,\n"
    "                  big-endian) or pcap (an RTP stream of G.711 at 8000 Hz,\n"
    "                  --encoding ulaw, the default, or alaw, in a pcap file)\n"
    "                  (default wav; the file name does not change it)\n"
    "  --level DB      the level of each tone (the low-group one when twisted), in\n"
    "                  dBFS, -60 to 0 (default: a peak of 15000, -6.79 dBFS), or in\n"
    "                  dBm0 with the suffix dBm0 (-10dBm0): a full-scale sine is\n"
    "                  +3.17 dBm0 (A-law: +3.14 dBm0)\n"
    "  --twist DB      the high-group tone's level minus the low-group one's, in dB,\n"
    "                  -10 to 10 (default 0)\n"
    "  --keys-abcd     upper-case A, B, C and D dial the fourth column (1633 Hz)\n"
    "                  instead of the keys that carry those letters\n"
    "  --lead T:S      a call-progress tone for S seconds (0.01 to 600) before the\n"
    "                  keys; T one of dial, ringback, busy, congestion, waiting, sit\n"
    "  --trail T:S     the same after the keys (the dial string may be empty)\n"
    "  --region R      the tones' plan: us, uk, de or fr (default us)\n"
    "  --help          print this help and exit\n"
    "  --version       print the version and exit\n"
    "  --              end of the options: what follows is phonenumber and wavefile\n"
    "\n"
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
    "Sums of tones beyond the 16-bit range are clipped, and counted on standard\n"
    "error (\"N samples clipped\"). Without options the output is the fixed\n"
    "22050 Hz 16-bit file.\n";

using dialwav::DecibelRatio;

struct ProgressPart {
  bool given = false;
  dialwav::ProgressTone tone = dialwav::ProgressTone::Dial;
  double seconds = 0.0;
};

struct Options {
  bool any = false;  // an option was given: the output path of the options
  std::uint32_t rate = kSampleRate;
  dialwav::WaveEncoding encoding = dialwav::WaveEncoding::Pcm16;
  dialwav::AudioContainer container = dialwav::AudioContainer::Wave;
  double toneMs = 120.0, gapMs = 70.0, pauseMs = 1000.0;
  bool levelGiven = false;
  bool levelDbm0 = false;  // levelDb is in dBm0, not dBFS
  std::string levelText;   // as given, for a refusal
  double levelDb = 0.0;
  double twistDb = 0.0;
  bool keysAbcd = false;
  dialwav::ToneRegion region = dialwav::ToneRegion::Us;
  ProgressPart lead, trail;
  std::string encodingName, rateText;  // as given, for the pcap format's refusals
  dialwav::cli::PcapOptions rtp;
  // The very pointers from argv, not copies: Dialwav finds the file's argument index by comparing
  // them.
  std::vector<const char*> operands;
  // What comes first in the arguments: help, version, or a refusal.
  enum class Action { Run, Help, Version, Refuse } action = Action::Run;
  // Filled only together with Action::Refuse.
  std::string refusal;

  // The level of a full-scale sine in dBm0: A-law has its own relation,
  // every other encoding takes mu-law's.
  double FullScaleDbm0() const {
    return encoding == dialwav::WaveEncoding::Alaw ? dialwav::kAlawFullScaleDbm0
                                                   : dialwav::kUlawFullScaleDbm0;
  }
};

// The pieces of a message, joined.
std::string Join(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (std::string_view piece : pieces) text += piece;
  return text;
}

// What one numeric option accepts. The upper bound always belongs to the range; the lower one only
// with lowIncluded, which keeps a tone of 0 ms out.
struct Range {
  const char* name;
  double low, high;
  bool lowIncluded;
  // Only digits are taken, so "8000.0" and "+8000" are refused for the rate although both are
  // numbers.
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

// The values of the options that name one of a few things.
template <typename T>
struct Name {
  const char* name;
  T value;
};
constexpr Name<dialwav::WaveEncoding> kEncodings[] = {
    {"pcm16", dialwav::WaveEncoding::Pcm16},
    {"pcm8", dialwav::WaveEncoding::Pcm8},
    {"ulaw", dialwav::WaveEncoding::Ulaw},
    {"alaw", dialwav::WaveEncoding::Alaw},
    {"pcm24", dialwav::WaveEncoding::Pcm24},
    {"pcm32", dialwav::WaveEncoding::Pcm32},
    {"float32", dialwav::WaveEncoding::Float32},
    {"float64", dialwav::WaveEncoding::Float64},
};
constexpr Name<dialwav::ToneRegion> kRegions[] = {
    {"us", dialwav::ToneRegion::Us},
    {"uk", dialwav::ToneRegion::Uk},
    {"de", dialwav::ToneRegion::De},
    {"fr", dialwav::ToneRegion::Fr},
};
constexpr Name<dialwav::ProgressTone> kProgressTones[] = {
    {"dial", dialwav::ProgressTone::Dial},
    {"ringback", dialwav::ProgressTone::Ringback},
    {"busy", dialwav::ProgressTone::Busy},
    {"congestion", dialwav::ProgressTone::Congestion},
    {"waiting", dialwav::ProgressTone::Waiting},
    {"sit", dialwav::ProgressTone::Sit},
};

template <typename T, std::size_t N>
bool Lookup(const Name<T> (&names)[N], std::string_view text, T& out) {
  for (const Name<T>& n : names) {
    if (text == n.name) {
      out = n.value;
      return true;
    }
  }
  return false;
}

constexpr const char* kEncodingsAllowed =
    "pcm16, pcm8, pcm24, pcm32, float32, float64, ulaw or alaw";
constexpr const char* kFormatsAllowed = "wav, raw, au or pcap";
constexpr const char* kRegionsAllowed = "us, uk, de or fr";
constexpr const char* kProgressAllowed =
    "TONE:SECONDS, TONE one of dial, ringback, busy, congestion, waiting, sit, SECONDS from 0.01 "
    "to 600";

// TONE:SECONDS of --lead and --trail.
bool ParseProgress(std::string_view text, ProgressPart& part) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  double seconds = 0.0;
  if (!Lookup(kProgressTones, text.substr(0, colon), part.tone) ||
      !ParseNumber(text.substr(colon + 1), seconds) || !(seconds >= 0.01 && seconds <= 600.0)) {
    return false;
  }
  part.given = true;
  part.seconds = seconds;
  return true;
}

// A level with the suffix dBm0, in any case: the number before it.
bool Dbm0Level(std::string_view text, std::string_view& number) {
  constexpr std::string_view kSuffix = "dbm0";
  if (text.size() < kSuffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - kSuffix.size());
  for (std::size_t i = 0; i < kSuffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(tail[i])) != kSuffix[i]) return false;
  }
  number = text.substr(0, text.size() - kSuffix.size());
  return true;
}

// The option's value taken into o; false when it is not one the option takes.
bool TakeNamedValue(Options& o, const std::string& name, const std::string& value) {
  if (dialwav::cli::IsRtpOption("--" + name)) {
    std::string refusal;  // the same words as the caller's
    return dialwav::cli::ParseRtpOption("--" + name, value, o.rtp, refusal);
  }
  if (name == "encoding") {
    o.encodingName = value;
    return Lookup(kEncodings, value, o.encoding);
  }
  if (name == "region") return Lookup(kRegions, value, o.region);
  if (name == "lead") return ParseProgress(value, o.lead);
  if (name == "trail") return ParseProgress(value, o.trail);
  o.rtp.pcap = value == "pcap";
  if (o.rtp.pcap) return true;
  const dialwav::cli::OutputFormat* format = dialwav::cli::FindOutputFormat(value);
  if (format != nullptr) o.container = format->container;
  return format != nullptr;
}

bool TakeNumber(Options& o, const Range& range, const std::string& value) {
  std::string_view digits = value;
  const bool dbm0 = range.name == std::string_view("level") && Dbm0Level(value, digits);
  double number = 0.0;
  if (dbm0) {
    // The range follows from the encoding's relation, checked at the end.
    if (!ParseNumber(digits, number)) return false;
  } else if (!(ParseNumber(value, number) &&
               (range.lowIncluded ? number >= range.low : number > range.low) &&
               number <= range.high &&
               (!range.whole || value.find_first_not_of("0123456789") == value.npos))) {
    return false;
  }
  const std::string_view name = range.name;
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
    o.levelDbm0 = dbm0;
    o.levelText = value;
    o.levelDb = number;
  } else {
    o.twistDb = number;
  }
  return true;
}

// What an option with a value takes, for the messages; null for an option
// that does not exist.
const char* Allowed(const std::string& name, const Range*& range) {
  range = nullptr;
  for (const Range& r : kRanges) {
    if (name == r.name) range = &r;
  }
  if (range != nullptr) return range->allowed;
  if (name == "encoding") return kEncodingsAllowed;
  if (name == "format") return kFormatsAllowed;
  if (name == "region") return kRegionsAllowed;
  if (name == "lead" || name == "trail") return kProgressAllowed;
  if (dialwav::cli::IsRtpOption("--" + name)) return dialwav::cli::RtpOptionValues("--" + name);
  return nullptr;
}

// A dBm0 level within the span of -60 to 0 dBFS by the final encoding's
// relation (rounded to hundredths in the message).
void CheckDbm0(Options& o) {
  if (!o.levelDbm0 || o.action != Options::Action::Run) return;
  const double top = o.FullScaleDbm0();
  if (o.levelDb >= -60.0 + top && o.levelDb <= top) return;
  char span[80];
  std::snprintf(span, sizeof span, "a level in dBm0 from %.2f to %.2f", -60.0 + top, top);
  o.action = Options::Action::Refuse;
  o.refusal = Join({"Option --level takes ", span, ", not \"", o.levelText, "\""});
}

// The encodings that raw and .au files have no layout for (24 and 32 bits,
// float) are written in WAVE files only.
void CheckContainer(Options& o) {
  if (o.action != Options::Action::Run || o.container == dialwav::AudioContainer::Wave ||
      dialwav::LayoutOf(o.encoding) != nullptr) {
    return;
  }
  o.action = Options::Action::Refuse;
  o.refusal = Join({"Option --encoding ", dialwav::NameOf(o.encoding),
                    " is written in WAVE files only (--format wav)"});
}

// RTP goes as G.711 at 8000 Hz, and its options only with it.
void CheckRtp(Options& o) {
  if (o.action != Options::Action::Run) return;
  std::string refusal;
  if (!o.rtp.pcap && !o.rtp.given.empty()) {
    refusal = Join({"Option ", o.rtp.given.front(), " needs --format pcap"});
  } else if (o.rtp.pcap) {
    if (o.encoding != dialwav::WaveEncoding::Ulaw && o.encoding != dialwav::WaveEncoding::Alaw &&
        !o.encodingName.empty()) {
      refusal = Join({"Option --encoding takes ulaw or alaw with --format pcap, not \"",
                      o.encodingName, "\""});
    } else if (!o.rateText.empty() && o.rate != dialwav::RtpSendSettings::kClockRate) {
      refusal = Join({"Option --rate takes 8000 with --format pcap, not \"", o.rateText, "\""});
    }
    o.encoding = o.encoding == dialwav::WaveEncoding::Alaw ? dialwav::WaveEncoding::Alaw
                                                          : dialwav::WaveEncoding::Ulaw;
    o.rtp.settings.payloadType = o.encoding == dialwav::WaveEncoding::Alaw ? 8 : 0;
    o.rate = dialwav::RtpSendSettings::kClockRate;
  }
  if (!refusal.empty()) {
    o.action = Options::Action::Refuse;
    o.refusal = std::move(refusal);
  }
}

// The first refusal is the one shown; after --help or --version, none.
void Refuse(Options& o, const std::string& message) {
  if (o.action == Options::Action::Run) {
    o.action = Options::Action::Refuse;
    o.refusal = message;
  }
}

// --help, --version and --keys-abcd, which take no value; false for the
// other options.
bool TakeFlag(Options& o, const std::string& name, bool inlineValue) {
  if (name != "help" && name != "version" && name != "keys-abcd") return false;
  if (inlineValue) {
    Refuse(o, Join({"Option --", name, " takes no value"}));
  } else if (name == "keys-abcd") {
    o.keysAbcd = true;
  } else if (o.action == Options::Action::Run) {
    o.action = name == "help" ? Options::Action::Help : Options::Action::Version;
  }
  return true;
}

// The option argv[i] (--NAME or --NAME=VALUE) into o; an option whose value
// is the next argument moves i past it.
void TakeOption(Options& o, int argc, char** argv, int& i) {
  const std::string_view arg = argv[i];
  o.any = true;
  const std::size_t equals = arg.find('=');
  const std::string name(arg.substr(2, equals == std::string_view::npos ? arg.npos : equals - 2));
  const bool inlineValue = equals != std::string_view::npos;
  if (TakeFlag(o, name, inlineValue)) return;
  const std::string shown = Join({"--", name});
  const Range* range = nullptr;
  const char* allowed = Allowed(name, range);
  if (allowed == nullptr) {
    Refuse(o, Join({"Unknown option ", arg.substr(0, equals), " (see dialwav --help)"}));
    return;
  }
  std::string value;
  if (inlineValue) {
    value = std::string(arg.substr(equals + 1));
  } else if (i + 1 < argc) {
    value = argv[++i];
  } else {
    Refuse(o, Join({"Option ", shown, " needs a value: ", allowed}));
    return;
  }
  const bool taken =
      range != nullptr ? TakeNumber(o, *range, value) : TakeNamedValue(o, name, value);
  if (!taken) Refuse(o, Join({"Option ", shown, " takes ", allowed, ", not \"", value, "\""}));
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  bool ended = false;  // after "--" every argument is an operand
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (ended || arg.size() < 2 || arg.substr(0, 2) != "--") {
      o.operands.push_back(argv[i]);
    } else if (arg == "--") {
      ended = true;
    } else {
      TakeOption(o, argc, argv, i);
    }
  }
  CheckDbm0(o);
  CheckRtp(o);
  CheckContainer(o);
  return o;
}

// Goes to standard error when the WAVE bytes take standard output, where any text would corrupt
// them.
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
  if (o.levelGiven) {
    const double dbfs = o.levelDbm0 ? o.levelDb - o.FullScaleDbm0() : o.levelDb;
    settings.lowLevel = kFullScale * DecibelRatio(dbfs);
  }
  settings.highLevel = o.twistDb == 0.0 ? settings.lowLevel
                                        : settings.lowLevel * DecibelRatio(o.twistDb);
  settings.fourthColumn = o.keysAbcd;
  dialwav::KWM_TouchToneSynth keys(dialString, settings);

  // Call-progress tones before and after the keys, at the table's levels.
  const auto progress = [&o](const ProgressPart& part) {
    return dialwav::CallProgressSynth(dialwav::ProgressToneOf(o.region, part.tone),
                                      o.FullScaleDbm0());
  };
  dialwav::CallProgressSynth lead = progress(o.lead), trail = progress(o.trail);
  std::vector<dialwav::SequenceSynth::Part> parts;
  if (o.lead.given) parts.push_back({&lead, o.lead.seconds});
  parts.push_back({&keys, keys.TotalDuration()});
  if (o.trail.given) parts.push_back({&trail, o.trail.seconds});
  dialwav::SequenceSynth sequence(parts);
  double endTime = 0.0;
  for (const auto& part : parts) endTime += part.seconds;
  // Keys alone are rendered straight, with their own block paths.
  dialwav::Synthesizer& sound = parts.size() == 1 ? static_cast<dialwav::Synthesizer&>(keys)
                                                  : sequence;

  dialwav::cli::ClipCounter counted(sound);
  const bool toStandardOutput = std::strcmp(shownName, "-") == 0;
  const int status =
      o.rtp.pcap
          ? dialwav::cli::WritePcap(o.rtp, counted, endTime, keys, o.lead.given ? o.lead.seconds : 0.0,
                                    settings, fileName, shownName)
          : dialwav::cli::WriteSound(counted, endTime, {o.rate, o.encoding, o.container},
                                     {fileName, shownName, toStandardOutput}, o.any);
  if (status == 0 && counted.Count() > 0) {
    const std::uint64_t n = counted.Count();
    Line(stderr, std::to_string(n) + (n == 1 ? " sample clipped" : " samples clipped"));
  }
  return status;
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
  // The synthesizer would be silent (the library does not end the process).
  if (!dialwav::KWM_TouchToneSynth::Fits(o.operands[0])) {
    Line(stderr, "Out of memory in KWM_TouchToneSynth constructor!");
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
  // Holds the text that utf8 points into, so it has to live until Dialwav returns.
  std::vector<std::string> args;
  std::vector<char*> utf8 = dialwav::cli::Utf8Arguments(argc, argv, args);
  std::vector<bool> exact(static_cast<std::size_t>(argc), false);
  std::string spelled;
  for (int i = 0; i < argc; ++i) {
    // The strict conversion fails on an unpaired surrogate, which marks the argument as inexact;
    // the text in spelled is not used.
    exact[static_cast<std::size_t>(i)] = dialwav::cli::Utf8(argv[i], true, spelled);
  }
  return Dialwav(argc, utf8.data(), exact);
}
#else
int main(int argc, char** argv) {
  // The argument bytes are passed on unchanged here, so every one counts as exact.
  return Dialwav(argc, argv, std::vector<bool>(static_cast<std::size_t>(argc), true));
}
#endif
