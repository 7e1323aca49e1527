// SPDX-License-Identifier: MIT
// Behaviour at the edges: reused streams, times that are not numbers or never
// advance, lost writes, files past 4 GiB, and the guards of the library API.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "dialwav/render/render.h"
#include "dialwav/riff/wave_stream.h"
#include "dialwav/synth/touch_tone.h"
#include "dialwav/synth/waveforms.h"
#include "support/faulty_files.h"
#include "support/run_command.h"
#include "support/sha256.h"
#include "support/temp_dir.h"

namespace dialwav {
namespace {

using testing::ReadBytes;
using testing::U32At;
using Bytes = std::vector<std::uint8_t>;

// A WAVE header as a writer of other programs might lay it out.
Bytes HeaderBytes(const char* fmtId, std::uint32_t fmtSize, std::uint16_t tag,
                  std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  Bytes b;
  const auto text = [&b](const char* s) {
    while (*s) b.push_back(static_cast<std::uint8_t>(*s++));
  };
  const auto u16 = [&b](std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto u32 = [&u16](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  text("RIFF");
  u32(0);
  text("WAVE");
  text(fmtId);
  u32(fmtSize);
  u16(tag);
  u16(channels);
  u32(rate);
  u32((rate * channels * bits) >> 3);
  u16((channels * bits) >> 3);
  u16(bits);
  text("data");
  u32(0);
  return b;
}

Bytes Prefix(Bytes bytes, std::size_t count) {
  bytes.resize(count);
  return bytes;
}

class Edges : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::string out = dir.File("out.wav");
  std::string other = dir.File("other.wav");

  // The file that a stream writes for 22050 Hz, 16 bits, 1 channel, 3 samples.
  RiffStatus WriteThree(WaveStream& s, const std::string& path) {
    RiffStatus status = s.BeginWrite(path.c_str(), 22050, 16, 1);
    for (std::int16_t v : {1, -2, 300}) {
      if (status == RiffStatus::Ok) status = s.PutMonoSample(v);
    }
    return status == RiffStatus::Ok ? s.Close() : status;
  }
};

// Whatever a stream did before, BeginWrite writes what a fresh stream writes.
TEST_F(Edges, BeginWriteAfterAnyHistoryWritesAFreshHeader) {
  WaveStream fresh;
  const std::string reference = dir.File("fresh.wav");
  ASSERT_EQ(WriteThree(fresh, reference), RiffStatus::Ok);
  const Bytes expected = ReadBytes(reference);

  const std::string input = dir.File("input.wav");
  struct History {
    const char* name;
    std::function<void(WaveStream&)> run;
  };
  const auto readFile = [&](const Bytes& bytes) {
    return [&, bytes](WaveStream& s) {
      testing::WriteBytes(input, bytes);
      (void)s.BeginRead(input.c_str());
    };
  };
  Bytes fmt18 = HeaderBytes("fmt ", 18, 3, 2, 48000, 32);
  fmt18.resize(fmt18.size() + 64, 0);
  const History histories[] = {
      {"read a file with an 18-byte float format chunk", readFile(fmt18)},
      {"refused header", readFile(HeaderBytes("JUNK", 16, 1, 1, 8000, 8))},
      {"short format chunk", readFile(Prefix(HeaderBytes("fmt ", 16, 7, 2, 8000, 16), 26))},
      {"short data header", readFile(Prefix(HeaderBytes("fmt ", 16, 1, 2, 8000, 8), 40))},
      {"earlier write of another format",
       [&](WaveStream& s) {
         ASSERT_EQ(s.BeginWrite(other.c_str(), 8000, 8, 2), RiffStatus::Ok);
         ASSERT_EQ(s.PutStereoSample(1, 2), RiffStatus::Ok);
         ASSERT_EQ(s.Close(), RiffStatus::Ok);
       }},
      {"still open for writing",
       [&](WaveStream& s) {
         ASSERT_EQ(s.BeginWrite(other.c_str(), 44100, 16, 2), RiffStatus::Ok);
         ASSERT_EQ(s.PutStereoSample(1, 2), RiffStatus::Ok);
       }},
      {"still open for reading", readFile(HeaderBytes("fmt ", 16, 1, 2, 11025, 16))},
  };
  for (const History& h : histories) {
    testing::FaultyFileSystem files;
    {
      WaveStream s(files);
      h.run(s);
      ASSERT_EQ(WriteThree(s, out), RiffStatus::Ok) << h.name;
      EXPECT_EQ(ReadBytes(out), expected) << h.name;
      EXPECT_EQ(s.Mode(), RiffMode::Closed) << h.name;
    }
    EXPECT_EQ(files.log.open, 0) << h.name;
  }
  // The file left open for writing was finished as a RIFF container when the
  // next BeginWrite closed it: its RIFF size is final.
  const Bytes first = ReadBytes(other);
  ASSERT_EQ(first.size(), 48u);
  EXPECT_EQ(U32At(first, 4), 40u);
}

TEST_F(Edges, BeginReadOnAWritingStreamFinishesTheWrittenFile) {
  WaveStream reference;
  ASSERT_EQ(WriteThree(reference, other), RiffStatus::Ok);

  testing::FaultyFileSystem files;
  {
    WaveStream s(files);
    ASSERT_EQ(s.BeginWrite(out.c_str(), 8000, 16, 1), RiffStatus::Ok);
    ASSERT_EQ(s.PutMonoSample(5), RiffStatus::Ok);
    ASSERT_EQ(s.BeginRead(other.c_str()), RiffStatus::Ok);
    EXPECT_EQ(s.Mode(), RiffMode::Reading);
    EXPECT_EQ(s.SampleCount(), 3u);
    EXPECT_EQ(s.SampleRate(), 22050u);
    std::int16_t v = 0;
    ASSERT_EQ(s.GetMonoSample(v), RiffStatus::Ok);
    EXPECT_EQ(v, 1);
  }
  EXPECT_EQ(files.log.open, 0);
  const Bytes written = ReadBytes(out);
  ASSERT_EQ(written.size(), 46u);
  EXPECT_EQ(U32At(written, 4), 38u);  // RIFF size final; data size as first written
  EXPECT_EQ(U32At(written, 40), 0u);
}

TEST_F(Edges, ShortFormatChunkKeepsWhatWasRead) {
  // The format chunk's id, size and tag, and no more.
  testing::WriteBytes(out, Prefix(HeaderBytes("fmt ", 16, 7, 2, 8000, 16), 26));
  WaveStream s;
  EXPECT_EQ(s.BeginRead(out.c_str()), RiffStatus::FileError);
  EXPECT_EQ(s.FormatChunk().ckID, MakeFourCC("fmt"));
  EXPECT_EQ(s.FormatChunk().ckSize, 16u);
  EXPECT_EQ(s.FormatChunk().wFormatTag, 7u);
  EXPECT_EQ(s.Mode(), RiffMode::Reading);
}

TEST(EdgesTouchTone, TimeThatIsNotANumberDoesNotStickTheSearch) {
  const double times[] = {0.05, 0.12, 0.15, 0.25, 0.38};
  KWM_TouchToneSynth reference("5A", 0.12, 0.07, 1.0, 30000.0, 0.0);
  KWM_TouchToneSynth synth("5A", 0.12, 0.07, 1.0, 30000.0, 0.0);
  double expected[2], seen[2];
  synth.Sample(0.3, seen);
  synth.Sample(std::numeric_limits<double>::quiet_NaN(), seen);
  EXPECT_TRUE(std::isnan(seen[0]));  // a NaN time gives a NaN inside the schedule
  for (double t : times) {
    reference.Sample(t, expected);
    synth.Sample(t, seen);
    EXPECT_EQ(seen[0], expected[0]) << t;
    if (t == 0.25) {
      EXPECT_GT(seen[0], 14999.0);  // a tone, not the silence of a stuck search
    }
  }
}

// A render whose time would stop advancing is refused before it starts.
TEST_F(Edges, RendersThatWouldNeverEndAreRefused) {
  struct Probe final : Synthesizer {
    void Sample(double, double* o) override {
      ++calls;
      o[0] = o[1] = 0;
    }
    int NumChannels() override { return 1; }
    int calls = 0;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double two53 = 9007199254740992.0, two52 = 4503599627370496.0;
  struct Case {
    double start, end;
    std::uint32_t rate;
    RiffStatus status;
    int frames;  // -1: no file
  };
  const Case cases[] = {
      {0.0, inf, 22050, RiffStatus::InvalidArgument, -1},
      {1e300, 1e300, 22050, RiffStatus::InvalidArgument, -1},
      {two53, two53 + 2, 22050, RiffStatus::InvalidArgument, -1},
      {0.0, 1e300, 22050, RiffStatus::InvalidArgument, -1},
      {-inf, 0.0, 22050, RiffStatus::InvalidArgument, -1},
      {-1e300, -1e300, 8000, RiffStatus::InvalidArgument, -1},
      // dt half a spacing: the even time stops, the odd one steps on past it.
      {two52 + 2, two52 + 2, 2, RiffStatus::InvalidArgument, -1},
      {two52 + 1, two52 + 2, 2, RiffStatus::InvalidArgument, -1},
      {two52 + 1, two52 + 1, 2, RiffStatus::Ok, 1},
      {0.0, 0.0, 0, RiffStatus::InvalidArgument, -1},
      // No time in the interval: an empty file, as ever.
      {1.0, 0.5, 22050, RiffStatus::Ok, 0},
      {0.0, -inf, 22050, RiffStatus::Ok, 0},
      {nan, 1.0, 22050, RiffStatus::Ok, 0},
      {0.0, nan, 22050, RiffStatus::Ok, 0},
      {0.0, 0.001, 22050, RiffStatus::Ok, 23},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(out);
    Probe probe;
    EXPECT_EQ(RenderToWaveFile(probe, out.c_str(), c.start, c.end, 16, 1, c.rate), c.status)
        << c.start << ".." << c.end << " at " << c.rate;
    if (c.frames < 0) {
      EXPECT_FALSE(std::filesystem::exists(out)) << c.start << ".." << c.end;
      EXPECT_EQ(probe.calls, 0);
    } else {
      EXPECT_EQ(probe.calls, c.frames);
      EXPECT_EQ(ReadBytes(out).size(), 44u + 2u * static_cast<unsigned>(c.frames));
    }
  }
}

#if !defined(_WIN32)
// A file-size limit (as with `ulimit -f`) stops a render part-way: the
// header must not claim the bytes that were buffered but never written.
TEST_F(Edges, LostWritesAreNotClaimedByTheHeader) {
  constexpr rlim_t kLimit = 100000;
  const std::string dial(30, '5');
  KWM_TouchToneSynth synth(dial.c_str(), 0.12, 0.07, 1.0, 30000.0, 0.0);
  const std::string full = dir.File("full.wav");
  ASSERT_EQ(RenderToWaveFile(synth, full.c_str(), 0.0, synth.TotalDuration(), 16, 1, 22050),
            RiffStatus::Ok);
  ASSERT_GT(ReadBytes(full).size(), 2 * kLimit);

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < kLimit) GTEST_SKIP() << "limit too low";
  void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = kLimit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const RiffStatus status =
      RenderToWaveFile(synth, out.c_str(), 0.0, synth.TotalDuration(), 16, 1, 22050);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, previous);

  EXPECT_EQ(status, RiffStatus::FileError);
  const Bytes partial = ReadBytes(out);
  ASSERT_GE(partial.size(), 44u);
  ASSERT_LE(partial.size(), kLimit);
  EXPECT_LE(U32At(partial, 4), partial.size() - 8);
  EXPECT_EQ(U32At(partial, 40), 0u);
  // The frames that reached the disk read back as rendered.
  WaveStream in;
  ASSERT_EQ(in.BeginRead(out.c_str()), RiffStatus::Ok);
  EXPECT_EQ(in.SampleCount(), (partial.size() - 44) / 2);
  const Bytes whole = ReadBytes(full);
  EXPECT_TRUE(std::equal(partial.begin() + 44, partial.end(), whole.begin() + 44));

  // The command reports such a failure rather than being killed by it.
  std::vector<std::string> words = testing::WithLauncher({DIALWAV_EXE, dial, other});
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)setrlimit(RLIMIT_FSIZE, &limited);
    (void)freopen("/dev/null", "w", stdout);
    (void)freopen("/dev/null", "w", stderr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(child, &wstatus, 0), child);
  ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << WTERMSIG(wstatus);
  EXPECT_EQ(WEXITSTATUS(wstatus), 1);
  const Bytes commandFile = ReadBytes(other);
  ASSERT_GE(commandFile.size(), 44u);
  EXPECT_LE(U32At(commandFile, 4), commandFile.size() - 8);
}

// Under a file-size limit of 8 KiB, every file the command writes with
// options claims what it holds: its data size, "fact" count and RIFF size.
TEST_F(Edges, CommandFilesUnderASizeLimitClaimWhatTheyHold) {
  constexpr rlim_t kLimit = 8192;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < kLimit) GTEST_SKIP() << "limit too low";
  for (const char* encoding : {"pcm8", "ulaw", "alaw", "pcm16", "pcm24", "float32", "float64"}) {
    std::vector<std::string> words = testing::WithLauncher(
        {DIALWAV_EXE, "--encoding", encoding, "1,2,3,4,5,6,7,8,9,0", out});
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      rlimit limited = saved;
      limited.rlim_cur = kLimit;
      (void)setrlimit(RLIMIT_FSIZE, &limited);
      (void)freopen("/dev/null", "w", stdout);
      (void)freopen("/dev/null", "w", stderr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFEXITED(wstatus)) << encoding;
    EXPECT_EQ(WEXITSTATUS(wstatus), 1) << encoding;
    const Bytes file = ReadBytes(out);
    ASSERT_EQ(file.size(), kLimit) << encoding;
    EXPECT_EQ(U32At(file, 4), file.size() - 8) << encoding;
    // The chunks behind "WAVE": "fact" counts the frames, "data" the bytes held.
    std::uint32_t fact = 0, blockAlign = 0;
    bool sawFact = false, sawData = false;
    for (std::size_t at = 12; at + 8 <= file.size() && !sawData;) {
      const std::string id(file.begin() + static_cast<std::ptrdiff_t>(at),
                           file.begin() + static_cast<std::ptrdiff_t>(at + 4));
      const std::uint32_t size = U32At(file, at + 4);
      if (id == "fmt ") blockAlign = testing::U16At(file, at + 20);
      if (id == "fact") {
        sawFact = true;
        fact = U32At(file, at + 8);
      }
      if (id == "data") {
        sawData = true;
        EXPECT_EQ(size, file.size() - at - 8) << encoding;
        if (sawFact) {
          EXPECT_EQ(fact, size / blockAlign) << encoding;
        }
      }
      at += 8 + size + (size & 1);
    }
    EXPECT_TRUE(sawData) << encoding;
  }
}
#endif

// Files past 4 GiB: the count saturates at the frames that lie within the
// first 4 GiB, where a 32-bit frame index can still seek.
TEST_F(Edges, FrameCountSaturatesPast4GiB) {
  struct Case {
    std::uint16_t channels, bits;
    std::uint32_t frames;
  };
  const std::uint64_t length = (std::uint64_t{1} << 32) + 144;
  for (const Case& c :
       {Case{1, 16, 2147483626u}, Case{1, 8, 4294967252u}, Case{2, 16, 1073741813u}}) {
    Bytes header = HeaderBytes("fmt ", 16, 1, c.channels, 8000, c.bits);
    header.insert(header.end(), {0x34, 0x12, 0x78, 0x56});
    testing::WriteBytes(out, header);
    std::error_code error;
    std::filesystem::resize_file(out, length, error);
    if (error) GTEST_SKIP() << "cannot make a sparse file of 4 GiB here: " << error.message();
    WaveStream in;
    ASSERT_EQ(in.BeginRead(out.c_str()), RiffStatus::Ok);
    EXPECT_EQ(in.SampleCount(), c.frames) << c.channels << "x" << c.bits;
    std::int16_t first[2] = {0, 0};
    ASSERT_EQ(in.GetSample(first), RiffStatus::Ok);
    EXPECT_EQ(first[0], c.bits == 16 ? 0x1234 : 0x34);
    ASSERT_EQ(in.SeekSample(in.SampleCount() - 1), RiffStatus::Ok);
    EXPECT_EQ(in.GetSample(first), RiffStatus::Ok);
    EXPECT_EQ(in.SeekSample(in.SampleCount()), RiffStatus::InvalidArgument);
    EXPECT_EQ(in.RiffStream::Close(), RiffStatus::Ok);
    std::filesystem::remove(out);
  }
}

TEST(EdgesApi, WaveformSynthesizersRefuseTemporaries) {
  static_assert(!std::is_constructible_v<MonoSynthesizer, SineWave&&>);
  static_assert(!std::is_constructible_v<StereoSynthesizer, SineWave&&, const SineWave&>);
  static_assert(!std::is_constructible_v<StereoSynthesizer, const SineWave&, SineWave&&>);
  static_assert(!std::is_constructible_v<StereoSynthesizer, SineWave&&, SineWave&&>);
  static_assert(std::is_constructible_v<MonoSynthesizer, const SineWave&>);
  static_assert(std::is_constructible_v<MonoSynthesizer, SineWave&>);
  static_assert(std::is_constructible_v<StereoSynthesizer, SineWave&, const SineWave&>);
  SUCCEED();
}

TEST(EdgesApi, EveryStatusHasAName) {
  EXPECT_STREQ(ToString(RiffStatus::Ok), "Ok");
  EXPECT_STREQ(ToString(RiffStatus::FileError), "FileError");
  EXPECT_STREQ(ToString(RiffStatus::InvalidArgument), "InvalidArgument");
  EXPECT_STREQ(ToString(static_cast<RiffStatus>(1)), "unknown RiffStatus");
}

TEST(EdgesApi, SegmentsNeededAgreesWithTheSchedule) {
  const std::string longestTones(1365, '7'), longestPauses(2730, ',');
  for (const std::string& dial :
       {std::string(""), std::string("-( )"), std::string("1,2"), std::string("(555) 123-4567"),
        std::string("QZqz\x80\xff,a#*"), longestTones, longestPauses}) {
    KWM_TouchToneSynth synth(dial.c_str(), 0.12, 0.07, 1.0, 30000.0, 0.0);
    EXPECT_EQ(KWM_TouchToneSynth::SegmentsNeeded(dial.c_str()),
              static_cast<std::size_t>(synth.SegmentCount()))
        << dial.substr(0, 20);
    EXPECT_TRUE(KWM_TouchToneSynth::Fits(dial.c_str()));
  }
  EXPECT_FALSE(KWM_TouchToneSynth::Fits((longestTones + "8").c_str()));
  EXPECT_FALSE(KWM_TouchToneSynth::Fits((longestPauses + ",").c_str()));
  EXPECT_TRUE(KWM_TouchToneSynth::Fits((longestPauses.substr(2) + "9").c_str()));
  EXPECT_EQ(KWM_TouchToneSynth::SegmentsNeeded(std::string(40000, 'A').c_str()), 80000u);
}

// A null dial string dials nothing, like an empty one, in every entry point.
TEST(EdgesApi, NullDialStringIsEmpty) {
  EXPECT_EQ(KWM_TouchToneSynth::SegmentsNeeded(nullptr), 0u);
  EXPECT_TRUE(KWM_TouchToneSynth::Fits(nullptr));
  KWM_TouchToneSynth synth(nullptr, 0.12, 0.07, 1.0, 30000.0, 0.0);
  EXPECT_EQ(synth.SegmentCount(), 0);
  EXPECT_EQ(synth.TotalDuration(), 0.0);
  double out[MaxChannels] = {1.0, 1.0};
  synth.Sample(0.0, out);
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[1], 0.0);
}

// A synthesizer that writes only its first entry, against the contract,
// rendered with two channels: the second channel is silence, not whatever the
// process held there before (a render of loud stereo first fills the stack).
TEST_F(Edges, EntriesThatASynthesizerLeavesAreZero) {
  class FirstOnly final : public Synthesizer {
   public:
    void Sample(double, double* out) override { out[0] = 7.0; }
    int NumChannels() override { return 1; }
  };
  const SineWave loud(440.0, 30000.0, 0.0);
  StereoSynthesizer stereo(loud, loud);
  ASSERT_EQ(RenderToWaveFile(stereo, other.c_str(), 0.0, 0.5, 16, 2, 22050), RiffStatus::Ok);
  FirstOnly synth;
  ASSERT_EQ(RenderToWaveFile(synth, out.c_str(), 0.0, 0.5, 16, 2, 22050), RiffStatus::Ok);
  const Bytes bytes = ReadBytes(out);
  ASSERT_EQ(bytes.size(), 44u + 4u * 11025u);
  for (std::size_t at = 44; at < bytes.size(); at += 4) {
    ASSERT_EQ(bytes[at] | bytes[at + 1] << 8, 7) << at;
    ASSERT_EQ(bytes[at + 2] | bytes[at + 3] << 8, 0) << at;
  }
}

// The exact bytes of the command's files, fixed once and checked against an
// independent model of the arithmetic and by decoding: a build that changes
// any rounding (a fused multiply-add, another time step) fails here.
TEST_F(Edges, OutputBytesAreExactlyTheReferenceOnes) {
  struct Case {
    const char* dial;
    const char* sha256;
  };
  const Case cases[] = {
      {"1-800-FLOWERS", "20b50958f7173279eaf04a838c47f5b387869ca691246d9bb9875d92d7559908"},
      {"0123456789*#", "7917f2659c5d62f5157970b0c9eb86a953345cf5170225ca8edfd560342d621b"},
      {"5,5", "df5d131954290a9dac407c927099bca3ecc5e836803d55f83d0895793fc5f27a"},
      {"(555) 123-4567", "54bc1ba66786733438441ff35e1eb881ce792e898e8f096150a52609079e0e04"},
      {",,9w", "d61b4e4468483a3612c011bbb12bb35016f6a9647f93e00f0e5c3ffb9c798c75"},
  };
  for (const Case& c : cases) {
    KWM_TouchToneSynth synth(c.dial, 0.12, 0.07, 1.0, 30000.0, 0.0);
    ASSERT_EQ(RenderToWaveFile(synth, out.c_str(), 0.0, synth.TotalDuration(), 16, 1, 22050),
              RiffStatus::Ok);
    EXPECT_EQ(testing::Sha256Hex(ReadBytes(out)), c.sha256) << c.dial;
  }
  EXPECT_EQ(testing::Sha256Hex({'a', 'b', 'c'}),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The multiply-adds that the values depend on are rounded one step at a
// time, never fused. The expected values are built here with each product
// forced through memory, so they hold whatever the platform's sine.
TEST(EdgesArithmetic, MultiplyAddsAreNotFused) {
  KWM_TouchToneSynth synth("1", 10.0, 0.07, 1.0, 30000.0 / 7.0, 100.25);
  const SineWave wave(440.7, 9999.5, 0.3);
  const double omegaHigh = synth.Segments()[0].omegaHigh;
  const double omegaLow = synth.Segments()[0].omegaLow;
  int toneMismatches = 0, waveMismatches = 0;
  double t = 0.0;
  for (int i = 0; i < 2000; ++i, t = t + 1.0 / 22050) {
    double out[2];
    synth.Sample(t, out);
    volatile double high = omegaHigh * t, low = omegaLow * t;
    volatile double product = (std::sin(high) + std::sin(low)) * (30000.0 / 7.0 * 0.5);
    if (out[0] != product + 100.25) ++toneMismatches;

    volatile double phaseless = wave.Omega() * t;
    const double x = phaseless - 0.3;
    if (wave.Value(t) != std::sin(x) * 9999.5) ++waveMismatches;
  }
  EXPECT_EQ(toneMismatches, 0);
  EXPECT_EQ(waveMismatches, 0);
}

}  // namespace
}  // namespace dialwav
