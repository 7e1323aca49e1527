// SPDX-License-Identifier: MIT
#include "dialwav/riff/wave_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dialwav/riff/wave_reader.h"
#include "support/capped_files.h"
#include "support/memory_files.h"
#include "support/temp_dir.h"

namespace dialwav {
namespace {

using testing::ReadBytes;
using testing::U16At;
using testing::U32At;
using Bytes = std::vector<std::uint8_t>;

std::uint64_t U64At(const Bytes& b, std::size_t at) {
  return U32At(b, at) | std::uint64_t{U32At(b, at + 4)} << 32;
}

std::string IdAt(const Bytes& b, std::size_t at) {
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                     b.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

// The offset of a chunk behind "WAVE", or 0.
std::size_t ChunkAt(const Bytes& b, const char* id) {
  for (std::size_t at = 12; at + 8 <= b.size();) {
    if (IdAt(b, at) == id) return at;
    const std::uint32_t size = U32At(b, at + 4);
    at += 8 + size + (size & 1);
  }
  return 0;
}

// Values of every channel at every frame: a tone per channel, with full
// scale in both directions and a value past it among them.
std::vector<double> Signal(std::size_t frames, std::size_t channels) {
  std::vector<double> v(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < channels; ++c) {
      v[i * channels + c] = 0.9 * std::sin(0.01 * static_cast<double>((c + 1) * i));
    }
  }
  v[0] = 1.0;
  if (v.size() > 2) {
    v[1] = -1.0;
    v[2] = 1.5;
  }
  return v;
}

// What a value becomes in the encoding, as the reader gives it back.
double Stored(double x, WaveEncoding e) {
  if (e == WaveEncoding::Float64) return x;
  if (e == WaveEncoding::Float32) return static_cast<float>(x);
  if (IsG711(e)) return 0.0;  // compared within the companding step below
  const double scale = std::ldexp(1.0, BitsOf(e) - 1);
  return std::clamp(std::nearbyint(x * scale), -scale, scale - 1) / scale;
}

class WaveWriting : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::string path = dir.File("out.wav");
};

struct Layout {
  WaveEncoding encoding;
  bool fact;
  std::uint16_t channels;
  std::uint16_t tag;  // as stored
  std::uint32_t formatBytes;
  std::uint32_t mask;  // extensible only
};

const Layout kLayouts[] = {
    {WaveEncoding::Pcm16, false, 1, 1, 16, 0},
    {WaveEncoding::Pcm8, false, 2, 1, 16, 0},
    {WaveEncoding::Pcm24, false, 1, 0xFFFE, 40, 0x4},
    {WaveEncoding::Pcm24, false, 2, 0xFFFE, 40, 0x3},
    {WaveEncoding::Pcm32, false, 1, 0xFFFE, 40, 0x4},
    {WaveEncoding::Pcm32, false, 3, 0xFFFE, 40, 0x7},
    {WaveEncoding::Float64, true, 1, 3, 18, 0},
    {WaveEncoding::Float32, true, 1, 3, 18, 0},
    {WaveEncoding::Float64, true, 2, 3, 18, 0},
    {WaveEncoding::Float32, true, 4, 0xFFFE, 40, 0x33},
    {WaveEncoding::Pcm16, false, 5, 0xFFFE, 40, 0x37},
    {WaveEncoding::Pcm24, false, 6, 0xFFFE, 40, 0x3F},
    {WaveEncoding::Float64, true, 7, 0xFFFE, 40, 0x70F},
    {WaveEncoding::Pcm32, false, 8, 0xFFFE, 40, 0x63F},
    {WaveEncoding::Ulaw, true, 1, 7, 18, 0},
    {WaveEncoding::Alaw, true, 8, 0xFFFE, 40, 0x63F},
};

// Each layout's header, and the values read back by the project's reader.
TEST_F(WaveWriting, LayoutsAndValuesReadBack) {
  const std::size_t frames = 1001;  // odd: 8-bit mono data gets its pad byte
  for (const Layout& l : kLayouts) {
    const std::string name = std::string(NameOf(l.encoding)) + " x" + std::to_string(l.channels);
    const std::vector<double> values = Signal(frames, l.channels);
    WaveWriterFormat f;
    f.sampleRate = 16000;
    f.encoding = l.encoding;
    f.channels = l.channels;
    WaveWriter w;
    ASSERT_TRUE(w.Open(path.c_str(), f).ok()) << name;
    ASSERT_TRUE(w.Write(values.data(), frames).ok()) << name;
    const Status closed = w.Close();
    ASSERT_TRUE(closed.ok()) << name << ": " << closed.reason();

    const Bytes b = ReadBytes(path);
    const std::uint32_t align = l.channels * BitsOf(l.encoding) / 8u;
    const std::uint32_t data = static_cast<std::uint32_t>(frames) * align;
    ASSERT_EQ(b.size(), WaveWriter::FileBytes(f, frames)) << name;
    EXPECT_EQ(IdAt(b, 0), "RIFF");
    EXPECT_EQ(U32At(b, 4), b.size() - 8) << name;
    EXPECT_EQ(IdAt(b, 12), "fmt ");
    EXPECT_EQ(U32At(b, 16), l.formatBytes) << name;
    EXPECT_EQ(U16At(b, 20), l.tag) << name;
    EXPECT_EQ(U32At(b, 28), 16000u * align) << name;
    EXPECT_EQ(U16At(b, 32), align) << name;
    if (l.tag == 0xFFFE) {
      EXPECT_EQ(U16At(b, 36), 22u) << name;
      EXPECT_EQ(U16At(b, 38), BitsOf(l.encoding)) << name;
      EXPECT_EQ(U32At(b, 40), l.mask) << name;
    }
    const std::size_t fact = ChunkAt(b, "fact");
    EXPECT_EQ(fact != 0, l.fact) << name;
    if (fact != 0) {
      EXPECT_EQ(U32At(b, fact + 8), frames) << name;
    }
    const std::size_t at = ChunkAt(b, "data");
    ASSERT_NE(at, 0u) << name;
    EXPECT_EQ(U32At(b, at + 4), data) << name;
    EXPECT_EQ(at + 8 + data + (data & 1), b.size()) << name;

    WaveReader reader;
    ASSERT_EQ(reader.Open(path.c_str()), RiffStatus::Ok) << name << ": " << reader.Fault();
    EXPECT_EQ(reader.FrameCount(), frames) << name;
    EXPECT_EQ(reader.Format().channelMask, l.tag == 0xFFFE ? l.mask : 0u) << name;
    std::vector<double> back(frames * l.channels + l.channels);
    std::size_t got = 0;
    ASSERT_EQ(reader.Read(back.data(), frames + 1, got), RiffStatus::Ok);
    ASSERT_EQ(got, frames) << name;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (IsG711(l.encoding)) {
        // Within G.711's step at the value (1/16 of it, and 1/256 at zero).
        const double held = std::clamp(values[i], -1.0, 32767.0 / 32768);
        ASSERT_NEAR(back[i], held, std::fabs(held) / 16 + 1.0 / 256) << name << " " << i;
      } else {
        ASSERT_EQ(back[i], Stored(values[i], l.encoding)) << name << " " << i;
      }
    }
  }
}

// The 16-bit and integer entry points store the values that the command's
// depths ask for: 16-bit values shifted up, integers at their own depth.
TEST_F(WaveWriting, IntegerEntryPoints) {
  struct Case {
    WaveEncoding encoding;
    std::int16_t value16;
    std::int32_t valueInt;
    Bytes stored16, storedInt;
  };
  const Case cases[] = {
      {WaveEncoding::Pcm24, -2, 8388607 + 1000, {0x00, 0xFE, 0xFF}, {0xFF, 0xFF, 0x7F}},
      {WaveEncoding::Pcm32, 1, -5, {0x00, 0x00, 0x01, 0x00}, {0xFB, 0xFF, 0xFF, 0xFF}},
      {WaveEncoding::Pcm8, 32767, -200, {0xFF}, {0x00}},
      {WaveEncoding::Pcm16, -32768, 40000, {0x00, 0x80}, {0xFF, 0x7F}},
  };
  for (const Case& c : cases) {
    for (const bool wide : {false, true}) {
      WaveWriterFormat f;
      f.encoding = c.encoding;
      WaveWriter w;
      ASSERT_TRUE(w.Open(path.c_str(), f).ok());
      ASSERT_TRUE((wide ? w.WriteInt(&c.valueInt, 1) : w.Write(&c.value16, 1)).ok());
      ASSERT_TRUE(w.Close().ok());
      const Bytes b = ReadBytes(path);
      const Bytes& want = wide ? c.storedInt : c.stored16;
      const std::size_t at = ChunkAt(b, "data") + 8;
      ASSERT_GE(b.size(), at + want.size());
      EXPECT_EQ(Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
                      b.begin() + static_cast<std::ptrdiff_t>(at + want.size())),
                want)
          << NameOf(c.encoding) << (wide ? " int" : " 16-bit");
    }
  }
  WaveWriterFormat f;
  f.encoding = WaveEncoding::Float32;
  WaveWriter w;
  ASSERT_TRUE(w.Open(path.c_str(), f).ok());
  const std::int32_t one = 1;
  const Status refused = w.WriteInt(&one, 1);
  EXPECT_EQ(refused.code(), StatusCode::InvalidArgument);
  EXPECT_EQ(refused.reason(), "integer samples for float32");
}

// Formats that cannot be written are refused before any file is made, with
// the reason.
TEST_F(WaveWriting, RefusalsCreateNoFile) {
  struct Case {
    WaveWriterFormat format;
    const char* reason;
  };
  const auto with = [](auto change) {
    WaveWriterFormat f;
    change(f);
    return f;
  };
  const Case cases[] = {
      {with([](WaveWriterFormat& f) { f.channels = 9; }), "9 channels; 1 to 8 are written"},
      {with([](WaveWriterFormat& f) { f.channels = 0; }), "0 channels; 1 to 8 are written"},
      {with([](WaveWriterFormat& f) { f.sampleRate = 0; }), "sample rate of 0"},
      {with([](WaveWriterFormat& f) { f.encoding = static_cast<WaveEncoding>(9); }),
       "unknown encoding 9"},
      {with([](WaveWriterFormat& f) {
         f.channels = 2;
         f.channelMask = 0x7;
       }),
       "channel mask 0x00000007 names more speakers than 2 channels"},
      {with([](WaveWriterFormat& f) {
         f.encoding = WaveEncoding::Float64;
         f.channels = 8;
         f.sampleRate = 70000000;
       }),
       "sample rate 70000000 too high: the bytes per second pass 32 bits"},
  };
  for (const Case& c : cases) {
    WaveWriter w;
    const Status s = w.Open(path.c_str(), c.format);
    EXPECT_EQ(s.code(), StatusCode::InvalidArgument) << c.reason;
    EXPECT_EQ(s.reason(), c.reason);
    EXPECT_FALSE(std::filesystem::exists(path)) << c.reason;
  }
  WaveWriter w;
  EXPECT_EQ(w.Close().code(), StatusCode::InvalidArgument);
  const double v = 0;
  EXPECT_EQ(w.Write(&v, 1).code(), StatusCode::InvalidArgument);
  const Status missing = w.Open(dir.File("no/such/dir.wav").c_str(), WaveWriterFormat{});
  EXPECT_EQ(missing.code(), StatusCode::FileError);
  EXPECT_NE(missing.reason().find("cannot create"), std::string::npos) << missing.reason();
}

// sox, ffmpeg and libsndfile (sndfile-convert, into a 64-bit float WAVE
// file) read every layout to the values the project's reader gives.
TEST_F(WaveWriting, PeersReadTheSameValues) {
#ifdef _WIN32
  GTEST_SKIP() << "the peers are run through the POSIX shell";
#else
  struct Tool {
    const char* name;
    const char* probe;
    const char* convert;  // %s: the WAVE file, then the output
  };
  const Tool tools[] = {
      {"sox", "sox --version", "sox -V1 '%s' -t f64 -L '%s'"},
      {"ffmpeg", "ffmpeg -version", "ffmpeg -v error -y -i '%s' -f f64le -c:a pcm_f64le '%s'"},
      {"libsndfile", "sndfile-convert -h",
       "sndfile-convert -float64 '%s' '%s.wav' >/dev/null && cp '%s.wav' '%s'"},
  };
  const std::string raw = dir.File("peer.f64");
  int checked = 0;
  for (const Tool& t : tools) {
    if (std::system((std::string(t.probe) + " >/dev/null 2>&1").c_str()) != 0) continue;
    for (const Layout& l : kLayouts) {
      const std::string name = std::string(t.name) + " on " + NameOf(l.encoding) + " x" +
                               std::to_string(l.channels);
      std::vector<double> values = Signal(400, l.channels);
      for (double& v : values) v = std::clamp(v, -1.0, 1.0);
      for (const Rf64Mode mode : {Rf64Mode::AsNeeded, Rf64Mode::Always}) {
        WaveWriterFormat f;
        f.sampleRate = 8000;
        f.encoding = l.encoding;
        f.channels = l.channels;
        f.rf64 = mode;
        WaveWriter w;
        ASSERT_TRUE(w.Open(path.c_str(), f).ok());
        ASSERT_TRUE(w.Write(values.data(), 400).ok());
        ASSERT_TRUE(w.Close().ok());
        char command[1024];
        std::snprintf(command, sizeof command, t.convert, path.c_str(), raw.c_str(), raw.c_str(),
                      raw.c_str());
        ASSERT_EQ(std::system(command), 0) << command;
        std::vector<double> theirs;
        if (std::strcmp(t.name, "libsndfile") == 0) {
          WaveReader back;
          ASSERT_EQ(back.Open(raw.c_str()), RiffStatus::Ok) << name << ": " << back.Fault();
          theirs.resize(values.size() + l.channels);
          std::size_t got = 0;
          ASSERT_EQ(back.Read(theirs.data(), 401, got), RiffStatus::Ok);
          theirs.resize(got * l.channels);
        } else {
          const Bytes b = ReadBytes(raw);
          theirs.resize(b.size() / 8);
          for (std::size_t i = 0; i < theirs.size(); ++i) {
            std::uint64_t bits = 0;
            for (int k = 7; k >= 0; --k) bits = bits << 8 | b[8 * i + static_cast<std::size_t>(k)];
            std::memcpy(&theirs[i], &bits, 8);
          }
        }
        WaveReader ours;
        ASSERT_EQ(ours.Open(path.c_str()), RiffStatus::Ok);
        std::vector<double> mine(values.size() + l.channels);
        std::size_t got = 0;
        ASSERT_EQ(ours.Read(mine.data(), 401, got), RiffStatus::Ok);
        mine.resize(got * l.channels);
        ASSERT_EQ(theirs.size(), mine.size()) << name;
        for (std::size_t i = 0; i < mine.size(); ++i) {
          // sox keeps 32-bit integers on the way.
          ASSERT_NEAR(theirs[i], mine[i], 1e-9) << name << ", value " << i;
        }
        ++checked;
      }
    }
  }
  if (checked == 0) GTEST_SKIP() << "none of sox, ffmpeg and sndfile-convert is installed";
#endif
}

// A caller's mask other than the usual one makes even a stereo file
// extensible.
TEST_F(WaveWriting, ChannelMaskOfTheCaller) {
  WaveWriterFormat f;
  f.channels = 2;
  f.channelMask = 0x600;  // side left and right
  WaveWriter w;
  ASSERT_TRUE(w.Open(path.c_str(), f).ok());
  EXPECT_TRUE(w.Extensible());
  ASSERT_TRUE(w.Close().ok());
  WaveReader r;
  ASSERT_EQ(r.Open(path.c_str()), RiffStatus::Ok);
  EXPECT_EQ(r.Format().channelMask, 0x600u);
}

// With the frame count known the header is final from the start; another
// count at Close is a failure, and a named file then claims what it holds.
TEST_F(WaveWriting, KnownFrameCount) {
  for (const std::uint64_t put : {5u, 3u, 7u}) {
    WaveWriterFormat f;
    f.encoding = WaveEncoding::Float32;
    f.frames = 5;
    WaveWriter w;
    ASSERT_TRUE(w.Open(path.c_str(), f).ok());
    const std::vector<double> values(put, 0.25);
    ASSERT_TRUE(w.Write(values.data(), put).ok());
    const Status closed = w.Close();
    EXPECT_EQ(closed.ok(), put == 5) << put;
    if (put != 5) {
      EXPECT_EQ(closed.reason(), std::to_string(put) + " frames written, 5 announced");
    }
    const Bytes b = ReadBytes(path);
    EXPECT_EQ(U32At(b, 4), b.size() - 8) << put;
    EXPECT_EQ(U32At(b, ChunkAt(b, "data") + 4), 4 * put) << put;
    EXPECT_EQ(U32At(b, ChunkAt(b, "fact") + 8), put) << put;
  }
}

// After a failed write the file claims the whole frames it holds, and the
// writer reports the failure until Close.
TEST_F(WaveWriting, FailedWriteLeavesATrueHeader) {
  for (const bool known : {false, true}) {
    testing::CappedFileSystem fs(1000, testing::Cap::Limit);
    WaveWriterFormat f;
    f.encoding = WaveEncoding::Pcm24;
    f.channels = 2;
    if (known) f.frames = 400;
    WaveWriter w(fs);
    ASSERT_TRUE(w.Open("x.wav", f).ok());
    const std::vector<double> values(800, 0.5);
    const Status failed = w.Write(values.data(), 400);
    EXPECT_EQ(failed.code(), StatusCode::FileError);
    EXPECT_EQ(w.Write(values.data(), 1).code(), StatusCode::FileError);
    EXPECT_EQ(w.Close().reason(), failed.reason());
    const Bytes& b = *fs.Bytes();
    ASSERT_EQ(b.size(), 1000u);
    EXPECT_EQ(U32At(b, 4), 992u);
    // 68 header bytes; 932 data bytes hold 155 frames and 2 bytes of another.
    EXPECT_EQ(U32At(b, 64), 932u);
    EXPECT_EQ(fs.OpenFiles(), 0);
  }
}

// A file layer that keeps the first bytes written at each offset and only
// the length beyond: files past 4 GiB without the disk.
class HeadFileSystem final : public FileSystem {
 public:
  class Head final : public File {
   public:
    explicit Head(HeadFileSystem& fs) : fs_(fs) {}
    bool WriteBlock(const void* data, std::size_t count) override {
      const auto* bytes = static_cast<const std::uint8_t*>(data);
      for (std::size_t i = 0; i < count && position_ + i < fs_.head.size(); ++i) {
        fs_.head[static_cast<std::size_t>(position_) + i] = bytes[i];
      }
      position_ += static_cast<std::int64_t>(count);
      fs_.length = std::max(fs_.length, position_);
      return true;
    }
    bool ReadBlock(void*, std::size_t) override { return false; }
    int ReadByte() override { return -1; }
    bool Flush() override { return true; }
    bool Seek(std::int64_t offset) override {
      position_ = offset;
      return true;
    }
    std::int64_t Tell() override { return position_; }
    std::int64_t Length() override { return fs_.length; }
    bool Close() override { return true; }

   private:
    HeadFileSystem& fs_;
    std::int64_t position_ = 0;
  };
  std::unique_ptr<File> OpenForWriting(const char*) override {
    length = 0;
    return std::make_unique<Head>(*this);
  }
  std::unique_ptr<File> OpenForReading(const char*) override { return nullptr; }
  bool Remove(const char*) override { return true; }

  Bytes head = Bytes(256, 0);
  std::int64_t length = 0;
};

// RF64: from the start for a known count past 4 GiB, or always when asked;
// a RIFF file without the JUNK chunk's room refuses to pass 4 GiB.
TEST_F(WaveWriting, Rf64FromTheStart) {
  HeadFileSystem fs;
  WaveWriterFormat f;
  f.encoding = WaveEncoding::Float64;
  f.channels = 8;
  f.frames = (std::uint64_t{1} << 26) + 3;  // 4 GiB + 192 bytes of data
  WaveWriter w(fs);
  ASSERT_TRUE(w.Open("x", f).ok());
  const std::uint64_t data = f.frames * 64;
  EXPECT_EQ(IdAt(fs.head, 0), "RF64");
  EXPECT_EQ(U32At(fs.head, 4), UINT32_MAX);
  EXPECT_EQ(IdAt(fs.head, 12), "ds64");
  EXPECT_EQ(U32At(fs.head, 16), 28u);
  const std::uint64_t header = 12 + 36 + 48 + 12 + 8;
  EXPECT_EQ(U64At(fs.head, 20), header - 8 + data);
  EXPECT_EQ(U64At(fs.head, 28), data);
  EXPECT_EQ(U64At(fs.head, 36), f.frames);
  EXPECT_EQ(IdAt(fs.head, 48), "fmt ");
  EXPECT_EQ(U32At(fs.head, 104), UINT32_MAX);  // the data chunk's own size
  EXPECT_EQ(WaveWriter::FileBytes(f, f.frames), header + data);
  EXPECT_EQ(w.Close().code(), StatusCode::FileError);  // none of the frames came

  // A RIFF file of unknown size refuses a write that would pass 4 GiB, before
  // it writes any of it.
  WaveWriterFormat riff;
  riff.encoding = WaveEncoding::Pcm32;
  riff.channels = 8;
  WaveWriter r(fs);
  ASSERT_TRUE(r.Open("y", riff).ok());
  const std::vector<std::int32_t> few(8, 1);
  ASSERT_TRUE(r.WriteInt(few.data(), 1).ok());
  const Status s = r.WriteInt(few.data(), std::uint64_t{1} << 27);
  EXPECT_EQ(s.code(), StatusCode::FileError);
  EXPECT_EQ(s.reason(), "the data passes the 4 GiB of a RIFF file (RF64 not asked for)");
  EXPECT_EQ(fs.length, 12 + 48 + 8 + 32);
  EXPECT_EQ(r.Close().reason(), s.reason());
  EXPECT_EQ(U32At(fs.head, 64), 32u);
}

// A JUNK chunk reserved at the start stays in a file below 4 GiB, and every
// small RF64 file is read by the project's reader.
TEST_F(WaveWriting, ReservedJunkAndSmallRf64) {
  for (const Rf64Mode mode : {Rf64Mode::Reserve, Rf64Mode::Always}) {
    for (const bool known : {false, true}) {
      WaveWriterFormat f;
      f.encoding = WaveEncoding::Pcm24;
      f.channels = 2;
      f.rf64 = mode;
      if (known) f.frames = 3;
      WaveWriter w;
      ASSERT_TRUE(w.Open(path.c_str(), f).ok());
      const double values[6] = {0.5, -0.5, 0.25, -0.25, 0, 1};
      ASSERT_TRUE(w.Write(values, 3).ok());
      ASSERT_TRUE(w.Close().ok());
      const Bytes b = ReadBytes(path);
      const bool rf64 = mode == Rf64Mode::Always;
      const bool junk = mode == Rf64Mode::Reserve && !known;
      EXPECT_EQ(IdAt(b, 0), rf64 ? "RF64" : "RIFF");
      EXPECT_EQ(IdAt(b, 12), rf64 ? "ds64" : junk ? "JUNK" : "fmt ");
      if (rf64) {
        EXPECT_EQ(U64At(b, 20), b.size() - 8);
        EXPECT_EQ(U64At(b, 28), 18u);
        EXPECT_EQ(U64At(b, 36), 3u);
      }
      WaveReader r;
      ASSERT_EQ(r.Open(path.c_str()), RiffStatus::Ok) << r.Fault();
      EXPECT_EQ(r.Format().container, MakeFourCC(rf64 ? "RF64" : "RIFF"));
      EXPECT_EQ(r.FrameCount(), 3u);
    }
  }
}

// Past 4 GiB with the JUNK chunk reserved: Close turns it into ds64.
TEST_F(WaveWriting, ReservedJunkBecomesDs64PastFourGiB) {
  // 4 GiB of samples go through the conversion: too slow under an emulator.
  if (std::string(DIALWAV_LAUNCHER_TEXT).size() > 0) GTEST_SKIP() << "not under an emulator";
  HeadFileSystem fs;
  WaveWriterFormat f;
  f.encoding = WaveEncoding::Pcm32;
  f.channels = 8;
  f.rf64 = Rf64Mode::Reserve;
  WaveWriter w(fs);
  ASSERT_TRUE(w.Open("x", f).ok());
  EXPECT_EQ(IdAt(fs.head, 12), "JUNK");
  const std::vector<std::int32_t> block(1 << 20, 7);  // 128 Ki frames: 4 MiB
  const std::uint64_t frames = (std::uint64_t{1} << 27) + 5;  // 4 GiB + 160 bytes
  std::uint64_t done = 0;
  for (; done + (1 << 17) <= frames; done += 1 << 17) {
    ASSERT_TRUE(w.WriteInt(block.data(), 1 << 17).ok());
  }
  ASSERT_TRUE(w.WriteInt(block.data(), frames - done).ok());
  ASSERT_TRUE(w.Close().ok());
  const std::uint64_t header = 12 + 36 + 48 + 8;
  const std::uint64_t data = frames * 32;
  EXPECT_EQ(static_cast<std::uint64_t>(fs.length), header + data);
  EXPECT_EQ(IdAt(fs.head, 0), "RF64");
  EXPECT_EQ(U32At(fs.head, 4), UINT32_MAX);
  EXPECT_EQ(IdAt(fs.head, 12), "ds64");
  EXPECT_EQ(U64At(fs.head, 20), header + data - 8);
  EXPECT_EQ(U64At(fs.head, 28), data);
  EXPECT_EQ(U64At(fs.head, 36), frames);
  EXPECT_EQ(IdAt(fs.head, 96), "data");
  EXPECT_EQ(U32At(fs.head, 100), UINT32_MAX);
}

// WaveReader::Seek: to any frame of a file, also past the 32-bit frame
// indices of an RF64 file, and an error on a pipe or past the end.
TEST_F(WaveWriting, ReaderSeeksToAFrame) {
  WaveWriterFormat f;
  f.encoding = WaveEncoding::Pcm24;
  f.channels = 2;
  std::vector<std::int32_t> values(2000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int32_t>(i * 1000);
  WaveWriter w;
  ASSERT_TRUE(w.Open(path.c_str(), f).ok());
  ASSERT_TRUE(w.WriteInt(values.data(), 1000).ok());
  ASSERT_TRUE(w.Close().ok());
  WaveReader r;
  ASSERT_EQ(r.Open(path.c_str()), RiffStatus::Ok);
  double frame[2] = {};
  std::size_t got = 0;
  for (const std::uint64_t to : {500u, 3u, 999u, 0u}) {
    ASSERT_TRUE(r.Seek(to).ok()) << to;
    ASSERT_EQ(r.Read(frame, 1, got), RiffStatus::Ok);
    ASSERT_EQ(got, 1u);
    EXPECT_EQ(frame[1], static_cast<double>((2 * to + 1) * 1000) / 8388608.0) << to;
    EXPECT_EQ(r.FramesRead(), to + 1);
  }
  ASSERT_TRUE(r.Seek(1000).ok());
  ASSERT_EQ(r.Read(frame, 1, got), RiffStatus::Ok);
  EXPECT_EQ(got, 0u);
  const Status past = r.Seek(1001);
  EXPECT_EQ(past.code(), StatusCode::InvalidArgument);
  EXPECT_EQ(past.reason(), "frame 1001 is past the end (1000 frames)");

  EXPECT_TRUE(r.LastStatus().ok());
  EXPECT_EQ(r.Open(dir.File("missing.wav").c_str()), RiffStatus::FileError);
  EXPECT_EQ(r.LastStatus().code(), StatusCode::FileError);
  EXPECT_EQ(r.LastStatus().reason(), r.Fault());

  WaveReader piped;
  ASSERT_EQ(piped.Open(testing::PipeOf(ReadBytes(path))), RiffStatus::Ok);
  const Status pipe = piped.Seek(1);
  EXPECT_EQ(pipe.code(), StatusCode::InvalidArgument);
  EXPECT_EQ(pipe.reason(), "cannot seek in a stream (a pipe or standard input)");
  EXPECT_EQ(WaveReader().Seek(0).code(), StatusCode::InvalidArgument);

  // An 8-bit RF64 file of 2^33 frames, computed rather than stored: each
  // sample byte is the low byte of its offset.
  HeadFileSystem fs;
  WaveWriterFormat big;
  big.encoding = WaveEncoding::Pcm8;
  big.frames = std::uint64_t{1} << 33;
  WaveWriter header(fs);
  ASSERT_TRUE(header.Open("x", big).ok());
  const std::size_t start = 12 + 36 + 24 + 8;
  const Bytes head(fs.head.begin(), fs.head.begin() + start);
  (void)header.Close();
  WaveReader computed;
  ASSERT_EQ(computed.Open(std::make_unique<testing::ComputedFile>(
                head, static_cast<std::int64_t>(start + big.frames),
                [](std::int64_t at) { return static_cast<std::uint8_t>(at); }, true)),
            RiffStatus::Ok)
      << computed.Fault();
  EXPECT_EQ(computed.FrameCount(), big.frames);
  const std::uint64_t to = (std::uint64_t{1} << 32) + 77;
  ASSERT_TRUE(computed.Seek(to).ok());
  ASSERT_EQ(computed.Read(frame, 1, got), RiffStatus::Ok);
  ASSERT_EQ(got, 1u);
  const auto byte = static_cast<std::uint8_t>(start + to);
  EXPECT_EQ(frame[0], (byte - 128) / 128.0);
}

}  // namespace
}  // namespace dialwav
