// SPDX-License-Identifier: MIT
// dialwav-decode run as a process: round trips through the dialwav command,
// the formats it reads, its options and its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "dialwav/render/render.h"
#include "dialwav/synth/touch_tone.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/wave_bytes.h"

namespace dialwav {
namespace {

using testing::ProcessOutcome;

class DecodeCommand : public ::testing::Test {
 protected:
  ProcessOutcome Decode(const std::vector<std::string>& args, const testing::Input& input = {}) {
    return testing::RunProcess(DIALWAV_DECODE_EXE, args, dir.path().string(), input);
  }
  ProcessOutcome Dialwav(const std::string& dial, const std::string& file) {
    return testing::RunProcess(DIALWAV_EXE, {dial, file}, dir.path().string());
  }

  testing::TempDir dir;
  std::string wav = dir.File("in.wav");
};

// For every dial string S, decoding the file of `dialwav S` gives S reduced
// to its keys: letters as their digits, commas kept, the rest dropped.
TEST_F(DecodeCommand, RoundTripsThroughTheDialwavCommand) {
  struct Case {
    const char* dial;
    const char* keys;
  };
  const Case cases[] = {
      {"5", "5"},
      {"0123456789*#", "0123456789*#"},
      {"1,2", "1,2"},
      {",1", ",1"},
      {"1,", "1,"},
      {",,,", ",,,"},
      {"9,,,,,9", "9,,,,,9"},
      {"1-800-FLOWERS", "18003569377"},
      {"(555) 123-4567", "5551234567"},
      {"abcdefghijklmnoprstuvwxy", "222333444555666777888999"},
      {"qz-() +./", ""},
      {"", ""},
      {"55,,55", "55,,55"},
      {"#,*,#", "#,*,#"},
#ifdef _WIN32
      // Arguments are UTF-16 there: bytes that are no UTF-8 cannot be passed.
      {"\u00e91\u00802", "12"},
#else
      {"\xe9"
       "1\x80"
       "2",
       "12"},
#endif
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Dialwav(c.dial, wav).status, 0) << c.dial;
    const ProcessOutcome run = Decode({wav});
    EXPECT_EQ(run.status, 0) << c.dial;
    EXPECT_EQ(run.out, std::string(c.keys) + "\n") << c.dial;
    EXPECT_EQ(run.err, "") << c.dial;
  }
}

// The dialwav command puts the first key at the file's first sample: the
// shortest tone that counts is heard there too, whatever the rate and
// encoding.
TEST_F(DecodeCommand, ShortestToneAtTheFirstSample) {
  for (const char* rate : {"8000", "16000", "44100", "48000"}) {
    for (const char* encoding : {"pcm16", "ulaw", "pcm8"}) {
      ASSERT_EQ(testing::RunProcess(DIALWAV_EXE,
                                    {"--rate", rate, "--encoding", encoding, "--tone", "30", "--gap",
                                     "100", "1", wav},
                                    dir.path().string())
                    .status,
                0)
          << rate << " " << encoding;
      const ProcessOutcome run = Decode({wav});
      EXPECT_EQ(run.status, 0) << rate << " " << encoding;
      EXPECT_EQ(run.out, "1\n") << rate << " " << encoding;
    }
  }
}

// The touch tones of a dial string in one channel or both, scaled for the
// sample width: 8-bit samples are unsigned bytes around 128.
class Placed : public Synthesizer {
 public:
  Placed(const char* dial, int bits, int channel)
      : tones(dial, 0.08, 0.06, 1.0, 30000.0, 0.0), bits(bits), channel(channel) {}
  void Sample(double t, double* out) override {
    double v[MaxChannels];
    tones.Sample(t, v);
    const double value = bits == 8 ? 128.0 + v[0] / 256.0 : v[0];
    const double quiet = bits == 8 ? 128.0 : 0.0;
    out[0] = channel != 1 ? value : quiet;
    out[1] = channel != 0 ? value : quiet;
  }
  int NumChannels() override { return 2; }
  double Duration() const { return tones.TotalDuration(); }

 private:
  KWM_TouchToneSynth tones;
  int bits, channel;  // channel 0 left, 1 right, 2 both
};

TEST_F(DecodeCommand, EveryRateWidthAndChannel) {
  const std::uint32_t rates[] = {8000, 11025, 16000, 22050, 44100, 48000, 96000};
  const char* dial = "147*,2580#";
  for (std::uint32_t rate : rates) {
    for (int bits : {8, 16}) {
      for (int channels : {1, 2}) {
        for (int channel = 0; channel < (channels == 2 ? 3 : 1); ++channel) {
          Placed synth(dial, bits, channel);
          ASSERT_EQ(RenderToWaveFile(synth, wav.c_str(), 0.0, synth.Duration(),
                                     static_cast<std::int16_t>(bits),
                                     static_cast<std::int16_t>(channels), rate),
                    RiffStatus::Ok);
          const ProcessOutcome run = Decode({wav});
          EXPECT_EQ(run.status, 0);
          EXPECT_EQ(run.out, "147*,2580#\n") << rate << " Hz, " << bits << " bits, " << channels
                                             << " channels, channel " << channel;
        }
      }
    }
  }
}

TEST_F(DecodeCommand, ReadsFilesWithChunksBeforeTheSamples) {
  ASSERT_EQ(Dialwav("1,2", wav).status, 0);
  std::vector<std::uint8_t> bytes = testing::ReadBytes(wav);
  // A LIST chunk of 5 bytes and its pad byte between "fmt " and "data".
  const std::vector<std::uint8_t> list = {'L', 'I', 'S', 'T', 5,   0,   0,
                                          0,   'n', 'o', 't', 'e', 's', 0};
  bytes.insert(bytes.begin() + 36, list.begin(), list.end());
  testing::WriteBytes(wav, bytes);
  const ProcessOutcome run = Decode({wav});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "1,2\n");
}

// File names are UTF-8 on every system (UTF-16 arguments on Windows).
TEST_F(DecodeCommand, NonAsciiFileNames) {
  for (const char* name : {"Gr\u00fc\u00dfe.wav", "\u96fb\u8a71.wav", "\U0001f4de.wav"}) {
    const std::string file = dir.File(name);
    ASSERT_EQ(Dialwav("5,9", file).status, 0) << name;
    const ProcessOutcome run = Decode({file});
    EXPECT_EQ(run.status, 0) << name << ": " << run.err;
    EXPECT_EQ(run.out, "5,9\n") << name;
    const ProcessOutcome missing = Decode({dir.File(std::string("no ") + name)});
    EXPECT_EQ(missing.status, 1) << name;
    EXPECT_EQ(missing.err.rfind("Cannot read " + dir.File(std::string("no ") + name) + ": ", 0), 0u)
        << missing.err;
  }
}

TEST_F(DecodeCommand, EventsGiveTimesAndLevels) {
  ASSERT_EQ(Dialwav("1,2", wav).status, 0);
  const ProcessOutcome run = Decode({"--events", wav});
  ASSERT_EQ(run.status, 0);
  // Key 1 from 0 to 0.12 s, key 2 from 1.19 to 1.31 s, at -3.8 dB.
  const std::regex line(R"(([0-9*#A-D]) (\d+\.\d{3}) (\d+\.\d{3}) (-?\d+\.\d)\n)");
  std::vector<std::smatch> lines;
  for (std::sregex_iterator it(run.out.begin(), run.out.end(), line), end; it != end; ++it) {
    lines.push_back(*it);
  }
  ASSERT_EQ(lines.size(), 2u) << run.out;
  const char keys[] = "12";
  const double starts[] = {0.0, 1.19}, ends[] = {0.12, 1.31};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(lines[i][1].str(), std::string(1, keys[i]));
    EXPECT_NEAR(std::stod(lines[i][2].str()), starts[i], 0.008);
    EXPECT_NEAR(std::stod(lines[i][3].str()), ends[i], 0.008);
    EXPECT_NEAR(std::stod(lines[i][4].str()), -3.8, 0.3);
  }
}

TEST_F(DecodeCommand, HelpAndVersion) {
  const ProcessOutcome help = Decode({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Use:  dialwav-decode [OPTION]... wavefile|-\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("--events"), std::string::npos);
  const ProcessOutcome version = Decode({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(std::regex_match(version.out, std::regex(R"(dialwav-decode \d+\.\d+\.\d+\n)")))
      << version.out;
}

// A WAVE header with the given fields and a few sample bytes.
std::vector<std::uint8_t> Header(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                                 std::uint16_t bits) {
  std::vector<std::uint8_t> b;
  auto add = [&b](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto text = [&b](const char* t) { b.insert(b.end(), t, t + 4); };
  const std::uint32_t align = channels * bits / 8u;
  text("RIFF");
  add(36 + 8, 4);
  text("WAVE");
  text("fmt ");
  add(16, 4);
  add(tag, 2);
  add(channels, 2);
  add(rate, 4);
  add(rate * align, 4);
  add(align, 2);
  add(bits, 2);
  text("data");
  add(8, 4);
  add(0, 4);
  add(0, 4);
  return b;
}

TEST_F(DecodeCommand, FailuresGiveOneLineAndStatusOne) {
  struct Case {
    std::vector<std::uint8_t> file;  // empty: no file at all
    const char* message;
  };
  const std::string name = wav;
  const Case cases[] = {
      {Header(2, 1, 8000, 4),
       "Cannot read NAME: format tag 0x0002 (Microsoft ADPCM); only PCM, IEEE float, mu-law and "
       "A-law are read"},
      {Header(1, 2, 48000, 40), "Cannot read NAME: 40-bit PCM; 8, 16, 24 and 32 bits are read"},
      {Header(1, 9, 48000, 16), "Cannot read NAME: 9 channels; 1 to 8 are read"},
      {Header(0xFFFE, 2, 48000, 16),
       "Cannot read NAME: extensible format chunk of 16 bytes, too short"},
      {{'R', 'I', 'F', 'F'}, "Cannot read NAME: the input ends inside the RIFF header, after 4 bytes"},
      {Header(1, 1, 4000, 16),
       "Cannot decode NAME: sample rate of 4000 Hz; 8000 to 768000 Hz are decoded"},
      {Header(1, 1, 4000000000u, 8),
       "Cannot decode NAME: sample rate of 4000000000 Hz; 8000 to 768000 Hz are decoded"},
      {{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'},
       "Cannot read NAME: not a RIFF file (it starts with \"hell\")"},
  };
  for (const Case& c : cases) {
    std::remove(name.c_str());
    if (!c.file.empty()) testing::WriteBytes(name, c.file);
    const ProcessOutcome run = Decode({name});
    std::string expected = c.message;
    expected.replace(expected.find("NAME"), 4, name);
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_EQ(run.err, expected + "\n");
    EXPECT_EQ(run.out, "");
  }
  // A file that is not there: the system's words, whatever they are here.
  std::remove(name.c_str());
  const ProcessOutcome missing = Decode({name});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("Cannot read " + name + ": cannot be opened: ", 0), 0u) << missing.err;
  // Standard input that holds nothing.
  testing::WriteBytes(name, {});
  const ProcessOutcome empty = Decode({"-"}, {name});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "Cannot read standard input: the input is empty\n");
}

// The touch tones of a dial string as values (1.0 full scale) in one
// channel of several, or in all of them.
std::vector<double> Frames(const char* dial, std::uint32_t rate, int channels, int keyChannel) {
  KWM_TouchToneSynth tones(dial, 0.08, 0.06, 1.0, 30000.0, 0.0);
  std::vector<double> frames;
  const double dt = 1.0 / rate;
  for (double t = 0.0; t <= tones.TotalDuration(); t += dt) {
    double v[MaxChannels];
    tones.Sample(t, v);
    for (int c = 0; c < channels; ++c) {
      frames.push_back(keyChannel < 0 || c == keyChannel ? v[0] / 32768.0 : 0.0);
    }
  }
  return frames;
}

// Every encoding, in the header shapes other programs write, in any
// channel of up to 8: the same keys, a key in several channels at once once.
TEST_F(DecodeCommand, EveryEncodingAndChannelCount) {
  struct Encoding {
    const char* what;
    SampleEncoding encoding;
    int bits;
    bool extensible;
    const char* container;
  };
  const Encoding encodings[] = {
      {"8-bit", SampleEncoding::Pcm, 8, false, "RIFF"},
      {"24-bit", SampleEncoding::Pcm, 24, true, "RIFF"},
      {"32-bit", SampleEncoding::Pcm, 32, true, "RIFF"},
      {"float", SampleEncoding::Float, 32, false, "RIFF"},
      {"double", SampleEncoding::Float, 64, true, "RIFF"},
      {"mu-law", SampleEncoding::Ulaw, 8, false, "RIFF"},
      {"A-law", SampleEncoding::Alaw, 8, false, "RIFF"},
      {"16-bit RF64", SampleEncoding::Pcm, 16, false, "RF64"},
  };
  struct Layout {
    std::uint32_t rate;
    int channels, keyChannel;  // -1: the keys in every channel
  };
  const Layout layouts[] = {{8000, 1, 0}, {48000, 6, 4}, {16000, 3, -1}, {8000, 8, 7}};
  const std::uint16_t tags[] = {1, 3, 7, 6};
  for (const Encoding& e : encodings) {
    for (const Layout& l : layouts) {
      testing::WaveLayout layout;
      const std::uint16_t tag = tags[static_cast<int>(e.encoding)];
      layout.tag = e.extensible ? 0xFFFE : tag;
      layout.subTag = tag;
      layout.bits = static_cast<std::uint16_t>(e.bits);
      layout.channels = static_cast<std::uint16_t>(l.channels);
      layout.rate = l.rate;
      layout.container = e.container;
      layout.cbSize = !e.extensible && e.encoding != SampleEncoding::Pcm;
      testing::WriteBytes(wav, testing::WaveFile(layout, testing::EncodeSamples(
                                                           e.encoding, e.bits,
                                                           Frames("147*,2580#", l.rate,
                                                                  l.channels, l.keyChannel))));
      const ProcessOutcome run = Decode({wav});
      EXPECT_EQ(run.status, 0) << e.what << ": " << run.err;
      EXPECT_EQ(run.out, "147*,2580#\n")
          << e.what << ", " << l.channels << " channels at " << l.rate << " Hz";
    }
  }
}

// A file that a failed write left behind (data size 0, the samples behind
// it) and one that a streaming writer made (sizes all ones) decode whole.
TEST_F(DecodeCommand, UnfinishedAndStreamedFiles) {
  ASSERT_EQ(Dialwav("12,3", wav).status, 0);
  std::vector<std::uint8_t> bytes = testing::ReadBytes(wav);
  for (const std::uint32_t size : {0u, 0xFFFFFFFFu}) {
    for (int i = 0; i < 4; ++i) bytes[40 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    if (size != 0) std::fill(bytes.begin() + 4, bytes.begin() + 8, 0xFF);
    testing::WriteBytes(wav, bytes);
    const ProcessOutcome run = Decode({wav});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "12,3\n") << "data size " << size;
  }
}

// "-" reads standard input, from a file or a pipe; so does a name for a
// pipe, as process substitution gives one.
TEST_F(DecodeCommand, ReadsStandardInputAndPipes) {
  ASSERT_EQ(Dialwav("9,#", wav).status, 0);
  std::vector<std::uint8_t> bytes = testing::ReadBytes(wav);
  // As a streaming writer leaves it, with a LIST chunk before the samples.
  std::fill(bytes.begin() + 4, bytes.begin() + 8, 0xFF);
  std::fill(bytes.begin() + 40, bytes.begin() + 44, 0xFF);
  const std::vector<std::uint8_t> list = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
  bytes.insert(bytes.begin() + 36, list.begin(), list.end());
  const std::string streamed = dir.File("streamed.wav");
  testing::WriteBytes(streamed, bytes);
  for (const std::string& file : {wav, streamed}) {
    for (const bool pipe : {false, true}) {
      const ProcessOutcome run = Decode({"-"}, {file, pipe});
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, "9,#\n") << file << (pipe ? " through a pipe" : " as standard input");
      const ProcessOutcome events = Decode({"--events", "--", "-"}, {file, pipe});
      EXPECT_EQ(events.status, 0) << events.err;
      EXPECT_EQ(events.out.substr(0, 2), "9 ") << events.out;
    }
  }
#ifndef _WIN32
  const ProcessOutcome named = Decode({"/dev/stdin"}, {streamed, true});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.out, "9,#\n");
#endif
}

TEST_F(DecodeCommand, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"a.wav", "b.wav"}, {"--events"}, {"--frobnicate", "a.wav"}};
  for (const auto& args : cases) {
    const ProcessOutcome run = Decode(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Use:  dialwav-decode [OPTION]... wavefile|-\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// The detector's settings as options: each value out of range or not a
// number is refused with its range, before any key is printed.
TEST_F(DecodeCommand, RefusesSettingsOutOfRange) {
  ASSERT_EQ(Dialwav("5", wav).status, 0);
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--min-tone", "9.9"}, "Option --min-tone takes a length in ms from 10 to 1000, not \"9.9\""},
      {{"--min-tone=1001"}, "Option --min-tone takes a length in ms from 10 to 1000, not \"1001\""},
      {{"--min-pause", "4"}, "Option --min-pause takes a length in ms from 5 to 1000, not \"4\""},
      {{"--tolerance=0.4"}, "Option --tolerance takes a percentage from 0.5 to 5, not \"0.4\""},
      {{"--tolerance", "2%"}, "Option --tolerance takes a percentage from 0.5 to 5, not \"2%\""},
      {{"--forward-twist", "-1"},
       "Option --forward-twist takes a difference in dB from 0 to 20, not \"-1\""},
      {{"--reverse-twist=20.5"},
       "Option --reverse-twist takes a difference in dB from 0 to 20, not \"20.5\""},
      {{"--min-level", "1"}, "Option --min-level takes a level in dBFS from -90 to 0, not \"1\""},
      {{"--min-level=-90.1"},
       "Option --min-level takes a level in dBFS from -90 to 0, not \"-90.1\""},
      {{"--min-level=nan"}, "Option --min-level takes a level in dBFS from -90 to 0, not \"nan\""},
      {{"--min-tone="}, "Option --min-tone takes a length in ms from 10 to 1000, not \"\""},
      {{"--events=yes"}, "Option --events takes no value"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(wav);
    const ProcessOutcome run = Decode(args);
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_EQ(run.err, std::string(c.message) + "\n");
    EXPECT_EQ(run.out, "");
  }
  // The last option wants a value that is not there.
  const ProcessOutcome missing = Decode({wav, "--min-tone"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Option --min-tone needs a value\n");
}

// A setting moves its limit: 40 ms tones are keys by default and with a
// minimum tone of 40 ms, not with one of 60 ms; given as "--name value" or
// "--name=value", before or after the file; the limits at their ends of
// the ranges are taken.
TEST_F(DecodeCommand, SettingsMoveTheirLimits) {
  ASSERT_EQ(testing::RunProcess(DIALWAV_EXE, {"--tone", "40", "--gap", "100", "123", wav},
                                dir.path().string())
                .status,
            0);
  EXPECT_EQ(Decode({wav}).out, "123\n");
  EXPECT_EQ(Decode({"--min-tone", "40", wav}).out, "123\n");
  EXPECT_EQ(Decode({"--min-tone=60", wav}).out, "\n");
  EXPECT_EQ(Decode({wav, "--min-tone", "60"}).out, "\n");
  EXPECT_EQ(Decode({"--min-level", "-20", wav}).out, "123\n");
  EXPECT_EQ(Decode({"--min-level=-1", wav}).out, "\n");
  const ProcessOutcome ends = Decode({"--min-tone=10", "--min-pause=5", "--tolerance=5",
                                      "--forward-twist=20", "--reverse-twist=20", "--min-level=-90",
                                      "--events", wav});
  EXPECT_EQ(ends.status, 0) << ends.err;
  EXPECT_EQ(std::count(ends.out.begin(), ends.out.end(), '\n'), 3) << ends.out;
}

}  // namespace
}  // namespace dialwav
