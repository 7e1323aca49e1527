// SPDX-License-Identifier: MIT
// dialwav-decode for test rigs, run as a process: JSON Lines, the expected
// dial string and its exit status, the keys without pauses, one channel,
// headerless and .au input, and keys that leave a pipe soon after their end.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "dialwav/render/render.h"
#include "dialwav/riff/g711.h"
#include "dialwav/synth/touch_tone.h"
#include "support/rig.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace dialwav {
namespace {

using testing::ProcessOutcome;
using testing::ReadBytes;

// Two dial strings at once, one in each channel (an empty one is silence).
class TwoDials : public Synthesizer {
 public:
  TwoDials(const char* left, const char* right, double rightTone = 0.1)
      : left_(left, 0.1, 0.1, 1.0, 20000.0, 0.0),
        right_(right, rightTone, 0.1, 1.0, 20000.0, 0.0) {}
  void Sample(double t, double* out) override {
    double l[MaxChannels], r[MaxChannels];
    left_.Sample(t, l);
    right_.Sample(t, r);
    out[0] = l[0];
    out[1] = r[0];
  }
  int NumChannels() override { return 2; }
  double Duration() const { return std::max(left_.TotalDuration(), right_.TotalDuration()); }

 private:
  KWM_TouchToneSynth left_, right_;
};

class RigDecode : public ::testing::Test {
 protected:
  ProcessOutcome Decode(const std::vector<std::string>& args, const testing::Input& input = {}) {
    return testing::RunProcess(DIALWAV_DECODE_EXE, args, dir.path().string(), input);
  }
  void Dialwav(const std::vector<std::string>& args) {
    const ProcessOutcome run = testing::RunProcess(DIALWAV_EXE, args, dir.path().string());
    ASSERT_EQ(run.status, 0) << run.err;
  }
  void Stereo(const char* left, const char* right, const std::string& file) {
    TwoDials synth(left, right);
    ASSERT_EQ(RenderToWaveFile(synth, file.c_str(), 0.0, synth.Duration(), 16, 2, 8000),
              RiffStatus::Ok);
  }

  testing::TempDir dir;
  std::string wav = dir.File("in.wav");
};

// One JSON object per key and line, with the numbers of --events; channel
// is the lowest in which the key was heard.
TEST_F(RigDecode, JsonLines) {
  Stereo("1,2", ",2", wav);
  const ProcessOutcome json = Decode({"--json", wav});
  const ProcessOutcome events = Decode({"--events", wav});
  ASSERT_EQ(json.status, 0) << json.err;
  const std::regex object(
      R"re(\{"key":"([0-9*#A-D])","start":(\d+\.\d{3}),"end":(\d+\.\d{3}),"level_db":(-?\d+\.\d),"channel":(\d)\}\n)re");
  const std::regex event(R"(([0-9*#A-D]) (\d+\.\d{3}) (\d+\.\d{3}) (-?\d+\.\d)\n)");
  std::vector<std::smatch> objects, lines;
  for (std::sregex_iterator it(json.out.begin(), json.out.end(), object), end; it != end; ++it) {
    objects.push_back(*it);
  }
  for (std::sregex_iterator it(events.out.begin(), events.out.end(), event), end; it != end; ++it) {
    lines.push_back(*it);
  }
  ASSERT_EQ(objects.size(), 3u) << json.out;
  ASSERT_EQ(lines.size(), 3u) << events.out;
  std::size_t length = 0;
  const char* channels[] = {"0", "1", "0"};  // 1 left; 2 right; 2 in both
  for (std::size_t i = 0; i < 3; ++i) {
    length += objects[i].length();
    for (int f = 1; f <= 4; ++f) EXPECT_EQ(objects[i][f].str(), lines[i][f].str()) << i;
    EXPECT_EQ(objects[i][5].str(), channels[i]) << i;
  }
  EXPECT_EQ(length, json.out.size()) << "nothing else on standard output";
  EXPECT_EQ(json.err, "");
}

// Of --json, --events and --no-pauses the last one given counts.
TEST_F(RigDecode, TheLastOutputOptionCounts) {
  Dialwav({"1,,2#", wav});
  EXPECT_EQ(Decode({wav}).out, "1,,2#\n");
  EXPECT_EQ(Decode({"--no-pauses", wav}).out, "12#\n");
  EXPECT_EQ(Decode({"--json", "--events", "--no-pauses", wav}).out, "12#\n");
  EXPECT_EQ(Decode({"--no-pauses", "--json", "--events", wav}).out.substr(0, 2), "1 ");
  EXPECT_EQ(Decode({"--events", "--no-pauses", "--json", wav}).out.substr(0, 9), "{\"key\":\"1");
  // Silence alone: an empty line.
  Dialwav({",,", wav});
  EXPECT_EQ(Decode({"--no-pauses", wav}).out, "\n");
}

TEST_F(RigDecode, ExpectedDialString) {
  struct Case {
    const char* dialled;
    const char* expected;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {"5551234", "555-1234", 0, ""},
      {"5551234", "(555) 1234", 0, ""},
      {"5,5", "55", 0, ""},  // pauses are not compared
      {"5551234", "5551235", 2, "Expected 5551235, heard 5551234\n"},
      {"551234", "5551234", 2, "Expected 5551234, heard 551234\n"},
      {",", "1", 2, "Expected 1, heard nothing\n"},
      {"1", "", 2, "Expected nothing, heard 1\n"},
      {",", "qz-", 0, ""},
      {"18003569377", "1-800-FLOWERS", 0, ""},  // letters on their keys
      {"ABCD", "ABCD", 0, ""},                  // upper-case A-D the fourth column
      {"2223", "abcd", 0, ""},                  // lower case the letters' keys
      {"*#", "*#", 0, ""},
  };
  for (const Case& c : cases) {
    Dialwav({"--keys-abcd", c.dialled, wav});
    const ProcessOutcome run = Decode({"--expect", c.expected, wav});
    EXPECT_EQ(run.status, c.status) << c.dialled << " / " << c.expected;
    EXPECT_EQ(run.err, c.err) << c.dialled << " / " << c.expected;
    EXPECT_FALSE(run.out.empty()) << "the usual output is printed";
  }
  EXPECT_EQ(Decode({"--expect=555", "--json", wav}).status, 2);
  // A file that cannot be read is 1, whatever was expected.
  const ProcessOutcome missing = Decode({"--expect", "5", dir.File("none.wav")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("Cannot read ", 0), 0u) << missing.err;
  const ProcessOutcome noValue = Decode({wav, "--expect"});
  EXPECT_EQ(noValue.status, 1);
  EXPECT_EQ(noValue.err, "Option --expect needs a value\n");
}

TEST_F(RigDecode, OneChannel) {
  Stereo("123", "456", wav);
  EXPECT_EQ(Decode({wav}).out, "142536\n");
  EXPECT_EQ(Decode({"--channel", "0", wav}).out, "123\n");
  EXPECT_EQ(Decode({"--channel=1", "--no-pauses", wav}).out, "456\n");
  const ProcessOutcome json = Decode({"--channel", "1", "--json", wav});
  EXPECT_NE(json.out.find("\"channel\":1}"), std::string::npos) << json.out;
  const ProcessOutcome lacking = Decode({"--channel", "2", wav});
  EXPECT_EQ(lacking.status, 1);
  EXPECT_EQ(lacking.err,
            "Cannot decode " + wav + ": option --channel 2, but the input has 2 channels\n");
  EXPECT_EQ(lacking.out, "");
  for (const char* bad : {"8", "-1", "x", "01", ""}) {
    const ProcessOutcome run = Decode({"--channel", bad, wav});
    EXPECT_EQ(run.status, 1) << bad;
    EXPECT_EQ(run.err, std::string("Option --channel takes a channel from 0 to 7, not \"") + bad +
                           "\"\n");
  }
}

// Headerless samples of every encoding, and .au files, from a file and
// from standard input through a pipe.
TEST_F(RigDecode, HeaderlessAndAuInput) {
  const char* dial = "147,*0#";
  Dialwav({"--rate", "16000", dial, wav});
  const std::vector<std::int16_t> s = testing::Linear(testing::ParseWaveData(ReadBytes(wav)));
  // The samples in each raw form, and as stereo with silence on the left.
  struct Form {
    const char* format;
    std::size_t bytes;
    void (*put)(std::int16_t, std::uint8_t*);
  };
  const Form forms[] = {
      {"pcm16:16000", 2, [](std::int16_t v, std::uint8_t* p) { std::memcpy(p, &v, 2); }},
      {"pcm8:16000", 1, [](std::int16_t v, std::uint8_t* p) { *p = static_cast<std::uint8_t>((v >> 8) + 128); }},
      {"pcm24:16000", 3, [](std::int16_t v, std::uint8_t* p) { const std::int32_t w = v * 256; std::memcpy(p, &w, 3); }},
      {"pcm32:16000", 4, [](std::int16_t v, std::uint8_t* p) { const std::int32_t w = v * 65536; std::memcpy(p, &w, 4); }},
      {"float32:16000", 4, [](std::int16_t v, std::uint8_t* p) { const float f = v / 32768.0f; std::memcpy(p, &f, 4); }},
      {"float64:16000", 8, [](std::int16_t v, std::uint8_t* p) { const double d = v / 32768.0; std::memcpy(p, &d, 8); }},
      {"ulaw:16000", 1, [](std::int16_t v, std::uint8_t* p) { *p = LinearToUlaw(v); }},
      {"alaw:16000", 1, [](std::int16_t v, std::uint8_t* p) { *p = LinearToAlaw(v); }},
  };
  const std::string raw = dir.File("in.raw");
  for (const Form& f : forms) {
    if (std::endian::native != std::endian::little && f.bytes > 1) continue;  // memcpy'd values
    for (const bool stereo : {false, true}) {
      std::vector<std::uint8_t> bytes;
      for (const std::int16_t v : s) {
        std::uint8_t sample[8] = {};
        if (stereo) {
          f.put(0, sample);
          bytes.insert(bytes.end(), sample, sample + f.bytes);
        }
        f.put(v, sample);
        bytes.insert(bytes.end(), sample, sample + f.bytes);
      }
      testing::WriteBytes(raw, bytes);
      const std::string format = std::string(f.format) + (stereo ? ":2" : "");
      EXPECT_EQ(Decode({"--raw", format, raw}).out, "147,*0#\n") << format;
      for (const bool pipe : {false, true}) {
        EXPECT_EQ(Decode({"--raw=" + format, "-"}, {raw, pipe}).out, "147,*0#\n") << format << " on standard input";
      }
    }
  }
  // A headerless file is not looked at for a header: a WAVE file read as
  // raw 16-bit samples still gives its keys (its header is a click).
  EXPECT_EQ(Decode({"--raw", "pcm16:16000", "--no-pauses", wav}).out, "147*0#\n");

  for (const char* encoding : {"pcm16", "pcm8", "ulaw", "alaw"}) {
    const std::string au = dir.File("in.au");
    Dialwav({"--format", "au", "--encoding", encoding, "--rate", "8000", dial, au});
    EXPECT_EQ(Decode({au}).out, "147,*0#\n") << encoding;
    EXPECT_EQ(Decode({"-"}, {au, true}).out, "147,*0#\n") << encoding << " through a pipe";
  }
  struct Bad {
    const char* format;
    const char* why;
  };
  for (const Bad& b : {Bad{"pcm16", "ENCODING:RATE[:CHANNELS] is wanted"},
                       Bad{"mp3:8000", "the encoding is one of pcm8, pcm16, pcm24, pcm32, float32, float64, ulaw, alaw"},
                       Bad{"ulaw:4000", "the rate is a whole number of Hz from 8000 to 768000"},
                       Bad{"ulaw:8000:9", "the channels are 1 to 8"}}) {
    const ProcessOutcome run = Decode({"--raw", b.format, raw});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string("Option --raw takes ENCODING:RATE[:CHANNELS], not \"") + b.format +
                           "\": " + b.why + "\n");
  }
  const std::string truncated = dir.File("short.au");
  testing::WriteBytes(truncated, {'.', 's', 'n', 'd', 0, 0, 0, 24, 0, 0});
  const ProcessOutcome cut = Decode({truncated});
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.err, "Cannot read " + truncated + ": the input ends inside the .au header\n");
}

#ifndef _WIN32
// From a pipe a key is printed once 100 ms of input have followed its end
// in every channel in which it sounds, in one channel and in several; the
// rest of the input is held back until then, and the key is not printed
// again. (The wait for the line is a guard against a hang, not a measure.)
TEST_F(RigDecode, KeysLeaveAPipeSoonAfterTheyEnd) {
  if (std::string(DIALWAV_LAUNCHER_TEXT).size() > 0) GTEST_SKIP() << "not under an emulator";
  struct Case {
    const char* left;
    const char* right;  // null: mono
    std::uint32_t rate;
    double rightTone = 0.1;  // s; the left one is 0.1 s
  };
  for (const Case& c : {Case{"5", nullptr, 8000}, Case{"5", nullptr, 44100}, Case{"5", "5", 8000},
                        Case{"", "5", 48000}, Case{"5", "", 16000}, Case{"5", "5", 8000, 0.4}}) {
    const std::string what = std::string(c.left) + "/" + (c.right ? c.right : "mono") + " at " +
                             std::to_string(c.rate);
    if (c.right == nullptr) {
      KWM_TouchToneSynth synth(c.left, 0.1, 0.1, 1.0, 20000.0, 0.0);
      ASSERT_EQ(RenderToWaveFile(synth, wav.c_str(), 0.0, 2.0, 16, 1, c.rate), RiffStatus::Ok);
    } else {
      TwoDials synth(c.left, c.right, c.rightTone);
      ASSERT_EQ(RenderToWaveFile(synth, wav.c_str(), 0.0, 2.0, 16, 2, c.rate), RiffStatus::Ok);
    }
    std::vector<std::uint8_t> bytes = ReadBytes(wav);
    const std::size_t frameBytes = c.right == nullptr ? 2 : 4;
    // The header, and the frames up to 100 ms after the key's last end.
    const double end = c.right != nullptr && *c.right != '\0' ? c.rightTone : 0.1;
    const std::size_t upTo = 44 + frameBytes * static_cast<std::size_t>((end + 0.1) * c.rate);

    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    for (const int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::string exe = DIALWAV_DECODE_EXE, json = "--json", dash = "-";
    char* argv[] = {exe.data(), json.data(), dash.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(::write(in[1], bytes.data(), upTo), static_cast<ssize_t>(upTo));
    pollfd ready{out[0], POLLIN, 0};
    const int polled = ::poll(&ready, 1, 60000);
    char line[256] = {};
    const ssize_t got = polled == 1 ? ::read(out[0], line, sizeof line - 1) : -1;
    EXPECT_EQ(polled, 1) << what << ": no key before the rest of the input";
    EXPECT_GT(got, 0) << what;
    EXPECT_EQ(std::string(line).rfind("{\"key\":\"5\"", 0), 0u) << what << ": " << line;
    // The rest of the input; the key is not printed again.
    (void)!::write(in[1], bytes.data() + upTo, bytes.size() - upTo);
    ::close(in[1]);
    std::string rest;
    for (ssize_t n; (n = ::read(out[0], line, sizeof line)) > 0;) rest.append(line, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what;
    EXPECT_EQ(rest, "") << what;
  }
}
#endif

}  // namespace
}  // namespace dialwav
