// SPDX-License-Identifier: MIT
// The command run as a process: banner, usage, statuses and the files it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/dtmf.h"
#include "support/temp_dir.h"

// Each test starts the built program through the fixture, which captures standard output and error
// in files of a temporary directory and returns them with the exit status. The tests check these
// and, where a file is written, its bytes. Runs within one test share the directory, so a later
// run overwrites the earlier captures.
extern char** environ;

namespace dialwav {
namespace {

using testing::ReadBytes;

struct Outcome {
  int status = -1;
  std::string out, err;
};

class Command : public ::testing::Test {
 protected:
  // Passes the arguments straight to the program without a shell, so #, *, parentheses and spaces
  // arrive unchanged, and blocks until it ends.
  Outcome Dialwav(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string exe = DIALWAV_EXE;
    argv.push_back(exe.data());
    // argv needs writable char pointers; they point into these copies, which must not grow or go
    // away before the spawn.
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string outPath = dir.File("stdout"), errPath = dir.File("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid;
    Outcome run;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
      int wstatus = 0;
      waitpid(pid, &wstatus, 0);
      // A child killed by a signal gives -1, as does a failed spawn, so neither can pass for the 0
      // or 1 that the tests expect.
      run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    auto slurp = [](const std::string& p) {
      std::ifstream in(p);
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
    };
    run.out = slurp(outPath);
    run.err = slurp(errPath);
    return run;
  }

  // Requires exactly four lines, the last one empty; both prefixes are 8 characters long, so a
  // larger size means text follows.
  static void ExpectBanner(const std::string& out) {
    std::istringstream lines(out);
    std::string first, email, web, blank, rest;
    std::getline(lines, first);
    std::getline(lines, email);
    std::getline(lines, web);
    std::getline(lines, blank);
    EXPECT_EQ(first.rfind("DIALWAV ", 0), 0u) << first;
    EXPECT_EQ(email.rfind("email:  ", 0), 0u) << email;
    EXPECT_GT(email.size(), 8u);
    EXPECT_EQ(web.rfind("web:    ", 0), 0u) << web;
    EXPECT_GT(web.size(), 8u);
    EXPECT_EQ(blank, "");
    EXPECT_FALSE(std::getline(lines, rest)) << "nothing after the banner";
    EXPECT_EQ(out.back(), '\n');
  }

  testing::TempDir dir;
  // Initialized from dir, which must therefore stay declared before it.
  std::string wav = dir.File("out.wav");
};

TEST_F(Command, SingleKey) {
  const Outcome run = Dialwav({"5", wav});
  EXPECT_EQ(run.status, 0);
  ExpectBanner(run.out);
  EXPECT_EQ(run.err, "");
  const auto bytes = ReadBytes(wav);
  // One key takes 0.12 s of tone and 0.07 s of gap: 0.19 * 22050 = 4189.5, so 4190 frames of 2
  // bytes follow the 44-byte header. The size at offset 4 leaves out the first 8 bytes: 8424 - 8 =
  // 8416.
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
  // Two keys last 0.38 s, which is 8379 frames and not twice 4190, as the rounding applies to the
  // whole duration. Strings that dial nothing still give one silent frame: 44 + 2 = 46.
  for (const Case& c : {Case{"5A", 44 + 2 * 8379}, Case{"QZ-!", 46}, Case{"", 46}}) {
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
  // Letters decode as their keys, FLOWERS as 3569377; dashes, comma and space add no digit.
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
  // Compared from byte 44 on, since the size fields in the headers differ.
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
    EXPECT_EQ(run.err, "Use:  DIALWAV phonenumber wavefile\n");
    // Matters for the third case, the only one that names wav: no file may be left behind.
    EXPECT_FALSE(std::filesystem::exists(wav));
  }
}

TEST_F(Command, UnwritableOutput) {
  // The first target cannot be opened because its directory is absent; /dev/full opens, but writes
  // to it fail for lack of space.
  for (const std::string& target : {dir.File("missing/out.wav"), std::string("/dev/full")}) {
    const Outcome run = Dialwav({"5", target});
    EXPECT_EQ(run.status, 1);
    ExpectBanner(run.out);
    EXPECT_EQ(run.err, "Error writing to file " + target + "\n");
  }
}

TEST_F(Command, TooLongADialString) {
  // Refused while the synthesizer is constructed, and no output file may exist afterwards.
  const Outcome run = Dialwav({std::string(2000, '1'), wav});
  EXPECT_EQ(run.status, 1);
  ExpectBanner(run.out);
  EXPECT_EQ(run.err, "Out of memory in KWM_TouchToneSynth constructor!\n");
  EXPECT_FALSE(std::filesystem::exists(wav));
}

}  // namespace
}  // namespace dialwav
