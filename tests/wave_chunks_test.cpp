// SPDX-License-Identifier: MIT
// Opening WAVE files by walking their chunks: files laid out as other
// programs write them are read, the data size bounds the frames, and the
// files that are not taken are refused naming what was found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialwav/riff/wave_stream.h"
#include "support/memory_files.h"
#include "support/temp_dir.h"

namespace dialwav {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Reason = WaveRefusal::Reason;

// Low byte first, as RIFF stores numbers: 0x1234 becomes 34 12. Bits above the lower 16 are
// dropped.
void Add16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Add32(Bytes& b, std::uint32_t v) {
  Add16(b, v & 0xFFFFu);
  Add16(b, v >> 16);
}
// Appends the characters without the terminating zero, so an identifier must be given with all
// four, as in "fmt " with its space.
void AddText(Bytes& b, const char* text) {
  while (*text) b.push_back(static_cast<std::uint8_t>(*text++));
}

// One chunk, with its pad byte when its size is odd.
Bytes Chunk(const char* id, const Bytes& body, std::uint32_t size = UINT32_MAX) {
  // A given size is only declared in the header; the body stays as it is, which lets a test build
  // a chunk that lies about its length. The pad byte follows the real body and is not counted: 101
  // bytes are declared as 101 and take up 102. UINT32_MAX means "use the body's size" and so
  // cannot itself be declared.
  Bytes b;
  AddText(b, id);
  Add32(b, size == UINT32_MAX ? static_cast<std::uint32_t>(body.size()) : size);
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() % 2) b.push_back(0);
  return b;
}

// The cases fill this by position, as in {1, 2, 11025, 8}, so the order of the fields must stay.
// The defaults describe 16-bit mono at 8000 Hz.
struct Format {
  std::uint32_t tag = 1, channels = 1, rate = 8000, bits = 16;
  int blockAlign = -1;    // -1: channels * bits / 8
  std::size_t extra = 0;  // bytes behind the 16 of PCM
};
Bytes FormatChunk(const Format& f) {
  Bytes body;
  Add16(body, f.tag);
  Add16(body, f.channels);
  Add32(body, f.rate);
  // An explicit blockAlign, even one that contradicts the other fields, goes into the file as
  // given, and the byte rate follows it.
  const std::uint32_t align =
      f.blockAlign >= 0 ? static_cast<std::uint32_t>(f.blockAlign) : f.channels * f.bits / 8;
  Add32(body, f.rate * align);
  Add16(body, align);
  Add16(body, f.bits);
  // The extra bytes are zeros. An extra of 2 gives the 18-byte chunk, 24 gives a 40-byte one.
  body.resize(body.size() + f.extra, 0);
  return Chunk("fmt ", body);
}

// Sample bytes 0, 1, 2, ... of the given count.
Bytes Ramp(std::size_t count) {
  Bytes b(count);
  for (std::size_t i = 0; i < count; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

Bytes RiffFile(const std::vector<Bytes>& chunks, const char* riff = "RIFF",
               const char* form = "WAVE") {
  Bytes b;
  AddText(b, riff);
  // Counts the four bytes of the form and all chunks with their headers and pad bytes, but not the
  // eight bytes of identifier and size in front.
  std::size_t size = 4;
  for (const Bytes& c : chunks) size += c.size();
  Add32(b, static_cast<std::uint32_t>(size));
  AddText(b, form);
  for (const Bytes& c : chunks) b.insert(b.end(), c.begin(), c.end());
  return b;
}

// Each test gets its own directory and stream, but every Open within a test reuses the same path,
// stream and why. A case therefore starts from whatever state the one before it left, and opening
// again must work from there.
class WaveChunks : public ::testing::Test {
 protected:
  // Writes the bytes and opens them with BeginReadChunks.
  RiffStatus Open(const Bytes& bytes) {
    testing::WriteBytes(path, bytes);
    return stream.BeginReadChunks(path.c_str(), &why);
  }

  testing::TempDir dir;
  // Initialised from dir, so it has to be declared after it.
  std::string path = dir.File("in.wav");
  WaveStream stream;
  WaveRefusal why;
};

TEST_F(WaveChunks, TakesFilesWithOtherChunksAndCountsFramesFromTheDataSize) {
  // This chunk takes 8 + 26 = 34 bytes, fact 8 + 4 = 12 and junk 8 + 3 + 1 = 12. Each moves the
  // data chunk by that much when it stands in front.
  const Bytes list = Chunk("LIST", Ramp(26));
  const Bytes fact = Chunk("fact", Bytes{100, 0, 0, 0});
  const Bytes odd = Chunk("junk", Bytes{1, 2, 3});  // and its pad byte
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
    Format format;
    std::uint32_t frames;
    // Where the header of the data chunk begins, not its samples. With nothing extra that is 12
    // bytes of RIFF header plus 24 of format chunk, 36; the samples start 8 bytes later.
    std::int32_t dataOffset;
  };
  const Format mono16, stereo8{1, 2, 11025, 8}, ext18{1, 1, 8000, 16, -1, 2};
  // The frames are whole ones that both the declared size and the file can supply: 101 bytes of
  // 8-bit stereo give 50 with a byte left over, a declared 1000 over 200 real bytes gives 100, and
  // a declared 50 gives 25.
  const std::vector<Case> cases = {
      {"as the writer lays it out",
       {FormatChunk(mono16), Chunk("data", Ramp(200))},
       mono16,
       100,
       36},
      {"LIST before fmt", {list, FormatChunk(mono16), Chunk("data", Ramp(200))}, mono16, 100, 70},
      {"fact between fmt and data",
       {FormatChunk(mono16), fact, Chunk("data", Ramp(200))},
       mono16,
       100,
       48},
      {"odd chunk with its pad byte",
       {odd, FormatChunk(stereo8), Chunk("data", Ramp(101))},
       stereo8,
       50,
       48},
      {"18-byte fmt", {FormatChunk(ext18), Chunk("data", Ramp(200))}, ext18, 100, 38},
      {"a chunk behind data is not counted",
       {FormatChunk(mono16), Chunk("data", Ramp(200)), list},
       mono16,
       100,
       36},
      {"data size beyond the file: what it holds",
       {FormatChunk(mono16), Chunk("data", Ramp(200), 1000)},
       mono16,
       100,
       36},
      {"data size short of the bytes behind it",
       {FormatChunk(mono16), Chunk("data", Ramp(200), 50)},
       mono16,
       25,
       36},
      {"a second fmt is passed over",
       {FormatChunk(mono16), FormatChunk(stereo8), Chunk("data", Ramp(200))},
       mono16,
       100,
       60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Open(RiffFile(c.chunks)), RiffStatus::Ok) << why.Describe();
    EXPECT_EQ(why.reason, Reason::None);
    EXPECT_EQ(stream.SampleRate(), c.format.rate);
    EXPECT_EQ(stream.ChannelCount(), c.format.channels);
    EXPECT_EQ(stream.BitsPerSample(), c.format.bits);
    EXPECT_EQ(stream.SampleCount(), c.frames);
    EXPECT_EQ(stream.DataOffset(), c.dataOffset);
    // The position is at the first frame: sample bytes 0, 1, ...
    std::uint8_t first[2];
    // This read moves the position on, so the seek below has to be absolute to reach its frame.
    ASSERT_EQ(stream.GetRaw8(first, 2), RiffStatus::Ok);
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[1], 1);
    // And seeking counts from the data chunk that was found.
    ASSERT_EQ(stream.SeekSample(c.frames - 1), RiffStatus::Ok);
    std::uint8_t last;
    ASSERT_EQ(stream.GetRaw8(&last, 1), RiffStatus::Ok);
    // Ramp makes each sample byte equal to its offset in the data. For 100 frames of two bytes the
    // last one starts at 99 * 2 = 198, which still fits in a byte.
    EXPECT_EQ(last, (c.frames - 1) * stream.FormatChunk().nBlockAlign);
  }
}

TEST_F(WaveChunks, RefusesWhatItDoesNotTakeNamingWhatWasFound) {
  const Bytes data = Chunk("data", Ramp(64));
  // Valid in everything but the format chunk, so that chunk must be the cause of the refusal.
  auto with = [&data](const Format& f) { return RiffFile({FormatChunk(f), data}); };
  struct Case {
    Bytes file;
    Reason reason;
    // The offending value as read from the file: a tag, a width, a count, an identifier or a chunk
    // size. It is 0 where the reason has no value to report.
    std::uint32_t found;
    const char* text;
  };
  // Several files break more than one rule, and the expected reason fixes the order of the checks:
  // 32-bit float and 24-bit extensible are refused for the tag, not the width. A data chunk ahead
  // of the format chunk is refused although a format follows. The LIST that claims 100000 bytes
  // reaches past the end of the file, so the chunks behind it are not found.
  const std::vector<Case> cases = {
      {with({3, 1, 8000, 32}), Reason::FormatTag, 3, "format tag 0x0003 (IEEE float)"},
      {with({0xFFFE, 2, 48000, 24, -1, 24}), Reason::FormatTag, 0xFFFE, "(extensible)"},
      {with({2, 1, 8000, 4, 256, 32}), Reason::FormatTag, 2, "(Microsoft ADPCM)"},
      {with({7, 1, 8000, 8}), Reason::FormatTag, 7, "(mu-law)"},
      {with({0x1234, 1, 8000, 16}), Reason::FormatTag, 0x1234, "format tag 0x1234; only PCM"},
      {with({1, 1, 44100, 24}), Reason::SampleWidth, 24, "24-bit samples"},
      {with({1, 2, 44100, 32}), Reason::SampleWidth, 32, "32-bit samples"},
      {with({1, 1, 8000, 12}), Reason::SampleWidth, 12, "12-bit samples"},
      {with({1, 6, 48000, 16}), Reason::ChannelCount, 6, "6 channels"},
      {with({1, 0, 48000, 16}), Reason::ChannelCount, 0, "0 channels"},
      {with({1, 1, 8000, 16, 3}), Reason::BlockAlign, 3, "block alignment 3"},
      {with({1, 1, 0, 16}), Reason::SampleRate, 0, "sample rate of 0"},
      {RiffFile({FormatChunk({}), data}, "RIFX"), Reason::NotRiff, MakeFourCC("RIFX"),
       "\"RIFX\", big-endian"},
      {RiffFile({FormatChunk({}), data}, "RF64"), Reason::NotRiff, MakeFourCC("RF64"), "64-bit"},
      {RiffFile({}, "RIFF", "AVI "), Reason::NotWave, MakeFourCC("AVI "), "form \"AVI \""},
      {RiffFile({data, FormatChunk({})}), Reason::DataBeforeFormat, 0, "before the \"fmt \""},
      {RiffFile({Chunk("LIST", Ramp(4))}), Reason::NoFormatChunk, 0, "no \"fmt \" chunk"},
      {RiffFile({FormatChunk({}), Chunk("LIST", Ramp(4))}), Reason::NoDataChunk, 0,
       "no \"data\" chunk"},
      {RiffFile({Chunk("fmt ", Ramp(14))}), Reason::FormatTooShort, 14, "of 14 bytes"},
      {RiffFile({Chunk("LIST", Ramp(4), 100000), FormatChunk({}), data}), Reason::NoFormatChunk, 0,
       "no \"fmt \""},
      {Bytes{'R', 'I', 'F', 'F'}, Reason::CannotOpen, 0, "cannot be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Open(c.file), RiffStatus::FileError);
    EXPECT_EQ(why.reason, c.reason);
    EXPECT_EQ(why.found, c.found);
    // Only a part of the message is compared, so the wording around it may change.
    EXPECT_NE(why.Describe().find(c.text), std::string::npos) << why.Describe();
  }
}

TEST_F(WaveChunks, MissingFileAndNullName) {
  EXPECT_EQ(stream.BeginReadChunks(dir.File("absent.wav").c_str(), &why), RiffStatus::FileError);
  EXPECT_EQ(why.reason, Reason::CannotOpen);
  // A failed open must not leave the stream in a reading mode.
  EXPECT_EQ(stream.Mode(), RiffMode::Closed);
  // A null name is a caller's mistake and has a status of its own, apart from a file that cannot
  // be opened.
  EXPECT_EQ(stream.BeginReadChunks(nullptr), RiffStatus::InvalidArgument);
  // Without a place for the reason the status alone tells.
  EXPECT_EQ(stream.BeginReadChunks(dir.File("absent.wav").c_str()), RiffStatus::FileError);
}

// A data chunk reaching past 4 GiB: SeekSample moves by 32-bit offsets, so
// only the frames that end within 4 GiB are counted, and every counted
// frame reads back from its own place, never from a wrapped offset. The
// file's bytes are computed, not stored.
TEST_F(WaveChunks, FramesPast4GiBAreNotCounted) {
  Bytes header = RiffFile({FormatChunk({}), Chunk("data", {})});  // 44 bytes
  ASSERT_EQ(header.size(), 44u);
  // Bytes 40 to 43 hold the data size, after 12 of RIFF header, 24 of format chunk and the four of
  // "data". They are patched here because Chunk takes UINT32_MAX to mean the body's own size.
  std::fill(header.begin() + 40, header.end(), 0xFF);  // data size 0xFFFFFFFF
  const std::int64_t length = std::int64_t{9} << 29;  // 4.5 GiB
  // Each byte follows from its position alone, so the expected samples can be worked out below
  // without storing the file.
  auto byteAt = [](std::int64_t at) { return static_cast<std::uint8_t>((at * 131) >> 3); };
  // The return type is spelled out because make_unique yields a pointer to the derived type. The
  // lambda refers to the locals above, which must outlive the open call.
  testing::OneFileSystem files([&]() -> std::unique_ptr<File> {
    return std::make_unique<testing::ComputedFile>(header, length, byteAt, true);
  });
  WaveStream big(files);
  ASSERT_EQ(big.BeginReadChunks("big.wav", &why), RiffStatus::Ok) << why.Describe();
  const std::uint32_t count = big.SampleCount();
  // The samples start at byte 44, so 2147483626 frames end within 4 GiB. The declared size and the
  // 4.5 GiB file would both allow more, so the 4 GiB limit decides.
  EXPECT_EQ(count, (std::uint64_t{1} << 32) / 2 - 22);  // (2^32 - 44) / 2
  // The last counted frame starts at 44 + 2 * 2147483625 = 4294967294 and ends exactly at 4 GiB.
  for (const std::uint32_t index : {0u, 1000000u, count - 1}) {
    ASSERT_EQ(big.SeekSample(index), RiffStatus::Ok) << index;
    std::int16_t value = 0;
    ASSERT_EQ(big.GetSample(&value), RiffStatus::Ok) << index;
    const std::int64_t at = 44 + std::int64_t{2} * index;
    // The low byte comes first; the cast makes the value negative when the high byte is 0x80 or
    // more.
    EXPECT_EQ(value, static_cast<std::int16_t>(byteAt(at) | (byteAt(at + 1) << 8))) << index;
  }
  EXPECT_EQ(big.SeekSample(count), RiffStatus::InvalidArgument);
}

// Every refusal says what failed, also a read that fails and a file whose
// length cannot be told.
TEST_F(WaveChunks, FailedReadsAndStreamsAreNamed) {
  const Bytes file = RiffFile({FormatChunk({}), Chunk("data", Ramp(8))});
  // The bytes form a valid file, so the missing length is the only ground for the refusal.
  testing::OneFileSystem pipe([&] { return testing::PipeOf(file); });
  WaveStream fromPipe(pipe);
  EXPECT_EQ(fromPipe.BeginReadChunks("-", &why), RiffStatus::FileError);
  EXPECT_EQ(why.reason, Reason::UnknownLength);
  EXPECT_EQ(why.Describe(), "its length cannot be told (a pipe or a device?)");

  // The format chunk's fields cannot be read: the file ends under them
  // while its length still claims them.
  Bytes cut = file;
  // Leaves the RIFF header, the eight bytes of the chunk header and the first four of the 16
  // format bytes.
  cut.resize(24);
  testing::OneFileSystem shortFile([&]() -> std::unique_ptr<File> {
    auto f = std::make_unique<testing::ComputedFile>(
        cut, 24, [](std::int64_t) -> std::uint8_t { return 0; }, true);
    // With its true length of 24 the file would visibly be too short for the chunk. Claiming 1000
    // gets past that comparison, so the failure comes from the read itself. The field belongs to
    // ComputedFile and is set before the pointer is returned as a File.
    f->claimedLength = 1000;
    return f;
  });
  WaveStream fromShort(shortFile);
  EXPECT_EQ(fromShort.BeginReadChunks("short.wav", &why), RiffStatus::FileError);
  EXPECT_EQ(why.reason, Reason::ReadFailed);
  EXPECT_EQ(why.Describe(), "error reading the \"fmt \" chunk: the file ends inside it");

  EXPECT_EQ(stream.BeginReadChunks(dir.File("absent.wav").c_str(), &why), RiffStatus::FileError);
  // A search for the prefix at position 0 only; the text after the colon is not compared.
  EXPECT_EQ(why.Describe().rfind("cannot be opened: ", 0), 0u) << why.Describe();
  for (const Reason r : {Reason::ReadFailed, Reason::UnknownLength, Reason::NoDataChunk}) {
    // Built by hand with nothing found and no further detail, these reasons must still give a text
    // that names a failure.
    EXPECT_NE((WaveRefusal{r, 0, {}}).Describe(), "no fault");
  }
}

}  // namespace
}  // namespace dialwav
