// SPDX-License-Identifier: MIT
// dialwav for test rigs, run as a process: raw and .au files (read back by
// sox, ffmpeg and libsndfile where installed), call-progress tones, levels
// in dBm0, the count of clipped samples and the reasons of write failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "dialwav/riff/g711.h"
#include "support/rig.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace dialwav {
namespace {

using testing::ProcessOutcome;
using testing::ReadBytes;

// Runs the installed commands as child processes and judges them by exit status, error text and
// the bytes they write. GoogleTest builds a new fixture for each test, so files made in dir are
// not shared between tests; within one test the same names are reused and overwritten.
class RigOutput : public ::testing::Test {
 protected:
  // The directory given last is also where a child's standard output can be read back as the file
  // "stdout", which the raw and .au test relies on when the output name is "-".
  ProcessOutcome Dialwav(const std::vector<std::string>& args) {
    return testing::RunProcess(DIALWAV_EXE, args, dir.path().string());
  }
  // The samples of a WAVE file that the command writes with these options.
  std::vector<std::int16_t> Samples(std::vector<std::string> args) {
    // The output name has to be the last argument, so callers pass options and the dial string
    // only. args is taken by value because it is extended here. A failed run is reported with
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    const std::string file = dir.File("samples.wav");
    args.push_back(file);
    const ProcessOutcome run = Dialwav(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return testing::Linear(testing::ParseWaveData(ReadBytes(file)));
  }
  bool Exists(const std::string& name) { return std::filesystem::exists(testing::PathOf(name)); }

  testing::TempDir dir;
};

// The pieces of a command, joined.
std::string Cat(std::initializer_list<std::string_view> pieces) {
  // Views let literals and std::string objects be mixed in one list without copies; they only have
  // to live until the call returns.
  std::string text;
  for (const std::string_view piece : pieces) text += piece;
  return text;
}

// Each byte is widened before its shift: a std::uint8_t would be promoted to int, and a byte of
// 128 or more shifted by 24 does not fit there. The caller makes sure that at + 3 is inside the
// vector. Bytes 00 00 1F 40 give 8000.
std::uint32_t U32BE(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// Raw files are the WAVE file's samples alone (no pad byte); .au files the
// 24-byte big-endian header and the same samples, 16-bit ones big-endian
// and 8-bit ones signed; the file name's extension changes nothing, and
// standard output takes the same bytes.
TEST_F(RigOutput, RawAndAuHoldTheWaveSamples) {
  struct Case {
    const char* encoding;
    std::uint32_t auCode;
  };
  // auCode is the number expected in the header's encoding field, and it also selects below how
  // WAVE bytes are turned into .au bytes: 3 swaps pairs, 2 flips the sign bit, the others are
  // copied unchanged.
  for (const Case& c : {Case{"pcm16", 3}, Case{"pcm8", 2}, Case{"ulaw", 1}, Case{"alaw", 27}}) {
    const std::vector<std::string> options = {"--rate", "8000", "--encoding", c.encoding};
    // Varies only the format and the destination, so differences between two results come from
    // those alone. For "-" the bytes are taken from the captured standard output.
    const auto make = [&](const char* format, const std::string& file) {
      std::vector<std::string> args = options;
      args.insert(args.end(), {"--format", format, "147", file});
      const ProcessOutcome run = Dialwav(args);
      EXPECT_EQ(run.status, 0) << run.err;
      return ReadBytes(file == "-" ? dir.File("stdout") : file);
    };
    // The three names below carry an extension of another format on purpose, so a command that
    // went by the name instead of --format would fail here.
    const testing::WaveData wave = testing::ParseWaveData(make("wav", dir.File("x.au")));
    // A key takes 0.19 s, so three take 0.57 s or 4560 frames, plus the frame at the end. The odd
    // count matters: with one byte per sample the data has an odd length, and a pad byte wrongly
    // copied into the raw file would show up in the comparison.
    ASSERT_EQ(wave.data.size() % 2, c.auCode == 3 ? 0u : 1u) << "3 keys at 8000 Hz: 4561 frames";
    const auto raw = make("raw", dir.File("x.wav"));
    EXPECT_EQ(raw, wave.data) << c.encoding;
    EXPECT_EQ(make("raw", "-"), raw) << c.encoding;

    const auto au = make("au", dir.File("x.raw"));
    // This has to stop the test on failure, because the header reads and the byte loop below index
    // au without further checks.
    ASSERT_EQ(au.size(), 24 + wave.data.size()) << c.encoding;
    EXPECT_EQ(std::string(au.begin(), au.begin() + 4), ".snd");
    // The big-endian words after the magic are, in order, the offset of the data, its size in
    // bytes, the encoding, the sample rate and the channel count.
    EXPECT_EQ(U32BE(au, 4), 24u);
    EXPECT_EQ(U32BE(au, 8), wave.data.size());
    EXPECT_EQ(U32BE(au, 12), c.auCode);
    EXPECT_EQ(U32BE(au, 16), 8000u);
    EXPECT_EQ(U32BE(au, 20), 1u);
    for (std::size_t i = 0; i < wave.data.size(); ++i) {
      // i ^ 1 exchanges neighbours (0 with 1, 2 with 3), turning little-endian samples into
      // big-endian ones; it stays in range because the 16-bit data was asserted to be of even
      // length. The XOR with 0x80 turns unsigned bytes centred on 128 into signed ones: 0x80
      // becomes 0x00 and 0xFF becomes 0x7F.
      const std::uint8_t expected = c.auCode == 3 ? wave.data[i ^ 1]
                                    : c.auCode == 2 ? static_cast<std::uint8_t>(wave.data[i] ^ 0x80)
                                                    : wave.data[i];
      ASSERT_EQ(au[24 + i], expected) << c.encoding << " byte " << i;
    }
    EXPECT_EQ(make("au", "-"), au) << c.encoding;
  }
}

// The peers read every .au file, and every raw file given its form, to the
// samples they read from the WAVE file of the same options.
TEST_F(RigOutput, PeersReadTheSamplesOfTheWaveFile) {
#ifdef _WIN32
  GTEST_SKIP() << "the peers are not run from Windows builds";
#else
  if (std::string(DIALWAV_LAUNCHER_TEXT).size() > 0) GTEST_SKIP() << "not under an emulator";
  struct Encoding {
    const char* name;
    const char* sox;     // sox's -e and -b for the raw file
    const char* ffmpeg;  // ffmpeg's -f for it
    const char* sndfile;
  };
  // The 8-bit linear row says unsigned for all three peers because a raw file holds the WAVE
  // file's bytes, and 8-bit WAVE samples are unsigned. Only the .au file has them signed.
  const Encoding encodings[] = {{"pcm16", "-e signed -b 16", "s16le", "pcm16"},
                                {"pcm8", "-e unsigned -b 8", "u8", "pcmu8"},
                                {"ulaw", "-e u-law -b 8", "mulaw", "ulaw"},
                                {"alaw", "-e a-law -b 8", "alaw", "alaw"}};
  // A program that is not installed makes the shell return a non-zero status, so the peer is left
  // out instead of failing the test.
  const bool sox = std::system("sox --version >/dev/null 2>&1") == 0;
  const bool ffmpeg = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
  const std::string sndfile = DIALWAV_SNDFILE_READ;
  if (!sox && !ffmpeg && sndfile.empty()) GTEST_SKIP() << "none of sox, ffmpeg, libsndfile";
  const std::string out = dir.File("out.s16");
  // Counts the comparisons made, so that the test cannot pass without having compared something.
  int compared = 0;
  for (const char* rate : {"8000", "16000"}) {
    for (const Encoding& e : encodings) {
      std::string files[3];
      const char* formats[3] = {"wav", "au", "raw"};
      for (int f = 0; f < 3; ++f) {
        files[f] = dir.File(std::string("x.") + formats[f]);
        ASSERT_EQ(Dialwav({"--rate", rate, "--encoding", e.name, "--format", formats[f],
                           "--level", "-3", "1-800-FLOWERS,#", files[f]})
                      .status,
                  0);
      }
      // Each peer's samples of the three files, as 16-bit little-endian.
      const auto read = [&](const std::string& command) {
        // The previous output is removed first; otherwise a peer that wrote nothing would be
        // compared by means of the samples left from the command before it.
        std::filesystem::remove(testing::PathOf(out));
        EXPECT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
        return ReadBytes(out);
      };
      // A raw file has no header, so its rate and channel count must be told to the peer; the WAVE
      // and .au files carry their own.
      const std::string form = std::string(" -r ") + rate + " -c 1 ";
      // One entry per installed peer, with its three commands in the order of files: WAVE, .au,
      // raw. The loop below takes the first as the reference for the other two.
      std::vector<std::vector<std::string>> peers;
      if (sox) {
        const std::string to = Cat({" -t raw -e signed -b 16 -L ", out});
        peers.push_back({Cat({"sox ", files[0], to}), Cat({"sox ", files[1], to}),
                         Cat({"sox -t raw", form, e.sox, " ", files[2], to})});
      }
      if (ffmpeg) {
        const std::string to = Cat({" -f s16le ", out});
        const std::string_view ff = "ffmpeg -v error -y ";
        peers.push_back({Cat({ff, "-i ", files[0], to}), Cat({ff, "-i ", files[1], to}),
                         Cat({ff, "-f ", e.ffmpeg, " -ar ", rate, " -ac 1 -i ", files[2], to})});
      }
      if (!sndfile.empty()) {
        peers.push_back({Cat({sndfile, " ", files[0], " ", out}), Cat({sndfile, " ", files[1], " ", out}),
                         Cat({sndfile, " ", files[2], " ", out, " ", e.sndfile, " ", rate, " 1"})});
      }
      for (const auto& peer : peers) {
        const auto fromWave = read(peer[0]);
        // Guards the comparisons that follow: two empty outputs would also be equal.
        ASSERT_GT(fromWave.size(), 1000u) << peer[0];
        EXPECT_EQ(read(peer[1]), fromWave) << peer[1];
        EXPECT_EQ(read(peer[2]), fromWave) << peer[2];
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 0);
#endif
}

// The tones of each plan over their first 2.5 s, as published: each step's
// frequencies at its level in dBm0 (a full-scale sine +3.17 dBm0), and
// silence between the bursts.
TEST_F(RigOutput, CallProgressTonesFollowTheirPlans) {
  struct Step {
    double seconds;
    double hz1, dbm1, hz2, dbm2;  // hz 0: none
  };
  struct Tone {
    const char* region;
    const char* tone;
    std::vector<Step> cycle;
    std::vector<Step> firstCycle = {};  // when it differs from the later ones
  };
  // The same step as off(1), kept by name for the special information tones that end in one second
  // of silence.
  const Step off1{1.0, 0, 0, 0, 0};
  const auto off = [](double s) { return Step{s, 0, 0, 0, 0}; };
  const auto one = [](double s, double hz, double dbm) { return Step{s, hz, dbm, 0, 0}; };
  // Gives both frequencies the same level. A pair with different levels, such as the UK dial tone,
  // is written out as a Step.
  const auto two = [](double s, double a, double b, double dbm) { return Step{s, a, dbm, b, dbm}; };
  const std::vector<Step> ituSit13 = {one(0.33, 950, -13), one(0.33, 1400, -13),
                                      one(0.33, 1800, -13), off1};
  // Cycles may run past the 2.5 s that are rendered; the part beyond is not examined. A dial tone
  // is continuous, so a single step of 10 s is enough to cover the file.
  const Tone tones[] = {
      {"us", "dial", {two(10, 350, 440, -13)}},
      {"us", "ringback", {two(2, 440, 480, -19), off(4)}},
      {"us", "busy", {two(0.5, 480, 620, -24), off(0.5)}},
      {"us", "congestion", {two(0.25, 480, 620, -24), off(0.25)}},
      {"us", "waiting", {one(0.3, 440, -13), off(9.7)}},
      {"us", "sit", {one(0.38, 913.8, -24), one(0.38, 1370.6, -24), one(0.38, 1776.7, -24), off(4)}},
      {"uk", "dial", {Step{10, 350, -20, 440, -23}}},
      {"uk", "ringback", {two(0.4, 400, 450, -19), off(0.2), two(0.4, 400, 450, -19), off(2)}},
      {"uk", "busy", {one(0.375, 400, -20), off(0.375)}},
      {"uk", "congestion", {one(0.4, 400, -20), off(0.35), one(0.225, 400, -14), off(0.525)}},
      {"uk", "waiting", {one(0.1, 400, -20), off(3)}},
      {"uk", "sit", {one(0.33, 950, -24), one(0.33, 1400, -24), one(0.33, 1800, -24), off1}},
      {"de", "dial", {one(10, 425, -13)}},
      {"de", "ringback", {one(1, 425, -13), off(4)}},
      {"de", "busy", {one(0.48, 425, -13), off(0.48)}},
      {"de", "congestion", {one(0.24, 425, -13), off(0.24)}},
      {"de", "waiting", {one(0.2, 425, -13), off(0.2), one(0.2, 425, -13), off(5)},
       {one(0.2, 425, -13), off(0.2), one(0.2, 425, -13), off(1)}},
      {"de", "sit", ituSit13},
      {"fr", "dial", {one(10, 440, -13)}},
      {"fr", "ringback", {one(1.5, 440, -8), off(3.5)}},
      {"fr", "busy", {one(0.5, 440, -13), off(0.5)}},
      {"fr", "congestion", {one(0.25, 440, -13), off(0.25)}},
      {"fr", "waiting", {one(0.3, 440, -13), off(10)}},
      {"fr", "sit", ituSit13},
  };
  constexpr double kRate = 8000, kLength = 2.5;
  for (const Tone& tone : tones) {
    const std::string what = std::string(tone.region) + " " + tone.tone;
    // With an empty dial string the file holds the trailing tone alone, starting at sample 0, so
    // times in the plan map directly to sample positions. Either 20000 or 20001 frames pass the
    // length check.
    const std::vector<std::int16_t> s =
        Samples({"--rate", "8000", "--region", tone.region, "--trail",
                 std::string(tone.tone) + ":2.5", ""});
    // Frames at 0, 1/8000, ... up to the end, by repeated addition: the
    // last may fall just past it.
    ASSERT_NEAR(static_cast<double>(s.size()), kLength * kRate + 0.5, 0.5) << what;
    double at = 0;
    // The German waiting tone is the one with its own first cycle: that lasts 1.6 s (0.2 on, 0.2
    // off, 0.2 on, 1 off), so the later cycle begins at 1.6 s and its two bursts still fall inside
    // the file.
    std::vector<Step> steps = tone.firstCycle.empty() ? tone.cycle : tone.firstCycle;
    for (std::size_t i = 0; at < kLength; ++i) {
      // Wrapping is done here, before steps is indexed, and changes to the repeating cycle for
      // good. The reference to the current step is taken only afterwards, because the assignment
      // replaces the vector's elements.
      if (i == steps.size()) {
        steps = tone.cycle;
        i = 0;
      }
      const Step& step = steps[i];
      // The step without 5 ms at either end.
      const auto from = static_cast<std::size_t>(std::ceil((at + 0.005) * kRate));
      // Cut off at the end of the file for steps that outlast it. The first burst of US busy, 0 to
      // 0.5 s, is examined from sample 40 to about 3960; the margins keep rounding at the step's
      // edges out of the check.
      const auto to = static_cast<std::size_t>(std::min(at + step.seconds - 0.005, kLength) * kRate);
      // Advanced before either continue below, so that skipped and silent steps move the clock
      // too.
      at += step.seconds;
      // Leaves out remnants of 40 samples or fewer at the end of the file. Written as a sum
      // because from can lie beyond to, and an unsigned difference would wrap round to a huge
      // number.
      if (to <= from + 40) continue;
      const std::string where = what + " at " + std::to_string(from / kRate) + " s";
      // Silence is checked as exact zeros, not as a low level, so even one stray unit fails.
      if (step.hz1 == 0) {
        EXPECT_TRUE(std::all_of(s.begin() + static_cast<std::ptrdiff_t>(from),
                                s.begin() + static_cast<std::ptrdiff_t>(to),
                                [](std::int16_t v) { return v == 0; }))
            << where << ": silence";
        continue;
      }
      std::vector<double> hz = {step.hz1};
      // An absent second tone must not reach the fit as a 0 Hz sine. The amplitudes come back in
      // the order of hz, which is why dbm can be indexed alongside.
      if (step.hz2 != 0) hz.push_back(step.hz2);
      const testing::Fit fit = testing::FitSines(s, from, to, kRate, hz);
      const double dbm[2] = {step.dbm1, step.dbm2};
      for (std::size_t f = 0; f < hz.size(); ++f) {
        // The peak is relative to full scale: -13 dBm0 lies 16.17 dB below it, which gives about
        // 5093. The tolerance of 0.02 dB is about 0.23 percent of that.
        const double expected = 32767.0 * std::pow(10.0, (dbm[f] - 3.17) / 20.0);
        EXPECT_NEAR(20 * std::log10(fit.amplitude[f] / expected), 0.0, 0.02)
            << where << ", " << hz[f] << " Hz";
      }
      EXPECT_LT(fit.residual, 1.0) << where << ": nothing but the tones";
    }
  }
}

// The lead fills the start, the first key follows at once; the trail starts
// behind the last key's gap and ends the file; the keys keep their level.
TEST_F(RigOutput, LeadAndTrailAroundTheKeys) {
  const std::string file = dir.File("call.wav");
  // The level has no unit and so is in dBFS, and it applies to the keys only: the checks below
  // expect the lead and trail at their plans' own levels. Without --region the US frequencies are
  // used.
  ASSERT_EQ(Dialwav({"--rate", "8000", "--level", "-10", "--lead", "dial:1.5", "--trail",
                     "ringback:3", "55", file})
                .status,
            0);
  const std::vector<std::int16_t> s = testing::Linear(testing::ParseWaveData(ReadBytes(file)));
  // 1.5 s, two keys of 0.19 s, 3 s, and the frame at the end.
  ASSERT_NEAR(static_cast<double>(s.size()), (1.5 + 0.38 + 3) * 8000 + 0.5, 0.5);
  // Takes times in seconds from the start of the file; the callers keep 5 to 10 ms away from the
  // edges of the tone they measure.
  const auto level = [&](double from, double to, const std::vector<double>& hz) {
    return testing::FitSines(s, static_cast<std::size_t>(from * 8000),
                             static_cast<std::size_t>(to * 8000), 8000, hz);
  };
  const double dialPeak = 32767.0 * std::pow(10.0, (-13 - 3.17) / 20.0);
  EXPECT_NEAR(level(0.01, 1.49, {350, 440}).amplitude[0], dialPeak, 1.0);
  // The exponent is -10/20 for -10 dBFS, a peak of about 10362 for each of the two tones of the
  // key.
  const double keyPeak = 32767.0 * std::pow(10.0, -0.5);
  const testing::Fit key = level(1.505, 1.615, {770, 1336});
  EXPECT_NEAR(key.amplitude[0], keyPeak, 2.0);
  EXPECT_NEAR(key.amplitude[1], keyPeak, 2.0);
  EXPECT_LT(key.residual, 1.0) << "the key starts at 1.5 s, no dial tone under it";
  // The keys end at 1.5 + 0.38 = 1.88 s, and the first 2 s burst of the ringback at 3.88 s; the
  // window lies 5 ms inside both.
  const testing::Fit ring = level(1.885, 3.875, {440, 480});
  EXPECT_NEAR(ring.amplitude[0], 32767.0 * std::pow(10.0, (-19 - 3.17) / 20.0), 1.0);
  EXPECT_LT(ring.residual, 1.0);

  // The decoder hears the keys where they are.
  const ProcessOutcome heard =
      testing::RunProcess(DIALWAV_DECODE_EXE, {"--no-pauses", file}, dir.path().string());
  // Also shows that neither the dial tone before the keys nor the ringback after them is taken for
  // a key.
  EXPECT_EQ(heard.out, "55\n");
  // A tone alone: the dial string may be empty.
  const std::vector<std::int16_t> busy = Samples({"--trail", "busy:5", ""});
  EXPECT_NEAR(static_cast<double>(busy.size()), 5 * 22050 + 0.5, 0.5);
}

TEST_F(RigOutput, LevelInDbm0) {
  struct Case {
    std::vector<std::string> args;
    double dbfs;  // the level of each tone
  };
  // Full scale is 3.17 dBm0 for linear and u-law output but 3.14 dBm0 for A-law, so the same
  // -20dBm0 becomes -23.17 or -23.14 dBFS. The unit is accepted in any of the spellings here, and
  // both forms of passing an option's value are covered.
  const Case cases[] = {
      {{"--level", "-10dBm0"}, -10 - 3.17},
      {{"--level=-10DBM0", "--encoding", "pcm8"}, -10 - 3.17},
      {{"--level", "-6dbm0"}, -6 - 3.17},
      {{"--encoding", "alaw", "--level", "-20dBm0"}, -20 - 3.14},
      {{"--level", "-20dBm0", "--encoding", "alaw"}, -20 - 3.14},  // the final encoding counts
      {{"--encoding", "ulaw", "--level", "-20dBm0"}, -20 - 3.17},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--rate", "8000", "5"});
    const std::vector<std::int16_t> s = Samples(args);
    // The key sounds for 0.12 s, 960 samples at this rate; the window leaves out the first 8 and
    // the last 10.
    const testing::Fit fit = testing::FitSines(s, 8, 950, 8000, {770, 1336});
    const double expected = 32767.0 * std::pow(10.0, c.dbfs / 20.0);
    const std::string what = ::testing::PrintToString(c.args);
    // G.711 and 8 bits round: a few tenths of a dB at these levels.
    EXPECT_NEAR(20 * std::log10(fit.amplitude[0] / expected), 0.0, 0.2) << what;
    EXPECT_NEAR(20 * std::log10(fit.amplitude[1] / expected), 0.0, 0.2) << what;
  }
  // The ends of the span are taken (a full-scale pair of tones clips).
  for (const char* level : {"3.17dBm0", "-56.83dBm0"}) {
    // These two are 0 and -60 dBFS, the same span that a level without the unit has.
    EXPECT_EQ(Dialwav({"--level", level, "5", dir.File("end.wav")}).status, 0) << level;
  }
  struct Refusal {
    std::vector<std::string> args;
    const char* message;
  };
  // A value that cannot be read as a number with the dBm0 unit gets the dBFS message, even when it
  // consists of the unit alone. The A-law case shows that the range in the message follows the
  // encoding given after the level.
  const Refusal refusals[] = {
      {{"--level", "3.18dBm0"},
       "Option --level takes a level in dBm0 from -56.83 to 3.17, not \"3.18dBm0\""},
      {{"--level", "-56.84dBm0"},
       "Option --level takes a level in dBm0 from -56.83 to 3.17, not \"-56.84dBm0\""},
      {{"--level", "3.15dBm0", "--encoding", "alaw"},
       "Option --level takes a level in dBm0 from -56.86 to 3.14, not \"3.15dBm0\""},
      {{"--level", "dBm0"}, "Option --level takes a level in dBFS from -60 to 0, not \"dBm0\""},
      {{"--level", "-3dB"}, "Option --level takes a level in dBFS from -60 to 0, not \"-3dB\""},
  };
  for (const Refusal& r : refusals) {
    std::vector<std::string> args = r.args;
    args.insert(args.end(), {"5", dir.File("no.wav")});
    const ProcessOutcome run = Dialwav(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string(r.message) + "\n");
    // A refused option must be noticed before the output is opened, so not even an empty file may
    // be left behind.
    EXPECT_FALSE(Exists(dir.File("no.wav")));
  }
}

// Clipped samples are counted on standard error; the file is still written.
TEST_F(RigOutput, ClippingIsCounted) {
  const std::string file = dir.File("loud.wav");
  const ProcessOutcome run = Dialwav({"--twist", "6", "--format", "wav", "50", file});
  EXPECT_EQ(run.status, 0);
  std::smatch m;
  // The whole of standard error has to match, so other messages fail the test. The match refers
  // into run.err, which therefore has to outlive the use of m[1] below.
  ASSERT_TRUE(std::regex_match(run.err, m, std::regex("([0-9]+) samples clipped\n"))) << run.err;
  // The count from the tones' own values: low 15000, high 6 dB up.
  constexpr double kPi = 3.141592653589793;
  // About 29929, so the two peaks can add up to 44929, well beyond the 16-bit range.
  const double high = 15000 * std::pow(10.0, 0.3);
  std::size_t expected = 0;
  const struct {
    double low, high;
  } keys[] = {{770, 1336}, {941, 1336}};
  for (int k = 0; k < 2; ++k) {
    // Time restarts at 0 for each key, because both tones of a key begin at phase zero. Only the
    // 0.12 s of sound are counted; the gap after it is silent.
    for (std::size_t i = 0; i < static_cast<std::size_t>(0.12 * 22050); ++i) {
      const double t = static_cast<double>(i) / 22050;
      const double v = 15000 * std::sin(2 * kPi * keys[k].low * t) +
                       high * std::sin(2 * kPi * keys[k].high * t);
      // The bounds are a whole unit outside the 16-bit range, so 32767.5 is not counted as clipped
      // while 32768 is. Each true result adds one.
      expected += v >= 32768 || v <= -32769;
    }
  }
  EXPECT_NEAR(std::stod(m[1]), static_cast<double>(expected), 4.0);
  // Held at full scale, and the decoder still reads the file.
  const auto s = testing::Linear(testing::ParseWaveData(ReadBytes(file)));
  EXPECT_EQ(*std::max_element(s.begin(), s.end()), 32767);
  // Without clipping nothing is said.
  const ProcessOutcome quiet = Dialwav({"--twist", "1", "50", file});
  // At 1 dB of twist the high tone peaks near 16830, and 15000 + 16830 = 31830 stays within 16
  // bits.
  EXPECT_EQ(quiet.err, "");
}

TEST_F(RigOutput, RefusalsOfTheNewOptions) {
  struct Case {
    std::vector<std::string> options;
    const char* message;
  };
  const std::string tones =
      "TONE:SECONDS, TONE one of dial, ringback, busy, congestion, waiting, sit, SECONDS from 0.01 "
      "to 600";
  // A null message stands for the common --lead and --trail text, which is built from options[0]
  // and options[1]; such a case must give the option and its value as two strings. "busy:1e1"
  // would be 10 s and in range, but exponents are not accepted.
  const Case cases[] = {
      {{"--format", "mp3"}, "Option --format takes wav, raw, au or pcap, not \"mp3\""},
      {{"--format=WAV"}, "Option --format takes wav, raw, au or pcap, not \"WAV\""},
      {{"--region", "jp"}, "Option --region takes us, uk, de or fr, not \"jp\""},
      {{"--lead", "busy"}, nullptr},
      {{"--lead", "busy:0"}, nullptr},
      {{"--lead", "busy:600.01"}, nullptr},
      {{"--trail", "ring:5"}, nullptr},
      {{"--trail", ":5"}, nullptr},
      {{"--trail", "busy:1e1"}, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"5", dir.File("no.wav")});
    const ProcessOutcome run = Dialwav(args);
    EXPECT_EQ(run.status, 1);
    const std::string message =
        c.message != nullptr ? c.message
                             : "Option " + c.options[0] + " takes " + tones + ", not \"" +
                                   c.options[1] + "\"";
    EXPECT_EQ(run.err, message + "\n");
    EXPECT_FALSE(Exists(dir.File("no.wav")));
  }
  // The limits themselves are taken.
  EXPECT_EQ(Dialwav({"--lead", "busy:0.01", "--trail", "sit:600", "--rate", "8000", "--format",
                     "raw", "", dir.File("long.raw")})
                .status,
            0);
  // Raw output has no header, so the size is two bytes per sample: 80 samples of lead, 4800000 of
  // trail and possibly the one at the end, hence 9600160 or 9600162 bytes.
  EXPECT_NEAR(static_cast<double>(ReadBytes(dir.File("long.raw")).size()),
              2 * (80 + 600 * 8000 + 0.5), 1.0);
}

// With an option a failed write says why, on a second line.
TEST_F(RigOutput, WriteFailuresNameTheReason) {
#ifdef _WIN32
  GTEST_SKIP() << "the system's words differ on Windows";
#else
  // The directory does not exist, so it is opening the file that fails here.
  const std::string missing = dir.File("nonexist") + "/x.wav";
  const ProcessOutcome plain = Dialwav({"5", missing});
  EXPECT_EQ(plain.err, "Error writing to file " + missing + "\n") << "without options as ever";
  for (const char* format : {"wav", "au"}) {
    const ProcessOutcome run = Dialwav({"--format", format, "5", missing});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error writing to file " + missing + "\nNo such file or directory\n");
  }
  // This device can be opened but refuses the data, which covers a failure during writing instead
  // of at opening. It is not present on all systems, hence the check.
  if (std::filesystem::exists("/dev/full")) {
    for (const char* format : {"wav", "raw"}) {
      const ProcessOutcome full = Dialwav({"--format", format, "5,5", "/dev/full"});
      EXPECT_EQ(full.status, 1);
      EXPECT_EQ(full.err, "Error writing to file /dev/full\nNo space left on device\n");
    }
  }
#endif
}

#ifndef _WIN32
// Into a pipe the blocks are smaller; the bytes are the same.
TEST_F(RigOutput, APipeGetsTheSameBytes) {
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const char* format : {"wav", "au"}) {
    const std::string file = dir.File("file");
    const std::vector<std::string> options = {"--format", format, "--pause", "3000",
                                              "1234567890,,,,,*#"};
    std::vector<std::string> args = options;
    args.push_back(file);
    ASSERT_EQ(Dialwav(args).status, 0);
    std::vector<std::uint8_t> piped;
    // The reader has to be started first and in its own thread: opening a pipe for writing waits
    // until it is open for reading, and the other way round. piped must not be touched until after
    // the join.
    std::thread reader([&] { piped = ReadBytes(fifo); });
    args.back() = fifo;
    EXPECT_EQ(Dialwav(args).status, 0);
    // Should the command not have opened the pipe, its reader is let go.
    const int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // Without a waiting reader the non-blocking open fails at once with a negative result, which
    // is the normal case after a good run. With one still waiting, opening and closing lets it see
    // the end of the data, so the join cannot hang.
    if (unblock >= 0) ::close(unblock);
    reader.join();
    // A pipe cannot be rewound, so equal bytes also mean that the sizes in the header were right
    // when first written.
    EXPECT_EQ(piped, ReadBytes(file)) << format;
  }
}
#endif

// Looks only for the words, so the help texts can be reworded freely as long as the option names
// and these terms remain.
TEST_F(RigOutput, HelpNamesTheOptions) {
  const ProcessOutcome help = Dialwav({"--help"});
  for (const char* word : {"--format", "raw", "au", "--lead", "--trail", "--region", "dBm0",
                           "ringback", "congestion", "waiting", "sit", "samples clipped"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  const ProcessOutcome decode =
      testing::RunProcess(DIALWAV_DECODE_EXE, {"--help"}, dir.path().string());
  for (const char* word : {"--json", "--expect", "--no-pauses", "--channel", "--raw", "float64",
                           ".au", "exit 2"}) {
    EXPECT_NE(decode.out.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace dialwav
