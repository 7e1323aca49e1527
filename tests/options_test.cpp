// SPDX-License-Identifier: MIT
// The dialwav command's options and its standard output, run as a process:
// every option set is read back from the file's own header and samples.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "dialwav/detect/dtmf_detector.h"
#include "dialwav/detect/wave_decode.h"
#include "dialwav/riff/g711.h"
#include "dialwav/riff/wave_reader.h"
#include "support/run_command.h"
#include "support/sha256.h"
#include "support/temp_dir.h"

namespace dialwav {
namespace {

using testing::kLineEnd;
using testing::Outcome;
using testing::ReadBytes;

std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t U16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::string Id(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                     b.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

// A WAVE file as this test reads it, independently of the library's reader:
// the chunks walked, the samples decoded to 16-bit linear.
struct Wave {
  std::uint16_t tag = 0, channels = 0, bits = 0, fmtSize = 0, cbSize = 0xFFFF;
  std::uint32_t rate = 0, avgBytes = 0, blockAlign = 0, dataSize = 0;
  std::int64_t factFrames = -1;
  std::vector<std::string> chunks;
  std::vector<std::int16_t> samples;
};

// Walks the chunks of bytes, checking the RIFF rules; false with a failure
// recorded when they are broken.
void ParseWave(const std::vector<std::uint8_t>& b, Wave& w) {
  ASSERT_GE(b.size(), 44u);
  ASSERT_EQ(Id(b, 0), "RIFF");
  ASSERT_EQ(U32(b, 4), b.size() - 8) << "the RIFF size is the file's";
  ASSERT_EQ(Id(b, 8), "WAVE");
  std::size_t at = 12;
  std::size_t data = 0;
  while (at + 8 <= b.size()) {
    const std::string id = Id(b, at);
    const std::uint32_t size = U32(b, at + 4);
    w.chunks.push_back(id);
    ASSERT_LE(at + 8 + size, b.size()) << id;
    if (id == "fmt ") {
      w.fmtSize = static_cast<std::uint16_t>(size);
      w.tag = U16(b, at + 8);
      w.channels = U16(b, at + 10);
      w.rate = U32(b, at + 12);
      w.avgBytes = U32(b, at + 16);
      w.blockAlign = U16(b, at + 20);
      w.bits = U16(b, at + 22);
      if (size >= 18) w.cbSize = U16(b, at + 24);
    } else if (id == "fact") {
      w.factFrames = U32(b, at + 8);
    } else if (id == "data") {
      w.dataSize = size;
      data = at + 8;
    }
    at += 8 + size + (size & 1);  // chunks are padded to even sizes
  }
  ASSERT_EQ(at, b.size()) << "no bytes after the last chunk";
  ASSERT_NE(data, 0u);
  for (std::size_t i = 0; i < w.dataSize;) {
    if (w.bits == 16) {
      w.samples.push_back(static_cast<std::int16_t>(U16(b, data + i)));
      i += 2;
      continue;
    }
    const std::uint8_t code = b[data + i++];
    w.samples.push_back(w.tag == 7   ? UlawToLinear(code)
                        : w.tag == 6 ? AlawToLinear(code)
                                     : static_cast<std::int16_t>((code - 128) * 256));
  }
}

std::string Keys(const Wave& w) {
  DtmfDetector detector(w.rate);
  detector.Process(w.samples.data(), w.samples.size());
  detector.Finish();
  return DialString(detector.TakeTones(), static_cast<double>(w.samples.size()) / w.rate);
}

constexpr double kPi = 3.141592653589793;

// The least-squares amplitudes of two sines of known frequency (phases from
// absolute time, as the synthesizer's) over samples [from, to).
void FitTones(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to, double rate,
              double lowHz, double highHz, double& low, double& high) {
  double aa = 0, ab = 0, bb = 0, ya = 0, yb = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double a = std::sin(2 * kPi * lowHz * t);
    const double bv = std::sin(2 * kPi * highHz * t);
    aa += a * a;
    ab += a * bv;
    bb += bv * bv;
    ya += s[i] * a;
    yb += s[i] * bv;
  }
  const double det = aa * bb - ab * ab;
  low = (ya * bb - yb * ab) / det;
  high = (yb * aa - ya * ab) / det;
}

class Options : public ::testing::Test {
 protected:
  Outcome Dialwav(const std::vector<std::string>& args) {
    std::vector<std::string> command{DIALWAV_EXE};
    command.insert(command.end(), args.begin(), args.end());
    return testing::RunCommand(command, dir.File("stdout"), dir.File("stderr"));
  }
  static std::string Banner(const std::string& text) {
    return text.substr(0, text.find(std::string(kLineEnd) + kLineEnd) + 2 * std::string(kLineEnd).size());
  }
  bool Exists(const std::string& name) { return std::filesystem::exists(testing::PathOf(name)); }

  testing::TempDir dir;
  std::string wav = dir.File("out.wav");
};

// The table: option sets x dial strings, each file checked in its header,
// its length and its keys.
TEST_F(Options, EachOptionSetGivesItsFormatLengthAndKeys) {
  struct Set {
    std::vector<std::string> args;
    std::uint16_t tag, bits;
    std::uint32_t rate;
    double tone, gap, pause;  // s
    bool clips = false;       // two tones at 0 dBFS pass full scale
  };
  const Set sets[] = {
      {{"--rate", "8000", "--encoding", "ulaw"}, 7, 8, 8000, 0.12, 0.07, 1.0},
      {{"--encoding=alaw", "--rate=8000", "--tone", "40", "--gap", "40"}, 6, 8, 8000, 0.04, 0.04, 1.0},
      {{"--encoding", "pcm8", "--rate", "11025", "--pause", "500"}, 1, 8, 11025, 0.12, 0.07, 0.5},
      {{"--rate", "16000", "--tone", "50", "--gap", "50", "--level", "-20"}, 1, 16, 16000, 0.05, 0.05, 1.0},
      {{"--rate", "48000", "--twist", "+4", "--level", "-3", "--pause=2600"}, 1, 16, 48000, 0.12, 0.07, 2.6, true},
      {{"--encoding", "ulaw", "--rate", "8000", "--level", "-0", "--twist", "-2.5"}, 7, 8, 8000, 0.12, 0.07, 1.0, true},
      {{"--rate", "192000", "--tone", "100", "--gap", "100", "--encoding", "alaw"}, 6, 8, 192000, 0.1, 0.1, 1.0},
  };
  struct Dial {
    const char* dial;
    const char* keys;
    int tones, pauses;
  };
  const Dial dials[] = {{"5551234", "5551234", 7, 0}, {"0*#9,7", "0*#9,7", 5, 1}, {"CALL", "2255", 4, 0}};
  for (const Set& set : sets) {
    for (const Dial& d : dials) {
      std::vector<std::string> args = set.args;
      args.insert(args.end(), {d.dial, wav});
      const Outcome run = Dialwav(args);
      const std::string what = ::testing::PrintToString(args);
      ASSERT_EQ(run.status, 0) << what << run.err;
      if (set.clips) {
        EXPECT_TRUE(std::regex_match(run.err, std::regex("[1-9][0-9]* samples clipped\r?\n")))
            << what << run.err;
      } else {
        EXPECT_EQ(run.err, "") << what;
      }
      Wave w;
      ParseWave(ReadBytes(wav), w);
      if (::testing::Test::HasFatalFailure()) return;
      EXPECT_EQ(w.tag, set.tag) << what;
      EXPECT_EQ(w.bits, set.bits) << what;
      EXPECT_EQ(w.rate, set.rate) << what;
      EXPECT_EQ(w.channels, 1u) << what;
      EXPECT_EQ(w.blockAlign, set.bits / 8u) << what;
      EXPECT_EQ(w.avgBytes, set.rate * set.bits / 8) << what;
      if (set.tag == 1) {
        EXPECT_EQ(w.fmtSize, 16u) << what;
        EXPECT_EQ(w.chunks, (std::vector<std::string>{"fmt ", "data"})) << what;
      } else {
        EXPECT_EQ(w.fmtSize, 18u) << what;
        EXPECT_EQ(w.cbSize, 0u) << what;
        EXPECT_EQ(w.chunks, (std::vector<std::string>{"fmt ", "fact", "data"})) << what;
        EXPECT_EQ(w.factFrames, static_cast<std::int64_t>(w.samples.size())) << what;
      }
      // One frame per 1 / rate of the schedule, the end included.
      const double seconds = d.tones * (set.tone + set.gap) + d.pauses * set.pause;
      EXPECT_NEAR(static_cast<double>(w.samples.size()), seconds * set.rate + 1, 1.0) << what;
      // The decoder writes one comma per second of silence, rounded.
      std::string keys;
      for (const char* k = d.keys; *k != '\0'; ++k) {
        keys += *k == ',' ? std::string(static_cast<std::size_t>(std::lround(set.gap + set.pause)), ',')
                          : std::string(1, *k);
      }
      EXPECT_EQ(Keys(w), keys) << what;
    }
  }
}

// sox reads the files as what they claim to be (where sox is installed).
TEST_F(Options, SoxReadsEveryEncoding) {
#ifdef _WIN32
  GTEST_SKIP() << "sox is not run from Windows builds";
#else
  if (std::string(DIALWAV_LAUNCHER_TEXT).size() > 0) GTEST_SKIP() << "not under an emulator";
  struct Case {
    const char* encoding;
    const char* soxName;
  };
  for (const Case& c : {Case{"pcm16", "Signed Integer PCM"}, Case{"pcm8", "Unsigned Integer PCM"},
                        Case{"ulaw", "u-law"}, Case{"alaw", "A-law"}}) {
    ASSERT_EQ(Dialwav({"--encoding", c.encoding, "--rate", "8000", "147", wav}).status, 0);
    const Outcome info = testing::RunCommand({"soxi", wav}, dir.File("o"), dir.File("e"));
    if (info.status == -1) GTEST_SKIP() << "soxi is not installed";
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find(c.soxName), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Sample Rate    : 8000"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("= 4561 samples"), std::string::npos) << info.out;  // 3 x 0.19 s + 1
    EXPECT_EQ(info.err, "");
    // sox's samples, widened to 16 bits, are the ones this test decodes.
    const std::string raw = dir.File("sox.raw");
    const Outcome converted = testing::RunCommand(
        {"sox", "-D", wav, "-t", "raw", "-e", "signed", "-b", "16", "-L", raw}, dir.File("o"),
        dir.File("e"));
    ASSERT_EQ(converted.status, 0) << converted.err;
    const auto bytes = ReadBytes(raw);
    Wave w;
    ParseWave(ReadBytes(wav), w);
    ASSERT_EQ(bytes.size(), 2 * w.samples.size()) << c.encoding;
    for (std::size_t i = 0; i < w.samples.size(); ++i) {
      ASSERT_EQ(static_cast<std::int16_t>(U16(bytes, 2 * i)), w.samples[i]) << c.encoding << ' ' << i;
    }
  }
#endif
}

// dialwav-decode hears the keys in every encoding.
TEST_F(Options, DialwavDecodeHearsTheKeys) {
  for (const char* encoding : {"pcm16", "pcm8", "ulaw", "alaw"}) {
    ASSERT_EQ(Dialwav({"--encoding", encoding, "--rate", "8000", "--keys-abcd", "9A#D", wav}).status,
              0);
    const Outcome heard =
        testing::RunCommand({DIALWAV_DECODE_EXE, wav}, dir.File("o"), dir.File("e"));
    EXPECT_EQ(heard.status, 0) << encoding << heard.err;
    EXPECT_EQ(heard.out, std::string("9A#D") + kLineEnd) << encoding;
  }
}

// Options that restate the defaults give today's bytes, to a file and to
// standard output; the banner then goes to standard error.
TEST_F(Options, DefaultsGiveTheFixedBytes) {
  for (const char* dial : {"5551234", "123456789*0#,5A", ""}) {
    ASSERT_EQ(Dialwav({dial, wav}).status, 0);
    const auto expected = ReadBytes(wav);
    const std::string again = dir.File("again.wav");
    const Outcome restated = Dialwav({"--rate", "22050", "--encoding", "pcm16", "--tone", "120",
                                      "--gap", "70", "--pause=1000", "--twist", "0", dial, again});
    ASSERT_EQ(restated.status, 0) << restated.err;
    EXPECT_EQ(ReadBytes(again), expected) << dial;

    const Outcome piped = Dialwav({dial, "-"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(ReadBytes(dir.File("stdout")), expected) << dial;
    EXPECT_EQ(Banner(piped.err), piped.err) << "nothing but the banner on standard error";
    EXPECT_EQ(piped.err.rfind("DIALWAV ", 0), 0u);
    EXPECT_FALSE(Exists(dir.File("-")));
  }
  // A file of another format to standard output has its sizes up front too.
  const Outcome piped = Dialwav({"--encoding", "ulaw", "--rate", "8000", "5,5", "-"});
  ASSERT_EQ(piped.status, 0);
  Wave w;
  ParseWave(ReadBytes(dir.File("stdout")), w);
  EXPECT_EQ(w.tag, 7u);
  EXPECT_EQ(Keys(w), "5,5");
}

// The deeper encodings carry the tones computed at their depth from the same
// values: float is the clipped 16-bit scale divided by 32768, N-bit PCM that
// value times (2^(N-1) - 1) / 32767 rounded, and 16-bit PCM its truncation;
// the header is extensible for 24 and 32 bits, plain float with "fact" for
// float. Standard output gets the same bytes.
TEST_F(Options, DeeperEncodingsCarryTheSameValues) {
  const std::vector<std::string> options = {"--rate", "8000", "--level", "0", "--twist", "3"};
  const auto make = [&](const char* encoding, const std::string& to) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--encoding", encoding, "1A#9", to});
    return Dialwav(args);
  };
  const auto read = [&](const std::string& path) {
    WaveReader reader;
    EXPECT_EQ(reader.Open(path.c_str()), RiffStatus::Ok) << reader.Fault();
    std::vector<double> values(reader.FrameCount() + 1);
    std::size_t got = 0;
    EXPECT_EQ(reader.Read(values.data(), values.size(), got), RiffStatus::Ok);
    values.resize(got);
    return std::make_pair(reader.Format(), values);
  };
  ASSERT_EQ(make("float64", wav).status, 0);
  auto [f64, scale16] = read(wav);
  EXPECT_EQ(f64.formatTag, 3);
  EXPECT_EQ(f64.containerBits, 64);
  ASSERT_GT(scale16.size(), 1000u);
  bool clipped = false;
  for (double& v : scale16) {
    v *= 32768.0;
    clipped |= v == 32767.0;
  }
  EXPECT_TRUE(clipped) << "a twist of 3 dB at 0 dBFS passes full scale";
  struct Case {
    const char* encoding;
    std::uint16_t tag, bits;
  };
  for (const Case& c : {Case{"pcm16", 1, 16}, Case{"pcm24", 0xFFFE, 24}, Case{"pcm32", 0xFFFE, 32},
                        Case{"float32", 3, 32}}) {
    ASSERT_EQ(make(c.encoding, wav).status, 0) << c.encoding;
    const auto [format, values] = read(wav);
    EXPECT_EQ(format.formatTag, c.tag) << c.encoding;
    EXPECT_EQ(format.containerBits, c.bits) << c.encoding;
    ASSERT_EQ(values.size(), scale16.size()) << c.encoding;
    const std::string name = c.encoding;
    const double full = std::ldexp(1.0, c.bits - 1) - 1.0;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const double v = scale16[i];
      double want = 0;
      if (name == "pcm16") {
        want = std::trunc(v) / 32768.0;
      } else if (name == "float32") {
        want = static_cast<float>(v / 32768.0);
      } else {
        want = std::clamp(std::nearbyint(v * full / 32767.0), -full - 1.0, full) / (full + 1.0);
      }
      ASSERT_EQ(values[i], want) << c.encoding << " at " << i;
    }
    ASSERT_EQ(make(c.encoding, "-").status, 0) << c.encoding;
    EXPECT_EQ(ReadBytes(dir.File("stdout")), ReadBytes(wav)) << c.encoding;
  }
  // Raw and .au files have no layout for them.
  const std::string raw = dir.File("out.raw");
  const Outcome refused = Dialwav({"--format", "raw", "--encoding", "pcm24", "5", raw});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("Option --encoding pcm24 is written in WAVE files only (--format wav)"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(std::filesystem::exists(raw));
}

// The bytes of a few option sets, fixed once: the same on every host the
// suite runs on (levels come from plain arithmetic, not from pow).
TEST_F(Options, RecordedBytes) {
  struct Case {
    std::vector<std::string> options;
    const char* sha256;
  };
  const Case cases[] = {
      {{"--rate", "8000", "--encoding", "ulaw"},
       "d59533a339af3e54c469281a986dccfd16a824719ad157c905a863ecf9d62f28"},
      {{"--rate", "8000", "--encoding", "alaw", "--tone", "40", "--gap", "40"},
       "f74a3b9dac1b806b21c90e8492351b372952e6c06eceff6abc1368b1eab2841a"},
      {{"--encoding", "pcm8", "--rate", "11025", "--pause", "300"},
       "244cd06e17266d79c65e81260f55da381cfe56ffe7e0d9b341c20d4d89671853"},
      {{"--rate", "48000", "--level", "-3.5", "--twist", "2.5", "--keys-abcd"},
       "4fd3278e19d191fef56ca19ab616d2d088680ab26c65336d37ab7592dde24c0a"},
      {{"--level", "0", "--twist", "1"},
       "be48d958f6d84443c91668c63f037530bae2504532d097f388d16c569f4ffadc"},
      {{"--rate", "16000", "--encoding", "ulaw", "--level", "-20"},
       "5f20a4e8a22479be4d42d80a1ad1550ddac764f4b74457d0834f52f9f1584353"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"1-800-FLOWERS,*#ABCD", wav});
    ASSERT_EQ(Dialwav(args).status, 0);
    EXPECT_EQ(testing::Sha256Hex(ReadBytes(wav)), c.sha256) << ::testing::PrintToString(c.options);
  }
}

// A dial string starting with one '-' stays a dial string; "--" ends the
// options, so that even "--5" can be dialled.
TEST_F(Options, DashesInDialStrings) {
  ASSERT_EQ(Dialwav({"5", wav}).status, 0);
  const auto five = ReadBytes(wav);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-5", wav}, {"--", "--5", wav}, {"--", "-5", wav},
        {"--rate", "22050", "--", "--5", wav}}) {
    std::filesystem::remove(testing::PathOf(wav));
    const Outcome run = Dialwav(args);
    EXPECT_EQ(run.status, 0) << ::testing::PrintToString(args) << run.err;
    EXPECT_EQ(ReadBytes(wav), five) << ::testing::PrintToString(args);
  }
}

TEST_F(Options, RefusalsNameTheOptionAndItsRange) {
  struct Case {
    std::vector<std::string> options;
    const char* message;
  };
  const Case cases[] = {
      {{"--frobnicate"}, "Unknown option --frobnicate (see dialwav --help)"},
      {{"--rate=9000x"}, "Option --rate takes a whole number of Hz from 8000 to 192000, not \"9000x\""},
      {{"--rate", "7999"}, "Option --rate takes a whole number of Hz from 8000 to 192000, not \"7999\""},
      {{"--rate", "192001"}, "Option --rate takes a whole number of Hz from 8000 to 192000, not \"192001\""},
      {{"--rate", "8000.5"}, "Option --rate takes a whole number of Hz from 8000 to 192000, not \"8000.5\""},
      {{"--encoding", "mp3"}, "Option --encoding takes pcm16, pcm8, pcm24, pcm32, float32, float64, ulaw or alaw, "
                                "not \"mp3\""},
      {{"--tone", "0"}, "Option --tone takes a length in ms above 0 and up to 10000, not \"0\""},
      {{"--gap", "10000.5"}, "Option --gap takes a length in ms above 0 and up to 10000, not \"10000.5\""},
      {{"--pause", "nan"}, "Option --pause takes a length in ms above 0 and up to 10000, not \"nan\""},
      {{"--pause", "1e3"}, "Option --pause takes a length in ms above 0 and up to 10000, not \"1e3\""},
      {{"--level", "0.1"}, "Option --level takes a level in dBFS from -60 to 0, not \"0.1\""},
      {{"--level", "-61"}, "Option --level takes a level in dBFS from -60 to 0, not \"-61\""},
      {{"--twist", "10.01"}, "Option --twist takes a difference in dB from -10 to 10, not \"10.01\""},
      {{"--twist", ""}, "Option --twist takes a difference in dB from -10 to 10, not \"\""},
      {{"--keys-abcd=yes"}, "Option --keys-abcd takes no value"},
      {{"--help=all"}, "Option --help takes no value"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"5", wav});
    const Outcome run = Dialwav(args);
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_EQ(run.err, std::string(c.message) + kLineEnd);
    EXPECT_EQ(run.out.rfind("DIALWAV ", 0), 0u) << "the banner comes first";
    EXPECT_FALSE(Exists(wav)) << c.message;
  }
  // A missing value, at the end of the line.
  const Outcome missing = Dialwav({"5", wav, "--rate"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, std::string("Option --rate needs a value: a whole number of Hz from 8000 to "
                                     "192000") + kLineEnd);
  EXPECT_FALSE(Exists(wav));
  // With options, a wrong number of operands gets the usual message.
  const Outcome usage = Dialwav({"--rate", "8000", "5"});
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.err, std::string("Use:  DIALWAV phonenumber wavefile") + kLineEnd);
}

TEST_F(Options, HelpAndVersion) {
  const Outcome help = Dialwav({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* option : {"--rate", "--encoding", "--tone", "--gap", "--pause", "--level",
                             "--twist", "--keys-abcd", "--help", "--version", "pcm16", "pcm8",
                             "ulaw", "alaw", "\"-\""}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  // Help comes before the rest of the line is looked at.
  EXPECT_EQ(Dialwav({"--help", "5", wav, "extra"}).status, 0);
  EXPECT_FALSE(Exists(wav));

  const Outcome version = Dialwav({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("dialwav ", 0), 0u);
  EXPECT_EQ(version.out.find('\n'), version.out.size() - 1) << "one line";
  // A refusal before --help wins, as it comes first.
  EXPECT_EQ(Dialwav({"--rate", "1", "--help"}).status, 1);
}

// The level of each tone, the twist between them and the fourth column,
// measured by fitting the two sines to the samples of the first tone.
TEST_F(Options, LevelTwistAndFourthColumn) {
  struct Case {
    std::vector<std::string> args;
    double lowHz, highHz;
    double lowPeak, highPeak;
  };
  const double fs = 32767.0;
  const Case cases[] = {
      {{"5"}, 770, 1336, 15000, 15000},
      {{"--level", "-10", "1"}, 697, 1209, fs * std::pow(10, -0.5), fs * std::pow(10, -0.5)},
      {{"--level", "-20", "--twist", "3", "9"}, 852, 1477, fs * 0.1, fs * 0.1 * std::pow(10, 0.15)},
      {{"--twist=-6", "#"}, 941, 1477, 15000, 15000 * std::pow(10, -0.3)},
      {{"--keys-abcd", "--level", "-6", "D"}, 941, 1633, fs * std::pow(10, -0.3), fs * std::pow(10, -0.3)},
      {{"--keys-abcd", "B"}, 770, 1633, 15000, 15000},
      {{"--keys-abcd", "b"}, 697, 1336, 15000, 15000},  // lower case: the letter's key, 2
      {{"--rate", "8000", "A"}, 697, 1336, 15000, 15000},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(wav);
    ASSERT_EQ(Dialwav(args).status, 0);
    Wave w;
    ParseWave(ReadBytes(wav), w);
    double low = 0, high = 0;
    // The tone without its first and last frames.
    FitTones(w.samples, 1, static_cast<std::size_t>(0.12 * w.rate) - 1, w.rate, c.lowHz, c.highHz,
             low, high);
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_NEAR(low, c.lowPeak, 1.0) << what;
    EXPECT_NEAR(high, c.highPeak, 1.0) << what;
  }
}

// Near 0 dBFS the sum of the two tones passes full scale: held there, never
// wrapped around.
TEST_F(Options, LoudTonesClipToSixteenBits) {
  ASSERT_EQ(Dialwav({"--level", "0", "--twist", "0.5", "0", wav}).status, 0);
  Wave w;
  ParseWave(ReadBytes(wav), w);
  EXPECT_EQ(*std::max_element(w.samples.begin(), w.samples.end()), 32767);
  EXPECT_EQ(*std::min_element(w.samples.begin(), w.samples.end()), -32768);
  // At 22050 Hz the tones move less than 25000 from one frame to the next;
  // a wrapped value would jump by almost 65536.
  for (std::size_t i = 1; i < w.samples.size(); ++i) {
    ASSERT_LT(std::abs(w.samples[i] - w.samples[i - 1]), 25000) << i;
  }
}

// Longer than a WAVE file holds: refused before any file is made.
TEST_F(Options, TooLongForAWaveFile) {
  const Outcome run = Dialwav({"--rate", "192000", "--pause", "10000", std::string(1200, ','), wav});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error writing to file " + wav + kLineEnd +
                         "The sound is longer than a WAVE file can hold (4 GiB)." + kLineEnd);
  EXPECT_FALSE(Exists(wav));
}

#ifndef _WIN32
// A reader that goes away: the command ends with status 1 and its message,
// not by a signal.
TEST_F(Options, ClosedPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  std::vector<std::string> command{DIALWAV_LAUNCHER};
  command.insert(command.end(), {DIALWAV_EXE, "--pause", "5000", "5,,,,,,,,", "-"});
  const std::string err = dir.File("err");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fds[1], 1);
    ::dup2(errFd, 2);
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (std::string& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const auto bytes = ReadBytes(err);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("Error writing to file -\n"), std::string::npos) << text;
}
#endif

}  // namespace
}  // namespace dialwav
