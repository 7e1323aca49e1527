// SPDX-License-Identifier: MIT
// The .au and raw writer and the view of .au and headerless input as WAVE:
// header bytes, samples in each encoding, round trips through WaveReader,
// and the refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dialwav/riff/au_raw_input.h"
#include "dialwav/riff/au_raw_writer.h"
#include "dialwav/riff/g711.h"
#include "dialwav/riff/wave_reader.h"
#include "support/memory_files.h"

namespace dialwav {
namespace {

// Joins four bytes into one number, most significant first: 0, 0, 0x1F, 0x40 give 0x1F40 = 8000.
// The casts come before the shifts because a byte of 0x80 or more, promoted to int and shifted by
// 24, would reach the sign bit. Nothing checks the length, so a caller must have established that
// at + 3 is inside b.
std::uint32_t U32BE(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// 255 and 256 differ in both bytes, so a swapped byte order shows; the two extremes test sign and
// 8-bit rounding. The count is odd, which makes the two pieces in Write unequal and would expose a
// pad byte after 8-bit data.
const std::vector<std::int16_t> kValues = {0, 1, -1, 255, 256, -32768, 32767, 12345, -12345};

// A file in memory that keeps its bytes after Close, and reads them back.
class Bytes final : public File {
 public:
  // For writing: the vector is borrowed and must outlive this object. from_ stays empty, so reads
  // find the end at once.
  explicit Bytes(std::vector<std::uint8_t>* to) : to_(to) {}
  // For reading: to_ stays null, so WriteBlock must not be called on such an object. piece must
  // not be 0, or the loop in ReadSome would never advance.
  Bytes(std::vector<std::uint8_t> from, std::size_t piece) : from_(std::move(from)), piece_(piece) {}
  bool WriteBlock(const void* data, std::size_t count) override {
    const auto* p = static_cast<const std::uint8_t*>(data);
    to_->insert(to_->end(), p, p + count);
    return true;
  }
  // Hands out at most piece bytes a call, as a pipe may.
  std::size_t ReadSome(void* data, std::size_t count) override {
    std::size_t n = 0;
    while (n < count && at_ < from_.size()) {
      // piece_ caps each copy, not the total: the loop runs on until count bytes are delivered or
      // from_ is used up, so a result below count means the end of the input.
      const std::size_t take = std::min({count - n, from_.size() - at_, piece_});
      std::memcpy(static_cast<std::uint8_t*>(data) + n, from_.data() + at_, take);
      at_ += take;
      n += take;
    }
    return n;
  }
  // A request for 0 bytes counts as a failure. A short read also returns false, but the bytes that
  // were left have been consumed by then.
  bool ReadBlock(void* data, std::size_t count) override {
    return count != 0 && ReadSome(data, count) == count;
  }
  int ReadByte() override {
    std::uint8_t b;
    return ReadSome(&b, 1) == 1 ? b : -1;
  }
  bool Flush() override { return true; }
  // Without seeking, and with WriteBlock only appending, a header cannot be patched later: its
  // sizes must be right when first written. Input likewise has to be taken front to back.
  bool Seek(std::int64_t) override { return false; }
  // Counts bytes read; writing leaves it at 0.
  std::int64_t Tell() override { return static_cast<std::int64_t>(at_); }
  std::int64_t Length() override { return -1; }
  bool Close() override { return true; }

 private:
  std::vector<std::uint8_t>* to_ = nullptr;
  std::vector<std::uint8_t> from_;
  std::size_t at_ = 0, piece_ = SIZE_MAX;
};

// Encodes values at a fixed 8000 Hz and returns the finished file's bytes. The division into
// frames drops a remainder, so values should hold a multiple of channels.
std::vector<std::uint8_t> Write(AudioContainer container, WaveEncoding encoding,
                                std::uint16_t channels, const std::vector<std::int16_t>& values) {
  std::vector<std::uint8_t> bytes;
  AuRawWriter writer;
  const std::uint64_t frames = values.size() / channels;
  EXPECT_TRUE(writer.Begin(std::make_unique<Bytes>(&bytes), container, encoding, 8000, channels,
                           frames)
                  .ok());
  // In two pieces, as the rendering loop hands them over.
  const std::size_t half = frames / 2;
  EXPECT_TRUE(writer.Put(values.data(), half).ok());
  // Put counts frames while the pointer moves by values, hence half * channels. Nine mono values
  // go as 4 and 5 frames, ten stereo values as 2 and 3.
  EXPECT_TRUE(writer.Put(values.data() + half * channels, frames - half).ok());
  EXPECT_TRUE(writer.Close().ok());
  return bytes;
}

// The 16-bit values WaveReader gives for an input seen through OpenAsWave.
std::vector<std::int16_t> ReadBack(std::vector<std::uint8_t> bytes, const RawFormat* raw,
                                   std::size_t piece, WaveFormat* format = nullptr) {
  std::unique_ptr<File> wave;
  const Status seen = OpenAsWave(std::make_unique<Bytes>(std::move(bytes), piece), raw, wave);
  EXPECT_TRUE(seen.ok()) << seen.reason();
  // Without a wave there is nothing to open; the empty result makes the caller's comparison fail
  // instead.
  if (!seen.ok()) return {};
  WaveReader reader;
  EXPECT_EQ(reader.Open(std::move(wave)), RiffStatus::Ok) << reader.Fault();
  if (format != nullptr) *format = reader.Format();
  std::vector<std::int16_t> out(4096);
  std::size_t got = 0;
  // Read takes and reports frames, the vector holds values: for stereo 4096 values are room for
  // 2048 frames, and got is multiplied back below. Input beyond that room would be cut off.
  EXPECT_EQ(reader.Read(out.data(), out.size() / reader.Format().channels, got), RiffStatus::Ok);
  out.resize(got * reader.Format().channels);
  return out;
}

TEST(AuRawWriter, HeaderAndSamplesOfEachEncoding) {
  struct Case {
    WaveEncoding encoding;
    std::uint32_t code;
    std::size_t bytes;
  };
  for (const Case& c : {Case{WaveEncoding::Pcm16, 3, 2}, Case{WaveEncoding::Pcm8, 2, 1},
                        Case{WaveEncoding::Ulaw, 1, 1}, Case{WaveEncoding::Alaw, 27, 1}}) {
    const auto au = Write(AudioContainer::Au, c.encoding, 1, kValues);
    const auto raw = Write(AudioContainer::Raw, c.encoding, 1, kValues);
    // An assertion that stops the test, because the loop below indexes by these sizes.
    ASSERT_EQ(raw.size(), kValues.size() * c.bytes) << "no header, no pad byte";
    ASSERT_EQ(au.size(), 24 + raw.size());
    EXPECT_EQ(std::string(au.begin(), au.begin() + 4), ".snd");
    // After the magic come five big-endian words: data offset, data size in bytes, encoding,
    // sample rate and channels.
    EXPECT_EQ(U32BE(au, 4), 24u);
    EXPECT_EQ(U32BE(au, 8), raw.size());
    EXPECT_EQ(U32BE(au, 12), c.code);
    EXPECT_EQ(U32BE(au, 16), 8000u);
    EXPECT_EQ(U32BE(au, 20), 1u);
    for (std::size_t i = 0; i < kValues.size(); ++i) {
      const std::int16_t v = kValues[i];
      // Unsigned, so that the shift yields the plain high byte: -12345 is 0xCFC7, stored as C7 CF
      // in raw and CF C7 in .au.
      const auto u = static_cast<std::uint16_t>(v);
      switch (c.encoding) {
        case WaveEncoding::Pcm16:
          EXPECT_EQ(raw[2 * i], u & 0xFF) << v;  // little-endian as in WAVE
          EXPECT_EQ(raw[2 * i + 1], u >> 8) << v;
          EXPECT_EQ(au[24 + 2 * i], u >> 8) << v;  // big-endian
          EXPECT_EQ(au[24 + 2 * i + 1], u & 0xFF) << v;
          break;
        case WaveEncoding::Pcm8: {
          // Unsigned in raw, as in WAVE; signed in .au; the same rounding.
          const int top = std::min(127, (v + 128) >> 8);
          // Adding 128 before the shift rounds to the nearest step. 32767 would give 128 and is
          // held at 127, so raw stores 255; -12345 gives -48, stored as 80 in raw and as 0xD0 in
          // .au.
          EXPECT_EQ(raw[i], top + 128) << v;
          EXPECT_EQ(static_cast<std::int8_t>(au[24 + i]), top) << v;
          break;
        }
        case WaveEncoding::Ulaw:
          // The expected codes come from the library's own conversion, so this checks their
          // placement, not the mu-law table itself.
          EXPECT_EQ(raw[i], LinearToUlaw(v));
          EXPECT_EQ(au[24 + i], LinearToUlaw(v));
          break;
        case WaveEncoding::Alaw:
          EXPECT_EQ(raw[i], LinearToAlaw(v));
          EXPECT_EQ(au[24 + i], LinearToAlaw(v));
          break;
        default:  // WAVE's only: no layout here
          ADD_FAILURE() << "no raw or .au layout for " << NameOf(c.encoding);
          break;
      }
    }
  }
}

// One writer goes through all the refusals and then a valid Begin, so a refused Begin has to leave
// it usable.
TEST(AuRawWriter, RefusesWhatItCannotWrite) {
  std::vector<std::uint8_t> bytes;
  AuRawWriter writer;
  EXPECT_EQ(writer.Begin(std::make_unique<Bytes>(&bytes), AudioContainer::Wave,
                         WaveEncoding::Pcm16, 8000, 1, 1).code(),
            StatusCode::InvalidArgument);
  EXPECT_EQ(writer.Begin(std::make_unique<Bytes>(&bytes), AudioContainer::Raw,
                         WaveEncoding::Pcm16, 0, 1, 1).code(),
            StatusCode::InvalidArgument);
  // An .au data size field says at most 0xFFFFFFFE bytes.
  EXPECT_EQ(writer.Begin(std::make_unique<Bytes>(&bytes), AudioContainer::Au, WaveEncoding::Ulaw,
                         8000, 1, 0xFFFFFFFFull).code(),
            StatusCode::FileError);
  // The refusals must come before any output. In the last one a mono mu-law frame is one byte, so
  // 0xFFFFFFFF frames exceed the limit by exactly one.
  EXPECT_TRUE(bytes.empty());
  // Frames put must be the frames announced.
  ASSERT_TRUE(writer.Begin(std::make_unique<Bytes>(&bytes), AudioContainer::Raw,
                           WaveEncoding::Pcm16, 8000, 1, 3).ok());
  const std::int16_t v[4] = {1, 2, 3, 4};
  EXPECT_EQ(writer.Put(v, 4).code(), StatusCode::FileError);
  // The refused four frames must not have been counted, or these two would not fit into the three
  // announced. Close then fails because one is still owed.
  EXPECT_TRUE(writer.Put(v, 2).ok());
  EXPECT_EQ(writer.Close().code(), StatusCode::FileError);
}

// What the writer stores, WaveReader reads back through OpenAsWave, also
// when the input comes a few bytes at a time.
TEST(AuRawInput, RoundTripsThroughWaveReader) {
  struct Case {
    WaveEncoding encoding;
    const char* raw;
  };
  std::vector<std::int16_t> stereo = kValues;
  stereo.push_back(7);  // an even number of values: whole stereo frames
  for (const Case& c : {Case{WaveEncoding::Pcm16, "pcm16:8000:2"}, Case{WaveEncoding::Pcm8, "pcm8:8000:2"},
                        Case{WaveEncoding::Ulaw, "ulaw:8000:2"}, Case{WaveEncoding::Alaw, "alaw:8000:2"}}) {
    // The values as the encoding keeps them.
    std::vector<std::int16_t> expected;
    expected.reserve(stereo.size());
    for (const std::int16_t v : stereo) {
      // The lossy encodings are compared after one trip through their own rounding. In 8 bits
      // 12345 becomes 48 * 256 = 12288 and 32767 becomes 127 * 256 = 32512; without the limit of
      // 127 the product 32768 would not fit 16 bits.
      expected.push_back(c.encoding == WaveEncoding::Pcm16  ? v
                         : c.encoding == WaveEncoding::Ulaw ? UlawToLinear(LinearToUlaw(v))
                         : c.encoding == WaveEncoding::Alaw
                             ? AlawToLinear(LinearToAlaw(v))
                             : static_cast<std::int16_t>(std::min(127, (v + 128) >> 8) * 256));
    }
    RawFormat form;
    ASSERT_TRUE(ParseRawFormat(c.raw, form).ok());
    // A piece of 3 divides neither a 16-bit sample nor a 4-byte stereo frame; SIZE_MAX sets no
    // cap.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, SIZE_MAX}) {
      WaveFormat format;
      // With no RawFormat given, channels and rate can come only from the .au header, which is why
      // format is checked here and not for raw.
      EXPECT_EQ(ReadBack(Write(AudioContainer::Au, c.encoding, 2, stereo), nullptr, piece, &format),
                expected)
          << c.raw << " .au, pieces of " << piece;
      EXPECT_EQ(format.channels, 2u);
      EXPECT_EQ(format.sampleRate, 8000u);
      EXPECT_EQ(ReadBack(Write(AudioContainer::Raw, c.encoding, 2, stereo), &form, piece), expected)
          << c.raw << " raw, pieces of " << piece;
    }
  }
}

// The wider .au encodings: big-endian 24- and 32-bit integers and floats.
TEST(AuRawInput, WiderAuEncodings) {
  struct Case {
    std::uint32_t code;
    float value;
    std::vector<std::uint8_t> sample;  // one sample, big-endian
  };
  // The values are powers of two, exact in every encoding, so they can be compared with ==.
  // 0x400000 / 2^23 is 0.5, and the double 0xBFD0... has exponent 1021 - 1023 = -2, giving -0.25.
  // Reversed bytes would give other values.
  const Case cases[] = {
      {4, 0.5f, {0x40, 0x00, 0x00}},
      {5, -0.5f, {0xC0, 0x00, 0x00, 0x00}},
      {6, 0.25f, {0x3E, 0x80, 0x00, 0x00}},
      {7, -0.25f, {0xBF, 0xD0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The data offset of 28 leaves four bytes of annotation after the header; unless they are
    // skipped they would be decoded as sound. The size 0xFFFFFFFF is the format's mark for an
    // unknown length, so the end of the input has to settle the frame count.
    std::vector<std::uint8_t> bytes = {'.', 's', 'n', 'd', 0, 0, 0, 28, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0, 0, 0, static_cast<std::uint8_t>(c.code), 0, 0, 0x1F, 0x40,
                                       0, 0, 0, 1, 'n', 'o', 't', 'e'};
    for (int i = 0; i < 3; ++i) bytes.insert(bytes.end(), c.sample.begin(), c.sample.end());
    std::unique_ptr<File> wave;
    ASSERT_TRUE(OpenAsWave(std::make_unique<Bytes>(bytes, 2), nullptr, wave).ok());
    WaveReader reader;
    ASSERT_EQ(reader.Open(std::move(wave)), RiffStatus::Ok) << reader.Fault();
    float out[4] = {};
    std::size_t got = 0;
    // Four frames are asked for and three exist: a short read at the end is still Ok, and got
    // tells the count.
    ASSERT_EQ(reader.Read(out, 4, got), RiffStatus::Ok);
    ASSERT_EQ(got, 3u) << "encoding " << c.code;
    for (std::size_t i = 0; i < got; ++i) EXPECT_EQ(out[i], c.value) << "encoding " << c.code;
  }
}

TEST(AuRawInput, RefusalsSayWhy) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* reason;
  };
  // The first input stops after 8 of the 24 header bytes; each of the others has one unacceptable
  // field in an otherwise complete header.
  const Case cases[] = {
      {{'.', 's', 'n', 'd', 0, 0, 0, 24}, "the input ends inside the .au header"},
      {{'.', 's', 'n', 'd', 0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 23, 0, 0, 0x1F, 0x40, 0, 0, 0, 1},
       ".au encoding 23; 1 (mu-law), 2 to 5 (linear), 6, 7 (float) and 27 (A-law) are read"},
      {{'.', 's', 'n', 'd', 0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0x1F, 0x40, 0, 0, 0, 9},
       ".au file of 9 channels; 1 to 8 are read"},
      {{'.', 's', 'n', 'd', 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0x1F, 0x40, 0, 0, 0, 1},
       ".au data offset 16, below 24"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<File> wave;
    const Status status = OpenAsWave(std::make_unique<Bytes>(c.bytes, SIZE_MAX), nullptr, wave);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.reason(), c.reason);
    EXPECT_EQ(wave, nullptr);
  }
  // Anything else passes unchanged, for WaveReader to refuse.
  std::unique_ptr<File> wave;
  // The bytes examined for the .au magic must still reach WaveReader, whose message below quotes
  // the first four.
  ASSERT_TRUE(OpenAsWave(std::make_unique<Bytes>(std::vector<std::uint8_t>{'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F', 'F'}, SIZE_MAX), nullptr, wave).ok());
  WaveReader reader;
  EXPECT_NE(reader.Open(std::move(wave)), RiffStatus::Ok);
  EXPECT_EQ(reader.Fault(), "not a RIFF file (it starts with \"FORM\", an IFF file such as AIFF)");
}

TEST(AuRawInput, RawFormats) {
  struct Good {
    const char* text;
    SampleEncoding encoding;
    std::uint16_t bits;
    std::uint32_t rate;
    std::uint16_t channels;
  };
  // A text without a third field means one channel. 768000 and 8 are the highest rate and channel
  // count accepted.
  const Good good[] = {
      {"ulaw:8000", SampleEncoding::Ulaw, 8, 8000, 1},
      {"alaw:8000", SampleEncoding::Alaw, 8, 8000, 1},
      {"pcm16:16000", SampleEncoding::Pcm, 16, 16000, 1},
      {"pcm8:8000:2", SampleEncoding::Pcm, 8, 8000, 2},
      {"float32:48000", SampleEncoding::Float, 32, 48000, 1},
      {"float64:768000:8", SampleEncoding::Float, 64, 768000, 8},
      {"pcm24:44100", SampleEncoding::Pcm, 24, 44100, 1},
      {"pcm32:96000:3", SampleEncoding::Pcm, 32, 96000, 3},
  };
  for (const Good& g : good) {
    RawFormat f;
    ASSERT_TRUE(ParseRawFormat(g.text, f).ok()) << g.text;
    EXPECT_EQ(f.encoding, g.encoding) << g.text;
    EXPECT_EQ(f.bits, g.bits) << g.text;
    EXPECT_EQ(f.sampleRate, g.rate) << g.text;
    EXPECT_EQ(f.channels, g.channels) << g.text;
  }
  // 7999, 768001, 0 and 9 lie just outside the accepted ranges of 8000 to 768000 Hz and 1 to 8
  // channels. Names are case-sensitive, a rate takes no suffix, and a fourth field is refused.
  for (const char* bad : {"ulaw", "ulaw:", "mp3:8000", "pcm16:7999", "pcm16:768001", "pcm16:8000:0",
                          "pcm16:8000:9", "pcm16:8000:2:1", "pcm16:8k", "PCM16:8000", ""}) {
    RawFormat f;
    const Status s = ParseRawFormat(bad, f);
    EXPECT_EQ(s.code(), StatusCode::InvalidArgument) << bad;
    EXPECT_FALSE(s.reason().empty()) << bad;
  }
}

}  // namespace
}  // namespace dialwav
