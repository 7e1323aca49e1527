// SPDX-License-Identifier: MIT
#include "dialwav/render/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

#include "dialwav/riff/wave_reader.h"
#include "dialwav/synth/waveforms.h"
#include "support/capped_files.h"
#include "support/faulty_files.h"
#include "support/temp_dir.h"

namespace dialwav {
namespace {

using testing::ReadBytes;
using testing::S16At;
using testing::U32At;

// Records the times it is sampled at and yields fixed values per channel.
class Probe final : public Synthesizer {
 public:
  explicit Probe(double left = 0, double right = 0) : left_(left), right_(right) {}
  // Both values are written whatever the channel count of the render; a mono render puts only
  // out[0] in the file.
  void Sample(double t, double* out) override {
    times.push_back(t);
    out[0] = left_;
    out[1] = right_;
  }
  int NumChannels() override { return 2; }
  // Never cleared, so a probe used for several renders holds the times of all of them; tests that
  // count frames use a fresh one.
  std::vector<double> times;

 private:
  double left_, right_;
};

// In tests of this fixture the plain name Render means this class, so the library function has to
// be called as dialwav::Render. GoogleTest builds a new fixture for each test, so no output file
// carries over from another test.
class Render : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // Must stay below dir: members are initialized in the order of declaration, and this one calls
  // dir.File.
  std::string path = dir.File("out.wav");
};

TEST_F(Render, FrameCountsFollowTheAccumulatedTime) {
  struct Case {
    double endTime;
    std::size_t frames;
  };
  // The end time is included, so 0.07 s gives 1543 whole steps plus the frame at 0, 1544 in all.
  // Where the end falls on a step, rounding in the running sum decides: 0.12 s is 2646 steps and
  // the last is still taken (2647), while 0.38 s is 8379 steps and the sum has by then passed the
  // end, leaving 8379 frames, not 8380.
  const Case cases[] = {{0.0, 1},     {0.07, 1544}, {0.12, 2647}, {0.19, 4190},
                        {0.38, 8379}, {0.5, 11025}, {1.0, 22050}, {2.0, 44100}};
  for (const Case& c : cases) {
    Probe probe;
    ASSERT_EQ(RenderToWaveFile(probe, path.c_str(), 0.0, c.endTime, 16, 1, 22050), RiffStatus::Ok);
    EXPECT_EQ(probe.times.size(), c.frames) << "endTime " << c.endTime;
    EXPECT_EQ(ReadBytes(path).size(), 44 + 2 * c.frames);
  }
}

TEST_F(Render, TimesAdvanceByRepeatedAddition) {
  Probe probe;
  ASSERT_EQ(RenderToWaveFile(probe, path.c_str(), 0.25, 0.26, 16, 1, 1000), RiffStatus::Ok);
  double t = 0.25;
  for (double seen : probe.times) {
    // Compared exactly, so the sum has to be built by the same additions as in the renderer; start
    // + k / rate can differ in the last bits and move a frame across the end time.
    EXPECT_EQ(seen, t);
    t = t + 1.0 / 1000;
  }

  Probe once;
  // Start equal to end still gives one frame, because the end is included.
  ASSERT_EQ(RenderToWaveFile(once, path.c_str(), 0.5, 0.5, 16, 1, 22050), RiffStatus::Ok);
  EXPECT_EQ(once.times, std::vector<double>{0.5});

  Probe never;
  // An end before the start is no error: the file is a bare 44-byte header with a data size of 0.
  ASSERT_EQ(RenderToWaveFile(never, path.c_str(), 1.0, 0.5, 16, 1, 22050), RiffStatus::Ok);
  EXPECT_TRUE(never.times.empty());
  const auto bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(U32At(bytes, 40), 0u);
}

TEST_F(Render, ChannelsReachTheFileInOrder) {
  Probe stereo(1000.7, -2000.7);
  // Frames at 0, 0.0005 and 0.001 s, with 4 bytes to each stereo frame.
  ASSERT_EQ(RenderToWaveFile(stereo, path.c_str(), 0.0, 0.001, 16, 2, 2000), RiffStatus::Ok);
  auto bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 44u + 3 * 4);
  for (int i = 0; i < 3; ++i) {
    // Left comes first and right two bytes later. The fraction is cut toward zero on both sides:
    // -2000.7 gives -2000, where rounding down would give -2001.
    EXPECT_EQ(S16At(bytes, 44 + 4 * i), 1000);
    EXPECT_EQ(S16At(bytes, 46 + 4 * i), -2000);
  }
  ASSERT_EQ(RenderToWaveFile(stereo, path.c_str(), 0.0, 0.001, 16, 1, 2000), RiffStatus::Ok);
  bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 44u + 3 * 2);
  EXPECT_EQ(S16At(bytes, 44), 1000);
  Probe codes(200.0, 0x1F80);
  // 8-bit output stores the low byte of the truncated value without adding an offset: 200 stays
  // 200, and 0x1F80 leaves 0x80.
  ASSERT_EQ(RenderToWaveFile(codes, path.c_str(), 0.0, 0.0, 8, 2, 8000), RiffStatus::Ok);
  bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 46u);
  EXPECT_EQ(bytes[44], 200);
  EXPECT_EQ(bytes[45], 0x80);
}

TEST_F(Render, BadParametersCreateNoFileAndSampleNothing) {
  struct Case {
    std::int16_t bits, channels;
    std::uint32_t rate;
  };
  for (const Case& c : {Case{16, 0, 22050}, Case{16, 3, 22050}, Case{12, 1, 22050},
                        Case{16, -1, 22050}, Case{16, 1, 0}}) {
    Probe probe;
    EXPECT_EQ(RenderToWaveFile(probe, path.c_str(), 0.0, 1.0, c.bits, c.channels, c.rate),
              RiffStatus::InvalidArgument);
    EXPECT_TRUE(probe.times.empty());
    // Holds only if the parameters are checked before the file is opened, since opening it for
    // writing would create it.
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  Probe probe;
  EXPECT_EQ(RenderToWaveFile(probe, nullptr, 0.0, 1.0, 16, 1, 22050), RiffStatus::InvalidArgument);
  EXPECT_TRUE(probe.times.empty());
}

TEST(Pcm16, TruncatesAndWrapsWithoutClipping) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    std::int16_t sample;
  };
  // The value is cut toward zero, then reduced modulo 2^16 into the signed range: 40000 - 65536 =
  // -25536, and -32769 + 65536 = 32767. This must also hold past the range of a 64-bit integer,
  // where a plain cast is undefined. 1e300 is a multiple of 65536 and so gives 0; NaN and the
  // infinities are given 0 as well.
  const Case cases[] = {
      {0.0, 0},
      {32767.9, 32767},
      {-1.9, -1},
      {-0.5, 0},
      {40000.0, -25536},
      {-32768.0, -32768},
      {-32769.0, 32767},
      {65536.0 * 3 + 5, 5},
      {9223372036854774784.0, -1024},  // just below 2^63
      {9223372036854777856.0, 2048},   // 2^63 + 2048
      {-9223372036854777856.0, -2048},
      {18446744073709563904.0, 12288},  // 2^64 + 12288
      {1e300, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {inf, 0},
      {-inf, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ToPcm16(c.value), c.sample) << c.value;
}

TEST_F(Render, FailingPutKeepsThePartialFile) {
  // The file takes 44 + 21 bytes: ten frames and half of the eleventh.
  testing::CappedFileSystem fs(44 + 21, testing::Cap::Limit);
  Probe probe(3.0);
  EXPECT_EQ(RenderToWaveFile(probe, path.c_str(), 0.0, 1.0, 16, 1, 1000, fs),
            RiffStatus::FileError);
  // Frames are sampled a block ahead of the file, in time order.
  EXPECT_GE(probe.times.size(), 11u);
  EXPECT_LE(probe.times.size(), 4096u);
  EXPECT_EQ(fs.OpenFiles(), 0);
  const auto bytes = *fs.Bytes();
  ASSERT_EQ(bytes.size(), 44u + 21);
  // The file holds 65 bytes, 57 of them after the size field, but the odd byte of the eleventh
  // frame is left out: 56. The data size below keeps its 0.
  EXPECT_EQ(U32At(bytes, 4), 36u + 20);  // the whole frames only
  EXPECT_EQ(U32At(bytes, 40), 0u);
  // Offset 62 is 44 + 2 * 9, the tenth and last whole frame.
  EXPECT_EQ(S16At(bytes, 62), 3);
}

// A sized stream whose writes fail: its file claims the bytes it holds
// (through the deprecated call, which closes the stream itself).
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
TEST_F(Render, FailingSizedStreamGetsTheSizesOfWhatItHolds) {
  for (const WaveEncoding encoding : {WaveEncoding::Pcm16, WaveEncoding::Ulaw}) {
    testing::CappedFileSystem fs(5000, testing::Cap::Limit);
    // Taken from the same times and rate as the render below. Either encoding needs at least 8000
    // bytes of samples for it, so the 5000-byte limit is always hit and the size announced in the
    // header is too large until corrected.
    const std::uint64_t frames = RenderFrameCount(0.0, 1.0, 8000);
    WaveStream stream(fs);
    ASSERT_EQ(stream.BeginWriteSized(path.c_str(), 8000, encoding, 1,
                                     static_cast<std::uint32_t>(frames)),
              RiffStatus::Ok);
    Probe probe(3.0);
    EXPECT_EQ(RenderToWaveStream(probe, stream, 0.0, 1.0, true), RiffStatus::FileError);
    EXPECT_EQ(stream.Mode(), RiffMode::Closed);
    EXPECT_EQ(fs.OpenFiles(), 0);
    const auto bytes = *fs.Bytes();
    ASSERT_EQ(bytes.size(), 5000u);
    // Where the samples start; the data size is the four bytes before. The expected sizes are 5000
    // - 58 = 4942 for u-law and 5000 - 44 = 4956 for 16-bit.
    const std::size_t data = encoding == WaveEncoding::Ulaw ? 58 : 44;
    EXPECT_EQ(U32At(bytes, 4), 5000u - 8);
    EXPECT_EQ(U32At(bytes, data - 4), 5000u - data) << static_cast<int>(encoding);
  }
}

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// Render into a writer: a 0 dBFS sine (peak 32767) peaks at 2^(N-1) - 1 in
// N-bit PCM and at 32767 / 32768 in float, several renders make one file,
// and the writer stays open between them.
TEST_F(Render, IntoAWriterAtEveryDepth) {
  struct Case {
    WaveEncoding encoding;
    double peak;  // as the reader gives it back
  };
  for (const Case& c : {Case{WaveEncoding::Pcm24, 8388607.0 / 8388608.0},
                        Case{WaveEncoding::Pcm32, 2147483647.0 / 2147483648.0},
                        Case{WaveEncoding::Float32, 32767.0 / 32768.0},
                        Case{WaveEncoding::Float64, 32767.0 / 32768.0},
                        Case{WaveEncoding::Pcm16, 32767.0 / 32768.0}}) {
    const SineWave sine(2000.0, 32767.0, 0.0);  // at 8000 Hz: 0, peak, 0, -peak
    MonoSynthesizer synth(sine);
    WaveWriterFormat f;
    f.sampleRate = 8000;
    f.encoding = c.encoding;
    WaveWriter writer;
    ASSERT_TRUE(writer.Open(path.c_str(), f).ok());
    ASSERT_TRUE(dialwav::Render(synth, writer, 0.0, 0.001, {}).ok());  // 9 frames
    EXPECT_TRUE(writer.IsOpen());
    // Time starts again at 0, so frame 9 of the file is the sine's first zero and v[10] its peak.
    ASSERT_TRUE(dialwav::Render(synth, writer, 0.0, 0.001, {}).ok());
    EXPECT_EQ(writer.FramesWritten(), 18u);
    ASSERT_TRUE(writer.Close().ok());
    WaveReader reader;
    ASSERT_EQ(reader.Open(path.c_str()), RiffStatus::Ok);
    // One place more than the 18 frames written, so that a surplus frame would show in got.
    double v[19] = {};
    std::size_t got = 0;
    ASSERT_EQ(reader.Read(v, 19, got), RiffStatus::Ok);
    ASSERT_EQ(got, 18u);
    EXPECT_EQ(v[1], c.peak) << NameOf(c.encoding);
    EXPECT_EQ(v[3], -c.peak) << NameOf(c.encoding);
    EXPECT_EQ(v[10], c.peak) << NameOf(c.encoding);
  }
  // More channels than a synthesizer has are refused.
  const SineWave sine(2000.0, 1.0, 0.0);
  MonoSynthesizer synth(sine);
  WaveWriterFormat f;
  f.channels = 3;
  WaveWriter writer;
  // The writer itself accepts three channels; the refusal comes from Render.
  ASSERT_TRUE(writer.Open(path.c_str(), f).ok());
  EXPECT_EQ(dialwav::Render(synth, writer, 0.0, 1.0).reason(),
            "a synthesizer gives at most 2 channels, not 3");
}

// RenderToWaveFile's clip option holds values past full scale; without it
// they wrap as before. Render into a WaveStream leaves it open for more.
TEST_F(Render, ClipOptionAndRendersIntoOneStream) {
  Probe probe(40000.0);
  for (const bool clip : {false, true}) {
    ASSERT_EQ(RenderToWaveFile(probe, path.c_str(), 0.0, 0.002, 16, 1, 1000, clip),
              RiffStatus::Ok);
    const auto bytes = ReadBytes(path);
    ASSERT_EQ(bytes.size(), 44u + 6);
    // Full scale is 32767, so 40000 is either held there or wrapped to 40000 - 65536.
    EXPECT_EQ(S16At(bytes, 44), clip ? 32767 : -25536);
  }
  WaveStream stream;
  ASSERT_EQ(stream.BeginWrite(path.c_str(), 1000, 16, 1), RiffStatus::Ok);
  // The clip option belongs to the one call: these three frames are clipped, and the two of the
  // next call, made without it, wrap in the same file.
  ASSERT_TRUE(dialwav::Render(probe, stream, 0.0, 0.002, {true}).ok());
  ASSERT_EQ(stream.Mode(), RiffMode::Writing);
  ASSERT_TRUE(dialwav::Render(probe, stream, 0.0, 0.001).ok());
  ASSERT_EQ(stream.Close(), RiffStatus::Ok);
  const auto bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 44u + 10);
  EXPECT_EQ(U32At(bytes, 40), 10u);
  EXPECT_EQ(S16At(bytes, 44), 32767);
  // 44 + 3 * 2 is the first sample of the second render.
  EXPECT_EQ(S16At(bytes, 50), -25536);
  // The stream is closed by now, which is reported as a bad argument and not as a file error.
  EXPECT_EQ(dialwav::Render(probe, stream, 0.0, 1.0).code(), StatusCode::InvalidArgument);
}

TEST_F(Render, FailuresAtTheEdgesArePassedOn) {
  {
    testing::FaultyFileSystem fs;
    fs.FailAt(testing::Op::Write, 1);  // the RIFF header: file removed
    Probe probe;
    EXPECT_EQ(RenderToWaveFile(probe, path.c_str(), 0.0, 1.0, 16, 1, 1000, fs),
              RiffStatus::FileError);
    EXPECT_TRUE(probe.times.empty());
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  {
    testing::FaultyFileSystem fs;
    // Every sample has been taken by the time the close fails, so the returned status is what
    // tells the caller that the file may be incomplete.
    fs.FailAt(testing::Op::Close, 1);
    Probe probe;
    EXPECT_EQ(RenderToWaveFile(probe, path.c_str(), 0.0, 0.01, 16, 1, 1000, fs),
              RiffStatus::FileError);
    EXPECT_EQ(probe.times.size(), 10u);  // 10 x 0.001 lies just above 0.01
    // A failed close must still not leave the file counted as open.
    EXPECT_EQ(fs.log.open, 0);
  }
  Probe probe;
  // On Linux this device can be opened but refuses data as a full disk would; the call after it
  // fails earlier, at the open, because the directory does not exist.
  EXPECT_EQ(RenderToWaveFile(probe, "/dev/full", 0.0, 0.01, 16, 1, 1000), RiffStatus::FileError);
  EXPECT_EQ(RenderToWaveFile(probe, dir.File("no/such/dir.wav").c_str(), 0.0, 0.01, 16, 1, 1000),
            RiffStatus::FileError);
}

}  // namespace
}  // namespace dialwav
