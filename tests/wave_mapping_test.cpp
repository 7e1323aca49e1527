// SPDX-License-Identifier: MIT
// WaveMapping: the samples in place equal what the streams read, in the
// header shapes that WaveReader takes; what cannot be mapped is refused with
// a reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "dialwav/riff/byte_order.h"
#include "dialwav/riff/wave_mapping.h"
#include "dialwav/riff/wave_reader.h"
#include "dialwav/riff/wave_stream.h"
#include "support/temp_dir.h"
#include "support/wave_bytes.h"

namespace dialwav {
namespace {

using testing::Bytes;
using testing::Chunk;
using testing::WaveFile;
using testing::WaveLayout;

constexpr bool kLittleHost = std::endian::native == std::endian::little;

Bytes DataBytes(const WaveMapping& m) {
  Bytes b;
  for (const std::byte v : m.Data()) b.push_back(static_cast<std::uint8_t>(v));
  return b;
}

// Files of our writer, 16 and 8 bits: the mapped samples are GetRaw16's and
// GetRaw8's, and they move with the mapping.
TEST(WaveMapping, HoldsWhatTheWriterWrote) {
  testing::TempDir dir;
  const std::string path = dir.File("w.wav");
  constexpr std::uint32_t kFrames = 3001;
  std::vector<std::int16_t> values(2 * kFrames);
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<std::int16_t>(i * 7919u + 32768u);
  }
  for (const std::int16_t bits : {16, 8}) {
    WaveStream out;
    ASSERT_EQ(out.BeginWrite(path.c_str(), 44100, bits, 2), RiffStatus::Ok);
    ASSERT_EQ(out.PutSamples(values.data(), kFrames), RiffStatus::Ok);
    ASSERT_EQ(out.Close(), RiffStatus::Ok);

    WaveStream in;
    ASSERT_EQ(in.BeginRead(path.c_str()), RiffStatus::Ok);
    ASSERT_EQ(in.SampleCount(), kFrames);
    Bytes stored;
    if (bits == 16) {
      std::vector<std::int16_t> raw(2 * kFrames);
      ASSERT_EQ(in.GetRaw16(raw.data(), 2 * kFrames), RiffStatus::Ok);
      for (const std::int16_t v : raw) testing::Put(stored, static_cast<std::uint16_t>(v), 2);
    } else {
      stored.resize(2 * kFrames);
      ASSERT_EQ(in.GetRaw8(stored.data(), 2 * kFrames), RiffStatus::Ok);
    }

    WaveMapping mapped;
    ASSERT_EQ(mapped.Open(path.c_str()), RiffStatus::Ok) << mapped.Fault();
    EXPECT_EQ(mapped.Fault(), "");
    EXPECT_EQ(mapped.FrameCount(), kFrames);
    EXPECT_EQ(mapped.DataStart(), 44u);
    EXPECT_EQ(mapped.Format().sampleRate, 44100u);
    EXPECT_EQ(mapped.Format().channels, 2);
    EXPECT_EQ(mapped.Format().containerBits, bits);
    EXPECT_EQ(DataBytes(mapped), stored) << bits << " bits";
    EXPECT_EQ(mapped.HasSamples16(), bits == 16 && kLittleHost);
    if (mapped.HasSamples16()) {
      const std::span<const std::int16_t> typed = mapped.Samples16();
      ASSERT_EQ(typed.size(), values.size());
      EXPECT_TRUE(std::equal(typed.begin(), typed.end(), values.begin()));
    } else {
      EXPECT_TRUE(mapped.Samples16().empty());
    }

    // Moved, the bytes stay where they are; the source is closed.
    const std::byte* at = mapped.Data().data();
    WaveMapping moved(std::move(mapped));
    // What a move leaves behind is part of the contract.
    // NOLINTBEGIN(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_FALSE(mapped.IsOpen());
    EXPECT_TRUE(mapped.Data().empty());
    // NOLINTEND(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_EQ(moved.Data().data(), at);
    mapped = std::move(moved);
    EXPECT_EQ(mapped.Data().data(), at);
    EXPECT_EQ(DataBytes(mapped), stored);
  }
}

// The headers of other programs, walked by WaveReader's parser: the data
// found where the reader finds it, its size taken as the reader takes it.
TEST(WaveMapping, TakesTheHeadersTheReaderTakes) {
  testing::TempDir dir;
  const std::string path = dir.File("h.wav");
  WaveLayout extensible;
  extensible.tag = 0xFFFE;
  extensible.channels = 2;
  extensible.channelMask = 3;
  extensible.before = {Chunk("LIST", {'I', 'N', 'F', 'O', 'x'})};  // odd: a pad byte follows
  WaveLayout rf64;
  rf64.container = "RF64";
  rf64.after = {Chunk("junk", Bytes(6, 0xEE))};
  WaveLayout open;  // data size 0: to the end, the partial frame left out
  open.dataSize = 0;
  WaveLayout allOnes = open;
  allOnes.dataSize = 0xFFFFFFFF;
  WaveLayout cutShort;  // the size promises more than the file holds
  cutShort.dataSize = 1000;
  WaveLayout mu;
  mu.tag = 7;
  mu.bits = 8;
  mu.cbSize = true;
  const Bytes six = {0x01, 0x80, 0xFF, 0x7F, 0x00, 0x00};
  struct Case {
    const char* what;
    WaveLayout layout;
    Bytes samples;
    std::uint64_t frames;
    bool typed;  // 16-bit PCM
  };
  const Case cases[] = {
      {"extensible, LIST before", extensible, {1, 2, 3, 4, 5, 6, 7, 8}, 2, true},
      {"RF64, a chunk after", rf64, six, 3, true},
      {"size 0", open, {1, 2, 3, 4, 5}, 2, true},
      {"size 0xFFFFFFFF", allOnes, {1, 2, 3, 4, 5}, 2, true},
      {"cut short", cutShort, six, 3, true},
      {"mu-law", mu, {0xFF, 0x00, 0x80}, 3, false},
  };
  for (const Case& c : cases) {
    testing::WriteBytes(path, WaveFile(c.layout, c.samples));
    WaveReader reader;
    ASSERT_EQ(reader.Open(path.c_str()), RiffStatus::Ok) << c.what << ": " << reader.Fault();
    WaveMapping mapped;
    ASSERT_EQ(mapped.Open(path.c_str()), RiffStatus::Ok) << c.what << ": " << mapped.Fault();
    EXPECT_EQ(mapped.FrameCount(), c.frames) << c.what;
    EXPECT_EQ(mapped.FrameCount(), reader.FrameCount()) << c.what;
    EXPECT_EQ(mapped.DataStart(), static_cast<std::uint64_t>(reader.DataStart())) << c.what;
    EXPECT_EQ(mapped.Format().formatTag, c.layout.tag) << c.what;
    EXPECT_EQ(mapped.Format().channelMask, c.layout.channelMask) << c.what;
    const std::size_t bytes = c.frames * mapped.Format().blockAlign;
    EXPECT_EQ(DataBytes(mapped), Bytes(c.samples.begin(), c.samples.begin() + bytes)) << c.what;
    EXPECT_EQ(mapped.HasSamples16(), c.typed && kLittleHost) << c.what;
    EXPECT_EQ(mapped.Samples16().size(), mapped.HasSamples16() ? bytes / 2 : 0) << c.what;
  }
}

// What cannot be mapped, or is no WAVE file, is refused with the reason; a
// mapping that was open is released by the failed Open.
TEST(WaveMapping, RefusesWithAReason) {
  testing::TempDir dir;
  const std::string good = dir.File("good.wav");
  testing::WriteBytes(good, WaveFile(WaveLayout{}, {1, 2}));
  const std::string empty = dir.File("empty.wav");
  testing::WriteBytes(empty, {});
  const std::string text = dir.File("text.wav");
  testing::WriteBytes(text, {'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v', 'e', ' ', 'f', 'i', 'l', 'e'});
  const std::string avi = dir.File("avi.wav");
  Bytes aviBytes;
  testing::PutText(aviBytes, "RIFF");
  testing::Put(aviBytes, 4, 4);
  testing::PutText(aviBytes, "AVI ");
  testing::WriteBytes(avi, aviBytes);
  struct Case {
    std::string path;
    const char* fault;
  };
  std::vector<Case> cases = {
      {dir.File("missing.wav"), "cannot be opened: "},
      {empty, "the input is empty"},
      {text, "not a RIFF file (it starts with \"not \")"},
      {avi, "a RIFF file of form \"AVI \", not WAVE"},
  };
#ifndef _WIN32
  const std::string fifo = dir.File("fifo.wav");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({fifo, "not a regular file"});  // at once: no writer is waited for
#endif
  for (const Case& c : cases) {
    WaveMapping mapped;
    ASSERT_EQ(mapped.Open(good.c_str()), RiffStatus::Ok) << mapped.Fault();
    EXPECT_EQ(mapped.Open(c.path.c_str()), RiffStatus::FileError) << c.path;
    EXPECT_EQ(mapped.Fault().rfind(c.fault, 0), 0u) << c.path << ": " << mapped.Fault();
    EXPECT_FALSE(mapped.IsOpen()) << c.path;
    EXPECT_TRUE(mapped.Data().empty()) << c.path;
    EXPECT_EQ(mapped.FrameCount(), 0u) << c.path;
  }
  WaveMapping mapped;
  EXPECT_EQ(mapped.Open(nullptr), RiffStatus::InvalidArgument);
  EXPECT_EQ(mapped.Fault(), "no file name");
}

}  // namespace
}  // namespace dialwav
