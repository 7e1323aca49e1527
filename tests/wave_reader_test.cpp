// SPDX-License-Identifier: MIT
// WaveReader: every encoding in the header shapes that other programs write,
// read from files and from streams that cannot seek; the values it gives;
// the texts of its refusals; sox and ffmpeg as oracles where installed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dialwav/riff/g711.h"
#include "dialwav/riff/wave_reader.h"
#include "dialwav/riff/wave_stream.h"
#include "support/memory_files.h"
#include "support/temp_dir.h"
#include "support/wave_bytes.h"

namespace dialwav {
namespace {

using testing::Bytes;
using testing::Chunk;
using testing::WaveFile;
using testing::WaveLayout;

struct Decoded {
  RiffStatus status = RiffStatus::Ok;
  std::string fault;
  WaveFormat format;
  bool countKnown = false;
  std::uint64_t count = 0;
  std::vector<double> values;
};

// Reads everything, a few frames at a time.
Decoded ReadAll(WaveReader& reader, RiffStatus opened) {
  Decoded d;
  d.status = opened;
  d.fault = reader.Fault();
  if (opened != RiffStatus::Ok) return d;
  d.format = reader.Format();
  d.countKnown = reader.FrameCountKnown();
  d.count = reader.FrameCount();
  std::vector<double> block(3 * d.format.channels);
  for (;;) {
    std::size_t got = 0;
    d.status = reader.Read(block.data(), 3, got);
    d.values.insert(d.values.end(), block.begin(), block.begin() + got * d.format.channels);
    if (d.status != RiffStatus::Ok) {
      d.fault = reader.Fault();
      break;
    }
    if (got < 3) break;
  }
  return d;
}

class WaveReading : public ::testing::Test {
 protected:
  Decoded FromFile(const Bytes& bytes) {
    testing::WriteBytes(path, bytes);
    WaveReader reader;
    const RiffStatus opened = reader.Open(path.c_str());
    return ReadAll(reader, opened);
  }
  Decoded FromPipe(const Bytes& bytes) {
    WaveReader reader;
    const RiffStatus opened = reader.Open(testing::PipeOf(bytes));
    return ReadAll(reader, opened);
  }

  testing::TempDir dir;
  std::string path = dir.File("in.wav");
};

constexpr double k2m7 = 1.0 / 128, k2m15 = 1.0 / 32768, k2m23 = 1.0 / 8388608,
                 k2m31 = 1.0 / 2147483648.0;

// Every encoding in the shape its writers give it, with the values that
// its extreme and small codes must give.
TEST_F(WaveReading, EveryEncodingGivesExactValues) {
  struct Case {
    const char* what;
    WaveLayout layout;
    Bytes samples;
    SampleEncoding encoding;
    std::vector<double> values;
  };
  WaveLayout ext24;  // sox and ffmpeg for 24 bits: extensible, with a fact chunk
  ext24.tag = 0xFFFE;
  ext24.bits = 24;
  ext24.channelMask = 4;
  ext24.before = {Chunk("fact", {3, 0, 0, 0})};
  WaveLayout ext20 = ext24;  // 20 significant bits in 24, left-justified
  ext20.validBits = 20;
  WaveLayout ext32 = ext24;
  ext32.bits = 32;
  ext32.channels = 2;
  ext32.channelMask = 3;
  WaveLayout extFloat = ext24;
  extFloat.subTag = 3;
  extFloat.bits = 64;
  WaveLayout extMu = ext24;
  extMu.subTag = 7;
  extMu.bits = 8;
  WaveLayout ext16x3;  // 16-bit PCM in three channels: extensible from sox
  ext16x3.tag = 0xFFFE;
  ext16x3.channels = 3;
  WaveLayout float32;  // sox: a plain chunk of 18 bytes and a fact chunk
  float32.tag = 3;
  float32.bits = 32;
  float32.cbSize = true;
  float32.before = {Chunk("fact", {2, 0, 0, 0})};
  WaveLayout mu = float32;
  mu.tag = 7;
  mu.bits = 8;
  WaveLayout alaw = mu;  // ffmpeg: a LIST chunk too
  alaw.tag = 6;
  alaw.before.push_back(Chunk("LIST", {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 3, 0, 0, 0, 'x', 'y', 'z'}));
  WaveLayout pcm8;
  pcm8.bits = 8;
  WaveLayout pcm16x2;
  pcm16x2.channels = 2;
  WaveLayout pcm24;  // a plain chunk for 24 bits, as some writers give
  pcm24.bits = 24;
  WaveLayout pcm12;  // 12 significant bits in two bytes
  pcm12.bits = 12;
  WaveLayout pcm32;
  pcm32.bits = 32;
  WaveLayout rf64;  // ffmpeg -rf64 always: ds64 first, sizes all ones
  rf64.container = "RF64";
  WaveLayout bw64 = rf64;
  bw64.container = "BW64";
  bw64.tag = 3;
  bw64.bits = 32;
  WaveLayout eight;
  eight.channels = 8;

  const Case cases[] = {
      {"8-bit", pcm8, {0x00, 0x80, 0xFF, 0x81}, SampleEncoding::Pcm, {-1, 0, 127 * k2m7, k2m7}},
      {"16-bit stereo", pcm16x2, {0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00, 0xFF, 0xFF},
       SampleEncoding::Pcm, {-1, 32767 * k2m15, k2m15, -k2m15}},
      {"24-bit plain", pcm24, {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00},
       SampleEncoding::Pcm, {-1, 8388607 * k2m23, k2m23}},
      {"12-bit in 16", pcm12, {0x10, 0x00, 0xF0, 0xFF}, SampleEncoding::Pcm, {16 * k2m15, -16 * k2m15}},
      {"32-bit plain", pcm32, {0, 0, 0, 0x80, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F},
       SampleEncoding::Pcm, {-1, k2m31, 2147483647 * k2m31}},
      {"24-bit extensible", ext24, {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x40, 0x02, 0x00, 0x00},
       SampleEncoding::Pcm, {-k2m23, 0.5, 2 * k2m23}},
      {"20 of 24 bits", ext20, {0x10, 0x00, 0x00, 0xF0, 0xFF, 0xFF}, SampleEncoding::Pcm,
       {16 * k2m23, -16 * k2m23}},
      {"32-bit extensible stereo", ext32, {0, 0, 0, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF},
       SampleEncoding::Pcm, {-0.5, -k2m31}},
      {"16-bit extensible, 3 channels", ext16x3, {0, 0x40, 0, 0xC0, 1, 0}, SampleEncoding::Pcm,
       {0.5, -0.5, k2m15}},
      {"float 32", float32, testing::EncodeSamples(SampleEncoding::Float, 32, {0.5, -0.25, 1.5}),
       SampleEncoding::Float, {0.5, -0.25, 1.5}},
      {"float 64 extensible", extFloat,
       testing::EncodeSamples(SampleEncoding::Float, 64, {0.1, -1e-300}), SampleEncoding::Float,
       {0.1, -1e-300}},
      {"mu-law", mu, {0xFF, 0x00, 0x80, 0x7E}, SampleEncoding::Ulaw,
       {0, -32124 * k2m15, 32124 * k2m15, -8 * k2m15}},
      {"mu-law extensible", extMu, {0x80}, SampleEncoding::Ulaw, {32124 * k2m15}},
      {"A-law", alaw, {0xD5, 0x55, 0xAA, 0x2A}, SampleEncoding::Alaw,
       {8 * k2m15, -8 * k2m15, 32256 * k2m15, -32256 * k2m15}},
      {"RF64", rf64, {0x00, 0x40, 0x00, 0xC0}, SampleEncoding::Pcm, {0.5, -0.5}},
      {"BW64 float", bw64, testing::EncodeSamples(SampleEncoding::Float, 32, {0.75}),
       SampleEncoding::Float, {0.75}},
      {"8 channels", eight, testing::EncodeSamples(SampleEncoding::Pcm, 16, {0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, -1}),
       SampleEncoding::Pcm, {0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, -1}},
  };
  for (const Case& c : cases) {
    const Bytes file = WaveFile(c.layout, c.samples);
    for (const bool pipe : {false, true}) {
      const Decoded d = pipe ? FromPipe(file) : FromFile(file);
      ASSERT_EQ(d.status, RiffStatus::Ok) << c.what << (pipe ? " (pipe): " : ": ") << d.fault;
      EXPECT_EQ(d.format.encoding, c.encoding) << c.what;
      EXPECT_EQ(d.values, c.values) << c.what << (pipe ? " (pipe)" : "");
      const std::uint64_t frames = c.values.size() / c.layout.channels;
      EXPECT_TRUE(d.countKnown) << c.what;  // from the data size
      EXPECT_EQ(d.count, frames) << c.what;
    }
    // The same as 16-bit integers where they hold them exactly; refused
    // (and nothing read) elsewhere.
    testing::WriteBytes(path, file);
    WaveReader reader;
    ASSERT_EQ(reader.Open(path.c_str()), RiffStatus::Ok) << c.what;
    std::vector<std::int16_t> integers(c.values.size() + c.layout.channels);
    std::size_t got = 7;
    const RiffStatus status = reader.Read(integers.data(), integers.size() / c.layout.channels, got);
    const bool fits = c.encoding != SampleEncoding::Float && reader.Format().containerBits <= 16;
    EXPECT_EQ(reader.FitsInt16(), fits) << c.what;
    if (!fits) {
      EXPECT_EQ(status, RiffStatus::InvalidArgument) << c.what;
      EXPECT_EQ(got, 0u) << c.what;
      EXPECT_NE(reader.Fault().find("does not fit 16-bit integers"), std::string::npos) << c.what;
      continue;
    }
    ASSERT_EQ(status, RiffStatus::Ok) << c.what << ": " << reader.Fault();
    ASSERT_EQ(got * c.layout.channels, c.values.size()) << c.what;
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      EXPECT_EQ(integers[i], c.values[i] * 32768) << c.what << ", value " << i;
    }
  }
}

// 16-bit samples go from the file straight into the caller's frames: reads
// of every size, from one frame to more than the whole file, within the
// file's buffer, across it and past it, give the values as stored, and the
// part of a frame at the end of a file whose data size was left open is
// dropped.
TEST_F(WaveReading, SixteenBitReadsOfEverySizeGiveTheStoredValues) {
  constexpr std::size_t kFrames = 100003;  // 400 KB: several times the file's buffer
  std::vector<std::int16_t> stored(2 * kFrames);
  Bytes samples;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    stored[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(i * 7919u));
    const auto bits = static_cast<std::uint16_t>(stored[i]);
    samples.push_back(static_cast<std::uint8_t>(bits & 0xFFu));
    samples.push_back(static_cast<std::uint8_t>(bits >> 8));
  }
  samples.push_back(0x55);  // half a sample: no frame
  WaveLayout layout;
  layout.channels = 2;
  layout.dataSize = 0;  // left open: up to the end of the file
  testing::WriteBytes(path, WaveFile(layout, samples));
  for (const std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{8191},
                                  std::size_t{16384}, std::size_t{30000}, kFrames + 5}) {
    WaveReader reader;
    ASSERT_EQ(reader.Open(path.c_str()), RiffStatus::Ok) << reader.Fault();
    std::vector<std::int16_t> got, buffer(2 * block);
    for (;;) {
      std::size_t n = 0;
      ASSERT_EQ(reader.Read(buffer.data(), block, n), RiffStatus::Ok) << "blocks of " << block;
      got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(2 * n));
      if (n < block) break;
    }
    EXPECT_TRUE(got == stored) << "blocks of " << block << ": " << got.size() << " values";
    EXPECT_EQ(reader.FramesRead(), kFrames) << "blocks of " << block;
  }
}

TEST_F(WaveReading, FloatOutputIsExactUpTo24Bits) {
  WaveLayout layout;
  layout.bits = 24;
  const Bytes file = WaveFile(layout, {0x01, 0x00, 0x00, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80});
  testing::WriteBytes(path, file);
  WaveReader reader;
  ASSERT_EQ(reader.Open(path.c_str()), RiffStatus::Ok);
  float values[4];
  std::size_t got = 0;
  ASSERT_EQ(reader.Read(values, 4, got), RiffStatus::Ok);
  ASSERT_EQ(got, 3u);
  EXPECT_EQ(values[0], static_cast<float>(k2m23));
  EXPECT_EQ(values[1], static_cast<float>(8388607 * k2m23));
  EXPECT_EQ(values[2], -1.0f);
  EXPECT_EQ(reader.FramesRead(), 3u);
  // At the end: Ok with nothing.
  EXPECT_EQ(reader.Read(values, 4, got), RiffStatus::Ok);
  EXPECT_EQ(got, 0u);
}

// Where the data ends: at the data size when it is real; at the end of the
// input when it is 0, all ones, or beyond the input; partial frames dropped;
// chunks behind the data never read as samples.
TEST_F(WaveReading, DataSizesLeftOpenRunToTheEndOfTheInput) {
  const Bytes samples = testing::EncodeSamples(SampleEncoding::Pcm, 16, {0.5, -0.5, 0.25});
  struct Case {
    const char* what;
    std::uint64_t dataSize;
    bool trailer;       // a LIST chunk behind the samples
    std::size_t extra;  // bytes of a partial frame behind the samples
    std::size_t frames;
  };
  const Case cases[] = {
      {"exact", testing::kActualSize, true, 0, 3},
      {"0, as an unfinished file", 0, false, 0, 3},
      {"0 with a partial frame", 0, false, 1, 3},
      {"all ones, as a stream", 0xFFFFFFFF, false, 0, 3},
      {"past the end", 1000, false, 1, 3},
      {"smaller than the samples", 4, true, 0, 2},
      {"odd, with the pad byte and a chunk behind", 5, true, 0, 2},
  };
  for (const Case& c : cases) {
    WaveLayout layout;
    layout.dataSize = c.dataSize;
    if (c.trailer) layout.after = {Chunk("LIST", {'I', 'N', 'F', 'O'})};
    Bytes body = samples;
    body.resize(body.size() + c.extra, 0x55);
    const Bytes file = WaveFile(layout, body);
    for (const bool pipe : {false, true}) {
      const Decoded d = pipe ? FromPipe(file) : FromFile(file);
      ASSERT_EQ(d.status, RiffStatus::Ok) << c.what << ": " << d.fault;
      const std::vector<double> all = {0.5, -0.5, 0.25};
      EXPECT_EQ(d.values, std::vector<double>(all.begin(), all.begin() + c.frames))
          << c.what << (pipe ? " (pipe)" : "");
      // A file tells its frames beforehand; a stream with its size left open does not.
      const bool open = c.dataSize == 0 || c.dataSize == 0xFFFFFFFF;
      EXPECT_EQ(d.countKnown, !(pipe && open)) << c.what << (pipe ? " (pipe)" : "");
      if (!pipe) {
        EXPECT_EQ(d.count, c.frames) << c.what;
      }
    }
  }
}

// Every refusal names what was found; none is empty.
TEST_F(WaveReading, RefusalsNameWhatWasFound) {
  auto with = [](auto change) {
    WaveLayout s;
    change(s);
    return WaveFile(s, {0, 0, 0, 0});
  };
  struct Case {
    Bytes file;
    const char* fault;
  };
  Bytes notWave = with([](WaveLayout&) {});
  std::memcpy(notWave.data() + 8, "AVI ", 4);
  Bytes rifx = with([](WaveLayout&) {});
  std::memcpy(rifx.data(), "RIFX", 4);
  Bytes guid = with([](WaveLayout& s) { s.tag = 0xFFFE; });
  guid[12 + 8 + 24 + 4] = 0x21;  // the subformat GUID's Data2: no longer that of a format tag
  Bytes shortFmt = {'R', 'I', 'F', 'F', 20, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 4, 0, 0, 0, 1, 0, 1, 0};
  Bytes dataFirst = {'R', 'I', 'F', 'F', 12, 0, 0, 0, 'W', 'A', 'V', 'E', 'd', 'a', 't', 'a', 0, 0, 0, 0};
  Bytes noData = with([](WaveLayout&) {});
  noData.resize(36);  // the format chunk and nothing behind it
  Bytes cut = with([](WaveLayout& s) { s.before = {Chunk("LIST", Bytes(100, 0))}; });
  cut.resize(60);
  const Case cases[] = {
      {{}, "the input is empty"},
      {{'R', 'I', 'F', 'F', 0}, "the input ends inside the RIFF header, after 5 bytes"},
      {{'h', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd'},
       "not a RIFF file (it starts with \"hell\")"},
      {rifx, "not a RIFF file (it starts with \"RIFX\", big-endian RIFF)"},
      {notWave, "a RIFF file of form \"AVI \", not WAVE"},
      {shortFmt, "\"fmt \" chunk of 4 bytes, too short"},
      {dataFirst, "\"data\" chunk before the \"fmt \" chunk"},
      {noData, "no \"data\" chunk"},
      {cut, "the input ends inside the \"LIST\" chunk, before a \"data\" chunk"},
      {with([](WaveLayout& s) { s.tag = 2; }),
       "format tag 0x0002 (Microsoft ADPCM); only PCM, IEEE float, mu-law and A-law are read"},
      {with([](WaveLayout& s) { s.tag = 0x1234; }),
       "format tag 0x1234; only PCM, IEEE float, mu-law and A-law are read"},
      {with([](WaveLayout& s) { s.tag = 0xFFFE; s.subTag = 0x55; }),
       "extensible subformat 0x0055 (MPEG layer 3); only PCM, IEEE float, mu-law and A-law are read"},
      {guid,
       "extensible subformat {00000001-0021-0010-8000-00AA00389B71}; only PCM, IEEE float, mu-law "
       "and A-law are read"},
      {with([](WaveLayout& s) { s.channels = 9; }), "9 channels; 1 to 8 are read"},
      {with([](WaveLayout& s) { s.channels = 0; }), "0 channels; 1 to 8 are read"},
      {with([](WaveLayout& s) { s.rate = 0; }), "sample rate of 0"},
      {with([](WaveLayout& s) { s.bits = 40; }), "40-bit PCM; 8, 16, 24 and 32 bits are read"},
      {with([](WaveLayout& s) { s.bits = 0; }), "0-bit PCM; 8, 16, 24 and 32 bits are read"},
      {with([](WaveLayout& s) { s.tag = 3; s.bits = 16; }),
       "16-bit IEEE float; 32 and 64 bits are read"},
      {with([](WaveLayout& s) { s.tag = 7; s.bits = 16; }), "16-bit mu-law; 8 bits are read"},
      {with([](WaveLayout& s) { s.blockAlign = 3; }),
       "block alignment 3 does not match 1 channels of 16 bits"},
      {with([](WaveLayout& s) { s.tag = 0xFFFE; s.bits = 16; s.validBits = 17; }),
       "17 valid bits in a 16-bit sample"},
  };
  for (const Case& c : cases) {
    for (const bool pipe : {false, true}) {
      const Decoded d = pipe ? FromPipe(c.file) : FromFile(c.file);
      EXPECT_EQ(d.status, RiffStatus::FileError) << c.fault;
      EXPECT_EQ(d.fault, c.fault);
    }
  }
  WaveReader reader;
  EXPECT_EQ(reader.Open(static_cast<const char*>(nullptr)), RiffStatus::InvalidArgument);
  EXPECT_EQ(reader.Open(std::unique_ptr<File>()), RiffStatus::InvalidArgument);
  EXPECT_EQ(reader.Open(dir.File("absent.wav").c_str()), RiffStatus::FileError);
  EXPECT_EQ(reader.Fault().rfind("cannot be opened: ", 0), 0u) << reader.Fault();
  EXPECT_GT(reader.Fault().size(), std::string("cannot be opened: ").size());
  std::size_t got = 1;
  float value;
  EXPECT_EQ(reader.Read(&value, 1, got), RiffStatus::FileError);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(reader.Fault(), "not open");
}

#ifndef _WIN32
// A read that fails says what the system said: a directory opens, and
// reading it fails.
TEST_F(WaveReading, FailedReadsSayWhatFailed) {
  WaveReader reader;
  EXPECT_EQ(reader.Open(dir.path().string().c_str()), RiffStatus::FileError);
  EXPECT_EQ(reader.Fault().rfind("error reading the RIFF header: ", 0), 0u) << reader.Fault();
}
#endif

// The file layer skips a chunk inside its buffer: many tiny chunks before
// the data cost no read each, and every byte of the samples still arrives.
TEST_F(WaveReading, SkipsManySmallChunks) {
  WaveLayout layout;
  for (int i = 0; i < 20000; ++i) layout.before.push_back(Chunk(i % 2 ? "JUNK" : "pad ", Bytes(i % 3, 7)));
  const std::vector<double> values = {0.5, -0.5, 0.25, -0.25};
  const Bytes file = WaveFile(layout, testing::EncodeSamples(SampleEncoding::Pcm, 16, values));
  for (const bool pipe : {false, true}) {
    const Decoded d = pipe ? FromPipe(file) : FromFile(file);
    ASSERT_EQ(d.status, RiffStatus::Ok) << d.fault;
    EXPECT_EQ(d.values, values);
  }
}

// Our own writer's files read back as the fixed-layout reader reads them.
TEST_F(WaveReading, ReadsWhatTheWriterWrote) {
  for (const int bits : {8, 16}) {
    for (const std::uint16_t channels : {1, 2}) {
      std::vector<std::int16_t> frames;
      for (int i = 0; i < 1000 * channels; ++i) {
        const int v = (i * 7919) % 65536 - 32768;
        frames.push_back(static_cast<std::int16_t>(bits == 8 ? (v & 0xFF) : v));
      }
      {
        WaveStream out;
        ASSERT_EQ(out.BeginWrite(path.c_str(), 11025, static_cast<std::int16_t>(bits), channels),
                  RiffStatus::Ok);
        ASSERT_EQ(out.PutSamples(frames.data(), 1000), RiffStatus::Ok);
        ASSERT_EQ(out.Close(), RiffStatus::Ok);
      }
      WaveReader reader;
      const Decoded d = ReadAll(reader, reader.Open(path.c_str()));
      ASSERT_EQ(d.status, RiffStatus::Ok) << d.fault;
      EXPECT_EQ(d.format.sampleRate, 11025u);
      EXPECT_EQ(d.format.channels, channels);
      EXPECT_EQ(d.format.containerBits, bits);
      EXPECT_EQ(d.count, 1000u);
      ASSERT_EQ(d.values.size(), frames.size());
      for (std::size_t i = 0; i < frames.size(); ++i) {
        const double expected = bits == 8 ? (frames[i] - 128) / 128.0 : frames[i] / 32768.0;
        ASSERT_EQ(d.values[i], expected) << bits << " bits, value " << i;
      }
    }
  }
}

TEST(G711, ExpandsAsTheStandardAndEncodesBack) {
  // Segment ends and signs, from the G.711 tables.
  EXPECT_EQ(UlawToLinear(0xFF), 0);
  EXPECT_EQ(UlawToLinear(0x7F), 0);
  EXPECT_EQ(UlawToLinear(0x80), 32124);
  EXPECT_EQ(UlawToLinear(0x00), -32124);
  EXPECT_EQ(UlawToLinear(0xFE), 8);
  EXPECT_EQ(UlawToLinear(0xEF), 132);
  EXPECT_EQ(AlawToLinear(0xD5), 8);
  EXPECT_EQ(AlawToLinear(0x55), -8);
  EXPECT_EQ(AlawToLinear(0xAA), 32256);
  EXPECT_EQ(AlawToLinear(0x2A), -32256);
  EXPECT_EQ(AlawToLinear(0xC5), 264);
  for (int c = 0; c < 256; ++c) {
    const auto code = static_cast<std::uint8_t>(c);
    if (code != 0x7F) {  // 0x7F is -0, which encodes as +0
      EXPECT_EQ(LinearToUlaw(UlawToLinear(code)), code) << c;
    }
    EXPECT_EQ(LinearToAlaw(AlawToLinear(code)), code) << c;
  }
  EXPECT_EQ(LinearToUlaw(32767), 0x80);
  EXPECT_EQ(LinearToUlaw(-32768), 0x00);
  EXPECT_EQ(LinearToAlaw(32767), 0xAA);
  EXPECT_EQ(LinearToAlaw(-32768), 0x2A);
}

// sox and ffmpeg write every encoding (as files and as streams into a
// pipe) and convert it to 64-bit floats themselves: the reader agrees.
TEST_F(WaveReading, AgreesWithSoxAndFfmpeg) {
#ifdef _WIN32
  GTEST_SKIP() << "sox and ffmpeg are run through the POSIX shell";
#else
  const bool sox = std::system("sox --version >/dev/null 2>&1") == 0;
  const bool ffmpeg = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
  if (!sox && !ffmpeg) GTEST_SKIP() << "neither sox nor ffmpeg is installed";
  // The scratch directory's name holds no quote: it goes into the commands
  // as it is.
  std::string wav(1, '\'');
  wav += dir.File("tool.wav");
  wav += '\'';
  const std::string raw = dir.File("tool.f64");
  struct Case {
    bool bySox;
    std::string make;  // writes the file
  };
  std::vector<Case> cases;
  for (const char* e : {"-e unsigned -b 8", "-e signed -b 16", "-e signed -b 24", "-e signed -b 32",
                        "-e floating-point -b 32", "-e floating-point -b 64", "-e mu-law",
                        "-e a-law"}) {
    for (const bool pipe : {false, true}) {
      std::string make = "sox -n -r 8000 -c 2 ";
      make += e;
      make += pipe ? " -t wav -" : " " + wav;
      make += " synth 0.05 sine 300-3000 sine 500 vol 0.9";
      if (pipe) make += " 2>/dev/null | cat > " + wav;
      cases.push_back({true, make});
    }
  }
  for (const char* codec : {"pcm_u8", "pcm_s16le", "pcm_s24le", "pcm_s32le", "pcm_f32le",
                            "pcm_f64le", "pcm_mulaw", "pcm_alaw", "rf64"}) {
    for (const bool pipe : {false, true}) {
      std::string make = "ffmpeg -v error -y -f lavfi -i 'sine=f=700:r=8000:d=0.05,volume=0.9' ";
      const bool rf64 = std::strcmp(codec, "rf64") == 0;
      if (rf64 && pipe) continue;
      make += rf64 ? "-c:a pcm_s16le -rf64 always" : std::string("-c:a ") + codec;
      make += pipe ? " -f wav - | cat > " + wav : " -ac 3 " + wav;
      cases.push_back({false, make});
    }
  }
  int checked = 0;
  for (const Case& c : cases) {
    if ((c.bySox && !sox) || (!c.bySox && !ffmpeg)) continue;
    ASSERT_EQ(std::system(c.make.c_str()), 0) << c.make;
    // The tool's own reading of its file as 64-bit floats.
    std::string convert = c.bySox ? "sox " : "ffmpeg -v error -y -i ";
    convert += wav;
    convert += c.bySox ? " -t f64 -L '" : " -f f64le -c:a pcm_f64le '";
    convert += raw;
    convert += "'";
    ASSERT_EQ(std::system(convert.c_str()), 0) << convert;
    const Bytes ref = testing::ReadBytes(raw);
    WaveReader reader;
    const Decoded d = ReadAll(reader, reader.Open(dir.File("tool.wav").c_str()));
    ASSERT_EQ(d.status, RiffStatus::Ok) << c.make << ": " << d.fault;
    ASSERT_EQ(d.values.size() * 8, ref.size()) << c.make;
    for (std::size_t i = 0; i < d.values.size(); ++i) {
      std::uint64_t bits = 0;  // little-endian, whatever the host
      for (int b = 7; b >= 0; --b) bits = bits << 8 | ref[8 * i + static_cast<std::size_t>(b)];
      double r;
      std::memcpy(&r, &bits, 8);
      // sox rounds to its 32-bit integers on the way; 8-bit and G.711 are exact.
      ASSERT_NEAR(d.values[i], r, 1e-9) << c.make << ", value " << i;
    }
    ++checked;
  }
  EXPECT_GT(checked, 0);
#endif
}

}  // namespace
}  // namespace dialwav
