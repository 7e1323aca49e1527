// SPDX-License-Identifier: MIT
// Output bytes against recorded truth: every rendering of render_cases.h, and
// what a rendering leaves behind (status, bytes, both header sizes) when the
// file layer takes only its first K bytes. The tables in tests/data were
// recorded once from the frame-by-frame renderer; set DIALWAV_RECORD_DIR to a
// directory to write them afresh from the code under test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "dialwav/render/render.h"
#include "support/capped_files.h"
#include "support/render_cases.h"
#include "support/sha256.h"
#include "support/temp_dir.h"
#include "dialwav/synth/fast_sine.h"

namespace dialwav {
namespace {

using testing::BuiltSynth;
using testing::Cap;
using testing::CappedFileSystem;

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Writes the table when recording; otherwise compares it with the recorded one.
void CheckTable(const std::string& file, const std::vector<std::string>& lines) {
  if (const char* dir = std::getenv("DIALWAV_RECORD_DIR")) {
    std::ofstream out(std::string(dir) + "/" + file);
    for (const std::string& line : lines) out << line << '\n';
    return;
  }
  const std::vector<std::string> recorded = ReadLines(std::string(DIALWAV_TEST_DATA) + "/" + file);
  ASSERT_EQ(recorded.size(), lines.size()) << file;
  int shown = 0;
  for (std::size_t i = 0; i < lines.size() && shown < 20; ++i) {
    if (lines[i] != recorded[i]) {
      ADD_FAILURE() << file << ":" << i + 1 << "\n  recorded " << recorded[i] << "\n  now      "
                    << lines[i];
      ++shown;
    }
  }
}

std::string Fnv64(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (std::uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3u;
  std::ostringstream s;
  s << std::hex << hash;
  return s.str();
}

// The lines of the cases whose name starts with prefix (all by default).
std::vector<std::string> RenderTable(const std::string& prefix = "") {
  testing::TempDir dir;
  const std::string path = dir.File("out.wav");
  std::vector<std::string> lines;
  for (const testing::RenderCase& c : testing::RenderCases()) {
    if (c.name.rfind(prefix, 0) != 0) continue;
    std::filesystem::remove(path);
    BuiltSynth built = c.make();
    const RiffStatus status = RenderToWaveFile(*built.synth, path.c_str(), c.startTime, c.endTime,
                                               c.bits, c.channels, c.rate);
    const std::string digest =
        std::filesystem::exists(path) ? testing::Sha256Hex(testing::ReadBytes(path)) : "none";
    lines.push_back(c.name + "\t" + std::to_string(static_cast<int>(status)) + "\t" + digest);
  }
  return lines;
}

TEST(RecordedOutput, RenderingsKeepTheirBytes) { CheckTable("render_sha256.tsv", RenderTable()); }

// A guard that takes in every frame sends every sine to std::sin: the bytes
// are the same, so the fast sine never decides a sample on its own.
TEST(RecordedOutput, StdSineEverywhereGivesTheSameBytes) {
  if (std::getenv("DIALWAV_RECORD_DIR") != nullptr) GTEST_SKIP() << "recording";
  double& floor = detail::SineGuardFloor();
  const double saved = floor;
  floor = std::numeric_limits<double>::infinity();
  const std::vector<std::string> lines = RenderTable();
  floor = saved;
  CheckTable("render_sha256.tsv", lines);
}

// With the guard off the fast sines decide every sample they can compute:
// on the command's dial strings they give the recorded bytes, so that the
// guard only proves what the fast values already are. Waves made to hit
// integers exactly (a unit sine at a quarter of the rate) are what the guard
// is for, and are left out.
TEST(RecordedOutput, GuardOffGivesTheCommandsBytes) {
  if (std::getenv("DIALWAV_RECORD_DIR") != nullptr) GTEST_SKIP() << "recording";
  bool& off = detail::SineGuardOff();
  off = true;
  const std::vector<std::string> lines = RenderTable("command ");
  off = false;
  std::vector<std::string> recorded;
  for (const std::string& line : ReadLines(std::string(DIALWAV_TEST_DATA) + "/render_sha256.tsv")) {
    if (line.rfind("command ", 0) == 0) recorded.push_back(line);
  }
  EXPECT_GT(recorded.size(), 10u);
  EXPECT_EQ(lines, recorded);
}

struct FaultCase {
  std::string id;
  testing::RenderCase render;
  bool everyK;  // every K up to the file length; otherwise a sample
};

std::vector<std::uint64_t> SampleOfK(std::uint64_t length) {
  std::vector<std::uint64_t> ks;
  for (std::uint64_t k = 0; k <= 300; ++k) ks.push_back(k);
  for (std::uint64_t m = 4096; m < length; m += 4096) {
    for (std::uint64_t k = m - 3; k <= m + 3; ++k) ks.push_back(k);
  }
  std::uint32_t seed = 12345;
  for (int i = 0; i < 200; ++i) {
    seed = seed * 1664525u + 1013904223u;
    ks.push_back(300 + seed % length);
  }
  for (std::uint64_t k = length - 3; k <= length + 1; ++k) ks.push_back(k);
  return ks;
}

TEST(RecordedOutput, ByteLevelFaultModel) {
  auto sines = [](double a0, double a1) {
    return [=] {
      BuiltSynth b;
      b.waves.push_back(std::make_unique<SineWave>(440, a0, 0));
      b.waves.push_back(std::make_unique<SineWave>(660, a1, 0.3));
      b.synth = std::make_unique<StereoSynthesizer>(*b.waves[0], *b.waves[1]);
      return b;
    };
  };
  auto tones = [](const char* dial, double amplitude, double offset) {
    return [=] {
      BuiltSynth b;
      b.synth = std::make_unique<KWM_TouchToneSynth>(dial, 0.12, 0.07, 1.0, amplitude, offset);
      return b;
    };
  };
  const double flowers =
      KWM_TouchToneSynth("1-800-FLOWERS", 0.12, 0.07, 1.0, 30000.0, 0.0).TotalDuration();
  const FaultCase cases[] = {
      {"tones16", {"", tones("5", 30000.0, 0.0), 0.0, 0.19, 16, 1, 8000}, true},
      {"sines16x2", {"", sines(12000, 12000), 0.0, 0.01, 16, 2, 8000}, true},
      {"tones8", {"", tones("5", 200.0, 128.0), 0.0, 0.19, 8, 1, 2000}, true},
      {"sines8x2", {"", sines(100, 127), 0.0, 0.02, 8, 2, 8000}, true},
      {"flowers", {"", tones("1-800-FLOWERS", 30000.0, 0.0), 0.0, flowers, 16, 1, 22050}, false},
  };
  const std::pair<Cap, const char*> modes[] = {
      {Cap::Once, "once"}, {Cap::ForGood, "for-good"}, {Cap::Limit, "limit"}};
  std::vector<std::string> lines;
  for (const FaultCase& fc : cases) {
    const testing::RenderCase& c = fc.render;
    auto render = [&](std::uint64_t k, Cap mode) {
      CappedFileSystem fs(k, mode);
      BuiltSynth built = c.make();
      const RiffStatus status = RenderToWaveFile(*built.synth, "x.wav", c.startTime, c.endTime,
                                                 c.bits, c.channels, c.rate, fs);
      EXPECT_EQ(fs.OpenFiles(), 0);
      return std::make_pair(status, fs.Bytes());
    };
    const auto whole = render(UINT64_MAX, Cap::Once);
    ASSERT_EQ(whole.first, RiffStatus::Ok) << fc.id;
    const std::uint64_t length = whole.second->size();
    std::vector<std::uint64_t> ks;
    if (fc.everyK) {
      for (std::uint64_t k = 0; k <= length + 1; ++k) ks.push_back(k);
    } else {
      ks = SampleOfK(length);
    }
    for (const auto& [mode, modeName] : modes) {
      for (std::uint64_t k : ks) {
        const auto [status, bytes] = render(k, mode);
        std::ostringstream line;
        line << fc.id << '\t' << modeName << '\t' << k << '\t' << static_cast<int>(status) << '\t';
        if (!bytes) {
          line << "none";
        } else {
          const std::size_t n = bytes->size();
          line << n << '\t' << (n >= 8 ? std::to_string(testing::U32At(*bytes, 4)) : "-") << '\t'
               << (n >= 44 ? std::to_string(testing::U32At(*bytes, 40)) : "-") << '\t'
               << Fnv64(*bytes);
          // The header never claims bytes that are not there.
          if (n >= 8) {
            EXPECT_LE(testing::U32At(*bytes, 4), n - 8) << line.str();
          }
          if (n >= 44) {
            EXPECT_LE(testing::U32At(*bytes, 40), n - 44) << line.str();
          }
        }
        lines.push_back(line.str());
      }
    }
  }
  CheckTable("fault_model.tsv", lines);
}

}  // namespace
}  // namespace dialwav
