// SPDX-License-Identifier: MIT
// The command run as a process: banner, usage, statuses and the files it writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/dtmf.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace dialwav {
namespace {

using testing::kLineEnd;
using testing::Outcome;
using testing::ReadBytes;

class Command : public ::testing::Test {
 protected:
  Outcome Dialwav(const std::vector<std::string>& args) {
    std::vector<std::string> command{DIALWAV_EXE};
    command.insert(command.end(), args.begin(), args.end());
    return testing::RunCommand(command, dir.File("stdout"), dir.File("stderr"));
  }

  // Three banner lines and an empty one, each ended by the platform's line
  // end, and nothing else.
  static void ExpectBanner(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = out.find(kLineEnd, at)) != std::string::npos;
         at = end + std::string(kLineEnd).size()) {
      lines.push_back(out.substr(at, end - at));
    }
    EXPECT_EQ(at, out.size()) << "the output ends with a line end";
    ASSERT_EQ(lines.size(), 4u) << out;
    for (const std::string& line : lines)
      EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "one line end per line";
    EXPECT_EQ(lines[0].rfind("DIALWAV ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("email:  ", 0), 0u) << lines[1];
    EXPECT_GT(lines[1].size(), 8u);
    EXPECT_EQ(lines[2].rfind("web:    ", 0), 0u) << lines[2];
    EXPECT_GT(lines[2].size(), 8u);
    EXPECT_EQ(lines[3], "");
  }

  static bool Exists(const std::string& utf8) {
    return std::filesystem::exists(testing::PathOf(utf8));
  }

  testing::TempDir dir;
  std::string wav = dir.File("out.wav");
};

TEST_F(Command, SingleKey) {
  const Outcome run = Dialwav({"5", wav});
  EXPECT_EQ(run.status, 0);
  ExpectBanner(run.out);
  EXPECT_EQ(run.err, "");
  const auto bytes = ReadBytes(wav);
  ASSERT_EQ(bytes.size(), 8424u);
  EXPECT_EQ(testing::U32At(bytes, 4), 8416u);
  EXPECT_EQ(testing::U32At(bytes, 24), 22050u);
  EXPECT_EQ(testing::U16At(bytes, 22), 1u);
  EXPECT_EQ(testing::U16At(bytes, 34), 16u);
  EXPECT_EQ(testing::U32At(bytes, 40), 8380u);
}

TEST_F(Command, FrameCountsOfWholeDialStrings) {
  struct Case {
    const char* dial;
    std::size_t bytes;
  };
  // The last one needs quoting on a Windows command line.
  for (const Case& c : {Case{"5A", 44 + 2 * 8379}, Case{"QZ-!", 46}, Case{"", 46},
                        Case{"5 \"A\\", 44 + 2 * 8379}}) {
    const Outcome run = Dialwav({c.dial, wav});
    EXPECT_EQ(run.status, 0) << c.dial;
    const auto bytes = ReadBytes(wav);
    ASSERT_EQ(bytes.size(), c.bytes) << c.dial;
    if (c.bytes == 46) {
      EXPECT_EQ(testing::S16At(bytes, 44), 0);
    }
  }
}

TEST_F(Command, FileDecodesToTheDialledNumber) {
  const Outcome run = Dialwav({"1-800-FLOWERS, *#", wav});
  ASSERT_EQ(run.status, 0);
  const auto bytes = ReadBytes(wav);
  std::vector<double> signal;
  for (std::size_t at = 44; at + 1 < bytes.size(); at += 2)
    signal.push_back(testing::S16At(bytes, at));
  EXPECT_EQ(testing::DecodeDtmf(signal, 22050), "18003569377*#");
}

TEST_F(Command, SameDialStringSameBytes) {
  ASSERT_EQ(Dialwav({"(0)12-34,5", wav}).status, 0);
  const std::string again = dir.File("again.wav");
  ASSERT_EQ(Dialwav({"01234,5,", again}).status, 0);
  const auto first = ReadBytes(wav);
  auto second = ReadBytes(again);
  // The second has one more pause at the end; the common part matches exactly.
  ASSERT_EQ(second.size(), first.size() + 2 * 22050);
  EXPECT_TRUE(std::equal(first.begin() + 44, first.end(), second.begin() + 44));
}

// The bytes of a reference dial string, fixed once: any change of arithmetic
// (a fused multiply-add, another time step, a different rounding) shows here.
TEST_F(Command, ReferenceOutputIsBitExact) {
  ASSERT_EQ(Dialwav({"123456789*0#,5A", wav}).status, 0);
  std::uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a
  for (std::uint8_t b : ReadBytes(wav)) hash = (hash ^ b) * 0x100000001b3u;
  EXPECT_EQ(hash, 0xf2b5c31bc3ee3076u);
}

TEST_F(Command, WrongArgumentCount) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"5"}, {"5", wav, "extra"}}) {
    const Outcome run = Dialwav(args);
    EXPECT_EQ(run.status, 1);
    ExpectBanner(run.out);
    EXPECT_EQ(run.err, std::string("Use:  DIALWAV phonenumber wavefile") + kLineEnd);
    EXPECT_FALSE(Exists(wav));
  }
}

TEST_F(Command, UnwritableOutput) {
  const std::string target = dir.File("missing/out.wav");
  const Outcome run = Dialwav({"5", target});
  EXPECT_EQ(run.status, 1);
  ExpectBanner(run.out);
  EXPECT_EQ(run.err, "Error writing to file " + target + kLineEnd);
}

TEST_F(Command, DiskFull) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to fill";
  const Outcome run = Dialwav({"5", "/dev/full"});
  EXPECT_EQ(run.status, 1);
  ExpectBanner(run.out);
  EXPECT_EQ(run.err, std::string("Error writing to file /dev/full") + kLineEnd);
}

// Names are UTF-8 on every system; the message shows the name as given.
TEST_F(Command, NonAsciiFileNames) {
  for (const char* name : {"Gr\u00fc\u00dfe.wav", "\u96fb\u8a71.wav", "\U0001f4de \u00e9.wav"}) {
    const std::string target = dir.File(name);
    const Outcome run = Dialwav({"5", target});
    EXPECT_EQ(run.status, 0) << name;
    EXPECT_EQ(run.err, "") << name;
    EXPECT_EQ(ReadBytes(target).size(), 8424u) << name;

    const std::string missing = dir.File(std::string("missing ") + name + "/out.wav");
    const Outcome failed = Dialwav({"5", missing});
    EXPECT_EQ(failed.status, 1) << name;
    EXPECT_EQ(failed.err, "Error writing to file " + missing + kLineEnd);
  }
}

TEST_F(Command, TooLongADialString) {
  const Outcome run = Dialwav({std::string(2000, '1'), wav});
  EXPECT_EQ(run.status, 1);
  ExpectBanner(run.out);
  EXPECT_EQ(run.err, std::string("Out of memory in KWM_TouchToneSynth constructor!") + kLineEnd);
  EXPECT_FALSE(Exists(wav));
}

}  // namespace
}  // namespace dialwav
