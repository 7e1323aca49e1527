// SPDX-License-Identifier: MIT
// dialwav: writes the touch tones of a dial string to a WAVE file.
#include <cctype>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "banner_config.h"
#include "command_line.h"
#include "dialwav/render/dial.h"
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

using dialwav::cli::Line;

constexpr const char* kHelp =
    "Usage: dialwav [OPTION]... phonenumber wavefile\n"
    "Writes the touch tones (DTMF) of a dial string to a WAVE file; \"-\" as the\n"
    "wavefile writes it to standard output (the banner then goes to standard error).\n"
    "Digits, * and # are keys, letters dial the key that carries them (Q and Z\n"
    "none), a comma pauses; everything else is skipped.\n"
    "\n"
    "  --rate HZ       sample rate, 8000 to 192000 (default 22050)\n"
    "  --encoding E    pcm16 (16-bit), pcm8 (unsigned 8-bit), pcm24, pcm32, float32,\n"
    "                  float64, ulaw or alaw (ITU-T G.711) (default pcm16)\n"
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
    "  --help          print this help and exit\n"
    "  --version       print the version and exit\n"
    "  --              end of the options: what follows is phonenumber and wavefile\n"
    "\n"
    "Options may come anywhere before \"--\", as \"--name value\" or \"--name=value\".\n"
    "A phonenumber that starts with a single \"-\" (e.g. -5) is a dial string.\n"
    "Sums of tones beyond the 16-bit range are clipped. Without options the output\n"
    "is the fixed 22050 Hz 16-bit file.\n";

struct Options {
  bool any = false;  // an option was given: the output path of the options
  std::uint32_t rate = kSampleRate;
  dialwav::WaveEncoding encoding = dialwav::WaveEncoding::Pcm16;
  double toneMs = 120.0, gapMs = 70.0, pauseMs = 1000.0;
  bool levelGiven = false;
  double levelDb = 0.0;
  double twistDb = 0.0;
  bool keysAbcd = false;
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

// The names of dialwav::kWaveEncodingNames, for the messages.
constexpr const char* kEncodings = "pcm16, pcm8, pcm24, pcm32, float32, float64, ulaw or alaw";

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
    if (range == nullptr && name != "encoding") {
      refuse(Join({"Unknown option ", arg.substr(0, equals), " (see dialwav --help)"}));
      continue;
    }
    const char* allowed = range != nullptr ? range->allowed : kEncodings;
    std::string value;
    if (inlineValue) {
      value = std::string(arg.substr(equals + 1));
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      refuse(Join({"Option ", shown, " needs a value: ", allowed}));
      continue;
    }
    if (range == nullptr) {
      if (!dialwav::EncodingNamed(value, o.encoding)) {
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
  dialwav::DialSettings settings;
  settings.rate = o.rate;
  settings.encoding = o.encoding;
  settings.toneMs = o.toneMs;
  settings.gapMs = o.gapMs;
  settings.pauseMs = o.pauseMs;
  settings.levelGiven = o.levelGiven;
  settings.levelDbfs = o.levelDb;
  settings.twistDb = o.twistDb;
  settings.keysAbcd = o.keysAbcd;
  const bool toStandardOutput = std::strcmp(shownName, "-") == 0;
  if (!dialwav::DialFitsWaveFile(dialString, settings)) {
    Line(stderr, "Error writing to file ", shownName);
    Line(stderr, "The sound is longer than a WAVE file can hold (4 GiB).");
    return 1;
  }
  dialwav::Status status = dialwav::Status::FileError("");
  if (toStandardOutput) {
#ifdef _WIN32
    (void)_setmode(_fileno(stdout), _O_BINARY);
#endif
    std::fflush(stdout);
    std::unique_ptr<dialwav::File> out = dialwav::OpenStandardOutput();
    if (out) status = dialwav::RenderDial(dialString, settings, std::move(out));
  } else if (fileName != nullptr) {
    status = dialwav::RenderDial(dialString, settings, fileName);
  }
  if (!status.ok()) {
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
