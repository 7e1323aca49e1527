// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <vector>

#include "dialwav/riff/wave_stream.h"
#include "support/faulty_files.h"
#include "support/temp_dir.h"

namespace dialwav {
namespace {

using testing::FaultyFileSystem;
using testing::Op;
using testing::ReadBytes;
using testing::U16At;
using testing::U32At;

// GoogleTest builds a fresh fixture object for each test, so no path or stream state carries over
// from one test to the next. Streams declared in a test body are destroyed before the fixture, and
// so have let go of their files before the directory object goes.
class WaveWrite : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // The initializer calls dir.File, so dir must stay declared above path: members are initialized
  // in declaration order.
  std::string path = dir.File("out.wav");
};

// A tag shorter than four characters is filled up with spaces (0x20), so the empty one becomes
// four of them, and a longer one loses everything after the fourth character.
TEST(FourCC, PadsAndCuts) {
  EXPECT_EQ(MakeFourCC("fmt"), MakeFourCC("fmt "));
  EXPECT_EQ(MakeFourCC(""), 0x20202020u);
  EXPECT_EQ(MakeFourCC("RIFFXY"), MakeFourCC("RIFF"));
  EXPECT_EQ(MakeFourCC("RIFF"), 0x46464952u);  // "RIFF" in reading order, lowest byte first
}

TEST(WaveStreamState, NewStreamDefaults) {
  WaveStream s;
  EXPECT_EQ(s.Mode(), RiffMode::Closed);
  EXPECT_EQ(s.SampleRate(), 44100u);
  EXPECT_EQ(s.ChannelCount(), 2u);
  EXPECT_EQ(s.BitsPerSample(), 16u);
  // 44100 frames a second times 4 bytes a frame (2 channels of 2 bytes) is 176400. The derived
  // fields have to agree with the defaults before any BeginWrite.
  EXPECT_EQ(s.FormatChunk().nAvgBytesPerSec, 176400u);
  EXPECT_EQ(s.FormatChunk().nBlockAlign, 4u);
  EXPECT_EQ(s.FormatChunk().wFormatTag, 1u);
  EXPECT_EQ(s.DataHeader().ckSize, 0u);
  EXPECT_EQ(s.RiffHeader().ckSize, 0u);
  EXPECT_EQ(s.SampleCount(), 0u);
}

TEST_F(WaveWrite, HeaderBytesOfAnEmptyFile) {
  WaveStream s;
  ASSERT_EQ(s.BeginWrite(path.c_str(), 22050, 16, 1), RiffStatus::Ok);
  // The offset is that of the data chunk's header, not of the first sample: 8 bytes of RIFF
  // header, 4 of "WAVE" and 24 of format chunk make 36.
  EXPECT_EQ(s.DataOffset(), 36);
  // The same number for another reason: the RIFF size leaves out its own 8-byte header, so the 44
  // bytes written so far count as 36.
  EXPECT_EQ(s.RiffHeader().ckSize, 36u);
  ASSERT_EQ(s.Close(), RiffStatus::Ok);
  EXPECT_EQ(s.Mode(), RiffMode::Closed);
  // Multi-byte fields are little-endian: 0x22, 0x56 is 0x5622 = 22050, the sample rate, and 0x44,
  // 0xAC is 0xAC44 = 44100, the byte rate at 2 bytes a frame.
  const std::vector<std::uint8_t> expected = {
      'R', 'I', 'F', 'F', 36, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
      ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x22, 0x56, 0,   0,   0x44, 0xAC,
      0,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
  EXPECT_EQ(ReadBytes(path), expected);
}

// Each accepted layout: the derived header fields and the sample bytes.
TEST_F(WaveWrite, FourLayouts) {
  struct Case {
    std::uint16_t channels;
    std::int16_t bits;
    std::uint16_t blockAlign;
    std::vector<std::uint8_t> samples;  // of frames {0x1280, -1} and {1, -32768}
  };
  const Case cases[] = {
      {1, 8, 1, {0x80, 0x01}},
      {1, 16, 2, {0x80, 0x12, 0x01, 0x00}},
      {2, 8, 2, {0x80, 0xFF, 0x01, 0x00}},
      {2, 16, 4, {0x80, 0x12, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x80}},
  };
  for (const Case& c : cases) {
    WaveStream s;
    ASSERT_EQ(s.BeginWrite(path.c_str(), 8000, c.bits, c.channels), RiffStatus::Ok);
    // At 8 bits the low byte is stored unscaled: 0x1280 gives 0x80, -1 gives 0xFF and -32768 gives
    // 0x00. With one channel PutSample takes just the first value of the frame, so -1 and -32768
    // are missing from the mono rows.
    const std::int16_t frames[2][2] = {{0x1280, -1}, {1, -32768}};
    for (const auto& f : frames) ASSERT_EQ(s.PutSample(f), RiffStatus::Ok);
    ASSERT_EQ(s.Close(), RiffStatus::Ok);
    const auto bytes = ReadBytes(path);
    // 44 is the whole header: the 36 bytes in front of the data chunk and that chunk's own 8. The
    // samples start there.
    ASSERT_EQ(bytes.size(), 44 + c.samples.size());
    EXPECT_EQ(U32At(bytes, 4), 36 + c.samples.size());
    EXPECT_EQ(U16At(bytes, 22), c.channels);
    EXPECT_EQ(U32At(bytes, 28), 8000u * c.blockAlign);
    EXPECT_EQ(U16At(bytes, 32), c.blockAlign);
    EXPECT_EQ(U16At(bytes, 34), static_cast<std::uint16_t>(c.bits));
    EXPECT_EQ(U32At(bytes, 40), c.samples.size());
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 44, bytes.end()), c.samples)
        << c.channels << " channels, " << c.bits << " bits";
  }
}

TEST_F(WaveWrite, ManyFramesAndAnOddByteCount) {
  WaveStream s;
  ASSERT_EQ(s.BeginWrite(path.c_str(), 22050, 16, 1), RiffStatus::Ok);
  const int n = 100000;  // more than one buffer of the file layer
  for (int i = 0; i < n; ++i) {
    // The cast keeps the low 16 bits, so the ramp wraps: 4681 * 7 is 32767, and the next value,
    // 32774, is stored as -32762. The check below repeats the same cast.
    const std::int16_t v = static_cast<std::int16_t>(i * 7);
    ASSERT_EQ(s.PutSample(&v), RiffStatus::Ok);
  }
  ASSERT_EQ(s.Close(), RiffStatus::Ok);
  const auto bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 44u + 2 * n);
  EXPECT_EQ(U32At(bytes, 4), 36u + 2 * n);
  EXPECT_EQ(U32At(bytes, 40), 2u * n);
  // A stride of 997 looks at 101 samples spread over the whole file, enough to notice a block that
  // was lost, doubled or shifted where the file layer's buffer was emptied.
  for (int i = 0; i < n; i += 997)
    EXPECT_EQ(testing::S16At(bytes, 44 + 2 * i), static_cast<std::int16_t>(i * 7));

  // 8 bits, one channel, three frames: no pad byte.
  WaveStream odd;
  ASSERT_EQ(odd.BeginWrite(path.c_str(), 8000, 8, 1), RiffStatus::Ok);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(odd.PutMonoSample(128), RiffStatus::Ok);
  ASSERT_EQ(odd.Close(), RiffStatus::Ok);
  // 44 header bytes and 3 samples. This differs from BeginWriteSized, which does add a pad byte
  // behind an odd data size; the sized tests below expect it.
  EXPECT_EQ(ReadBytes(path).size(), 47u);
}

// The arguments are checked before the file is created and before the stream's format is changed.
// That is why the rate still reads 44100 after a refused call that passed 22050.
TEST_F(WaveWrite, InvalidBeginWriteTouchesNothing) {
  struct Case {
    bool nullName;
    std::int16_t bits;
    std::uint16_t channels;
  };
  for (const Case& c : {Case{false, 12, 1}, Case{false, 16, 0}, Case{false, 16, 3},
                        Case{false, 0, 1}, Case{true, 16, 1}}) {
    WaveStream s;
    EXPECT_EQ(s.BeginWrite(c.nullName ? nullptr : path.c_str(), 22050, c.bits, c.channels),
              RiffStatus::InvalidArgument);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(s.SampleRate(), 44100u);
    EXPECT_EQ(s.ChannelCount(), 2u);
    EXPECT_EQ(s.Mode(), RiffMode::Closed);
  }
  // A rate of 0 is accepted here and simply gives a byte rate of 0, while BeginWriteSized refuses
  // it.
  WaveStream zeroRate;
  ASSERT_EQ(zeroRate.BeginWrite(path.c_str(), 0, 16, 2), RiffStatus::Ok);
  EXPECT_EQ(zeroRate.FormatChunk().nAvgBytesPerSec, 0u);
  EXPECT_EQ(zeroRate.Close(), RiffStatus::Ok);
}

TEST_F(WaveWrite, PutShapesAndCounts) {
  WaveStream s;
  // Before BeginWrite a new stream has 2 channels: refused, nothing counted.
  const std::int16_t frame[2] = {1, 2};
  EXPECT_EQ(s.PutSample(frame), RiffStatus::InvalidArgument);
  EXPECT_EQ(s.DataHeader().ckSize, 0u);

  ASSERT_EQ(s.BeginWrite(path.c_str(), 8000, 16, 2), RiffStatus::Ok);
  // PutMonoSample adds one value whatever the channel count, so a two-channel stream can stand in
  // the middle of a frame. The stereo put that follows is still accepted and goes directly behind
  // it.
  ASSERT_EQ(s.PutMonoSample(5), RiffStatus::Ok);  // half a frame
  EXPECT_EQ(s.DataHeader().ckSize, 2u);
  ASSERT_EQ(s.PutStereoSample(6, 7), RiffStatus::Ok);
  // A null pointer is fine as long as the count is 0; a negative count is refused below and leaves
  // the data size alone.
  ASSERT_EQ(s.PutRaw8(nullptr, 0), RiffStatus::Ok);
  const std::int16_t raw[2] = {8, 9};
  ASSERT_EQ(s.PutRaw16(raw, 2), RiffStatus::Ok);
  EXPECT_EQ(s.PutRaw16(raw, -1), RiffStatus::InvalidArgument);
  EXPECT_EQ(s.PutRaw8(nullptr, -5), RiffStatus::InvalidArgument);
  // 2 bytes from the mono put, 4 from the stereo put, none from the empty one and 4 from the two
  // raw values make 10. The values 5 to 9 must then lie in the file in the order of the calls.
  EXPECT_EQ(s.DataHeader().ckSize, 10u);
  ASSERT_EQ(s.Close(), RiffStatus::Ok);
  const auto bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 54u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(testing::S16At(bytes, 44 + 2 * i), 5 + i);

  // A closed one-channel stream counts the frame, then refuses it.
  WaveStream mono;
  ASSERT_EQ(mono.BeginWrite(path.c_str(), 8000, 16, 1), RiffStatus::Ok);
  ASSERT_EQ(mono.Close(), RiffStatus::Ok);
  EXPECT_EQ(mono.PutSample(frame), RiffStatus::InvalidArgument);
  EXPECT_EQ(mono.DataHeader().ckSize, 2u);
  EXPECT_EQ(mono.PutStereoSample(1, 2), RiffStatus::InvalidArgument);
  // Still 2: the stereo put adds to the data size after its values are written, so a refused one
  // leaves no trace, unlike the one-channel put above.
  EXPECT_EQ(mono.DataHeader().ckSize, 2u);
}

TEST_F(WaveWrite, LargeRawPutsAreWrittenWhole) {
  std::vector<std::int16_t> values(70000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int16_t>(i);
  std::vector<std::uint8_t> bytes(200000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 3);
  WaveStream s;
  ASSERT_EQ(s.BeginWrite(path.c_str(), 8000, 16, 1), RiffStatus::Ok);
  // PutRaw16 counts values and PutRaw8 counts bytes, so the two calls add 140000 and 200000 bytes.
  // The raw bytes go in as they are, although the stream was begun with 16-bit samples.
  ASSERT_EQ(s.PutRaw16(values.data(), 70000), RiffStatus::Ok);
  ASSERT_EQ(s.PutRaw8(bytes.data(), 200000), RiffStatus::Ok);
  ASSERT_EQ(s.Close(), RiffStatus::Ok);
  const auto file = ReadBytes(path);
  ASSERT_EQ(file.size(), 44u + 140000 + 200000);
  EXPECT_EQ(U32At(file, 40), 340000u);
  // The last elements are checked because a put cut short would lose its end first. 69999 wraps to
  // 4463 as a 16-bit value, and 199999 * 3 leaves 189 in its low byte.
  EXPECT_EQ(testing::S16At(file, 44 + 2 * 69999), static_cast<std::int16_t>(69999));
  EXPECT_EQ(file.back(), static_cast<std::uint8_t>(199999 * 3));
}

TEST_F(WaveWrite, ReusedStreamWritesASecondCorrectFile) {
  WaveStream s;
  ASSERT_EQ(s.BeginWrite(path.c_str(), 8000, 16, 1), RiffStatus::Ok);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(s.PutMonoSample(1), RiffStatus::Ok);
  ASSERT_EQ(s.Close(), RiffStatus::Ok);
  const std::string second = dir.File("second.wav");
  // BeginWrite has to set the counters of the earlier file back. If the first file's 20 data bytes
  // were carried over, the second would claim 22 bytes of data instead of 2.
  ASSERT_EQ(s.BeginWrite(second.c_str(), 8000, 16, 1), RiffStatus::Ok);
  ASSERT_EQ(s.PutMonoSample(2), RiffStatus::Ok);
  ASSERT_EQ(s.Close(), RiffStatus::Ok);
  const auto bytes = ReadBytes(second);
  ASSERT_EQ(bytes.size(), 46u);
  EXPECT_EQ(U32At(bytes, 4), 38u);
  EXPECT_EQ(U32At(bytes, 40), 2u);
}

// Destroying an open stream finishes the RIFF container but not the data chunk. The RIFF size
// becomes 54 - 8 = 46, while the data size keeps the 0 that BeginWrite wrote, because
// WaveStream::Close is what patches it.
TEST_F(WaveWrite, DestroyedWithoutCloseHasFinalRiffSizeAndNoDataSize) {
  {
    WaveStream s;
    ASSERT_EQ(s.BeginWrite(path.c_str(), 22050, 16, 1), RiffStatus::Ok);
    for (int i = 0; i < 5; ++i)
      ASSERT_EQ(s.PutMonoSample(static_cast<std::int16_t>(i)), RiffStatus::Ok);
  }
  const auto bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 54u);
  EXPECT_EQ(U32At(bytes, 4), 46u);
  EXPECT_EQ(U32At(bytes, 40), 0u);
}

TEST_F(WaveWrite, OpenCutsAnExistingFile) {
  // The old content is longer than the new file, so without truncation 956 bytes of 0xAA would
  // remain behind the 44-byte header.
  testing::WriteBytes(path, std::vector<std::uint8_t>(1000, 0xAA));
  WaveStream s;
  ASSERT_EQ(s.BeginWrite(path.c_str(), 8000, 8, 1), RiffStatus::Ok);
  ASSERT_EQ(s.Close(), RiffStatus::Ok);
  EXPECT_EQ(ReadBytes(path).size(), 44u);
}

TEST_F(WaveWrite, RiffPrimitives) {
  RiffStream r;
  // Closed: nothing to read, seek or tell.
  unsigned char buf[4];
  EXPECT_EQ(r.Read(buf, 4), RiffStatus::InvalidArgument);
  EXPECT_EQ(r.Expect("WAVE", 4), RiffStatus::InvalidArgument);
  EXPECT_EQ(r.SeekTo(0), RiffStatus::InvalidArgument);
  EXPECT_EQ(r.Tell(), -1);
  EXPECT_EQ(r.Backpatch(0, buf, 4), RiffStatus::InvalidArgument);
  EXPECT_EQ(r.Write(buf, 4), RiffStatus::InvalidArgument);
  // Closing a RiffStream that has no file is a success with nothing to do. WaveStream::Close on a
  // stream that was not opened is refused instead.
  EXPECT_EQ(r.Close(), RiffStatus::Ok);

  ASSERT_EQ(r.Open(path.c_str(), RiffMode::Writing), RiffStatus::Ok);
  // Open has already written the 8-byte RIFF header, so "WA" lies at offsets 8 and 9, the empty
  // write adds nothing, and "VEXY" fills 10 to 13. Tell therefore gives 14.
  ASSERT_EQ(r.Write("WA", 2), RiffStatus::Ok);
  ASSERT_EQ(r.Write("", 0), RiffStatus::Ok);
  ASSERT_EQ(r.Write("VEXY", 4), RiffStatus::Ok);
  EXPECT_EQ(r.Tell(), 14);
  ASSERT_EQ(r.Backpatch(12, "ab", 2), RiffStatus::Ok);
  EXPECT_EQ(r.Tell(), 14);  // offset + count
  // Backpatch does not return to the end of the file: it leaves the position just behind the
  // patched bytes, here 8 + 1 = 9. A caller that wants to go on appending has to account for that.
  ASSERT_EQ(r.Backpatch(8, "w", 1), RiffStatus::Ok);
  EXPECT_EQ(r.Tell(), 9);
  // The six bytes of the two writes count; the three patched ones replace bytes that were already
  // counted and add nothing.
  EXPECT_EQ(r.RiffHeader().ckSize, 6u);
  // Opening with mode Closed closes the open stream and is refused.
  EXPECT_EQ(r.Open(path.c_str(), RiffMode::Closed), RiffStatus::InvalidArgument);
  EXPECT_EQ(r.Mode(), RiffMode::Closed);
  const auto bytes = ReadBytes(path);
  // The length 14 must be given, since the string holds zero bytes and would otherwise end after
  // the first size byte. The size 6 shows that the refused Open finished the container while
  // closing it.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("RIFF\x06\0\0\0wAVEab", 14));

  ASSERT_EQ(r.Open(path.c_str(), RiffMode::Reading), RiffStatus::Ok);
  EXPECT_EQ(r.RiffHeader().ckSize, 6u);
  // A read of zero bytes is reported as FileError, but expecting zero bytes succeeds. Neither
  // moves the position, as the match of "wAVE" from offset 8 shows.
  EXPECT_EQ(r.Read(buf, 0), RiffStatus::FileError);
  EXPECT_EQ(r.Expect("", 0), RiffStatus::Ok);
  EXPECT_EQ(r.Expect("wAVE", 4), RiffStatus::Ok);
  EXPECT_EQ(r.Expect("abc", 3), RiffStatus::FileError);  // the file ends first
  EXPECT_EQ(r.Write(buf, 1), RiffStatus::InvalidArgument);
  EXPECT_EQ(r.Close(), RiffStatus::Ok);

  // "WAVE" expected of a file that ends after "WA"; a file shorter than 8 bytes.
  ASSERT_EQ(r.Open(path.c_str(), RiffMode::Writing), RiffStatus::Ok);
  ASSERT_EQ(r.Write("WA", 2), RiffStatus::Ok);
  ASSERT_EQ(r.Close(), RiffStatus::Ok);
  ASSERT_EQ(r.Open(path.c_str(), RiffMode::Reading), RiffStatus::Ok);
  EXPECT_EQ(r.Expect("WAVE", 4), RiffStatus::FileError);
  testing::WriteBytes(path, {'R', 'I', 'F', 'F', 0});
  // Five bytes cannot hold the 8-byte RIFF header that Open reads in this mode, so Open itself
  // fails and leaves the stream closed.
  EXPECT_EQ(r.Open(path.c_str(), RiffMode::Reading), RiffStatus::FileError);
  EXPECT_EQ(r.Mode(), RiffMode::Closed);
}

// WaveStream::Close hides the base class's Close and refuses a stream with no data chunk to
// finish. The qualified call reaches the base version, which has nothing to release and succeeds.
TEST(WaveStreamState, CloseOfANeverOpenedStream) {
  WaveStream s;
  EXPECT_EQ(s.Close(), RiffStatus::InvalidArgument);
  EXPECT_EQ(s.RiffStream::Close(), RiffStatus::Ok);
}

// The RIFF size never wraps: a put that would take it past 2^32 - 1 writes nothing.
TEST(WaveStreamLimits, RiffSizeNeverWraps) {
  // The sink takes writes without storing them, so the test can reach the 4 GiB limit without
  // using disk space.
  testing::DiscardingFileSystem sink;
  WaveStream s(sink);
  ASSERT_EQ(s.BeginWrite("big.wav", 8000, 16, 2), RiffStatus::Ok);
  std::vector<std::uint8_t> block(65535);
  // The RIFF size already holds 36 bytes of header, so this is what the data may still add. The
  // loop stops 3 bytes short of it, one less than the 4-byte puts tried next.
  const std::uint32_t room = UINT32_MAX - 36;
  for (std::uint32_t left = room - 3; left > 0;) {
    const std::int32_t n = static_cast<std::int32_t>(std::min<std::uint32_t>(left, 65535));
    ASSERT_EQ(s.PutRaw8(block.data(), n), RiffStatus::Ok);
    left -= static_cast<std::uint32_t>(n);
  }
  EXPECT_EQ(s.RiffHeader().ckSize, UINT32_MAX - 3);
  const std::uint32_t data = s.DataHeader().ckSize;
  EXPECT_EQ(s.PutStereoSample(1, 2), RiffStatus::FileError);
  // The size check comes before the values are touched: two 16-bit values need 4 bytes where 3 are
  // left, so the null pointer is not read and the answer is FileError.
  EXPECT_EQ(s.PutRaw16(nullptr, 2), RiffStatus::FileError);
  EXPECT_EQ(s.PutRaw8(block.data(), 4), RiffStatus::FileError);
  EXPECT_EQ(s.RiffHeader().ckSize, UINT32_MAX - 3);
  EXPECT_EQ(s.DataHeader().ckSize, data);
  // Exactly the 3 bytes left: the limit itself is allowed, and the stream can still be closed with
  // the size at its maximum.
  ASSERT_EQ(s.PutRaw8(block.data(), 3), RiffStatus::Ok);
  EXPECT_EQ(s.RiffHeader().ckSize, UINT32_MAX);
  EXPECT_EQ(s.Close(), RiffStatus::Ok);
}

// Every failure of the file layer, and what stays on disk afterwards.
class WaveWriteFault : public WaveWrite {
 protected:
  // FailAt(op, n) makes the n-th call of that operation fail, which ties the tests to the order of
  // file calls inside the streams. Adding or merging a write there moves the numbers. The log also
  // tells how many files are still open.
  FaultyFileSystem fs;
};

TEST_F(WaveWriteFault, FileCannotBeCreated) {
  fs.FailAt(Op::Open, 1);
  WaveStream s(fs);
  EXPECT_EQ(s.BeginWrite(path.c_str(), 22050, 16, 1), RiffStatus::FileError);
  EXPECT_EQ(s.Mode(), RiffMode::Closed);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Here the file has already been created when the first write fails, so BeginWrite must both close
// it and delete it. A failure in a later header write leaves the file in place, as the next test
// shows.
TEST_F(WaveWriteFault, RiffHeaderWriteFailsAndTheFileIsRemoved) {
  fs.FailAt(Op::Write, 1);
  WaveStream s(fs);
  EXPECT_EQ(s.BeginWrite(path.c_str(), 22050, 16, 1), RiffStatus::FileError);
  EXPECT_EQ(s.Mode(), RiffMode::Closed);
  EXPECT_EQ(fs.log.open, 0);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(WaveWriteFault, LaterHeaderWritesLeaveAPartialHeader) {
  // Writes: 1 RIFF header, 2 "WAVE", 3 format chunk, 4 data chunk header.
  for (int failing = 2; failing <= 4; ++failing) {
    FaultyFileSystem faulty;
    faulty.FailAt(Op::Write, failing);
    {
      WaveStream s(faulty);
      EXPECT_EQ(s.BeginWrite(path.c_str(), 22050, 16, 1), RiffStatus::FileError);
      // The stream stays in Writing mode although BeginWrite failed. The inner scope then destroys
      // it, which writes the RIFF size and closes the file before the bytes and the log are
      // checked.
      EXPECT_EQ(s.Mode(), RiffMode::Writing);
    }
    // Indexed by the failing write; the first two entries are unused. If write 3 fails, the RIFF
    // header and "WAVE" are there, 12 bytes, and the RIFF size becomes 12 - 8 = 4.
    const std::size_t written[] = {0, 0, 8, 12, 36};
    const auto bytes = ReadBytes(path);
    ASSERT_EQ(bytes.size(), written[failing]) << failing;
    EXPECT_EQ(U32At(bytes, 4), written[failing] - 8);
    EXPECT_EQ(faulty.log.open, 0);
  }
}

TEST_F(WaveWriteFault, UnknownDataOffsetFailsTheHeader) {
  // BeginWrite asks for the position just before it writes the data chunk header. When that fails
  // the header is not written, which leaves 36 bytes, and Close has no offset to patch. The base
  // class's Close still releases the file.
  fs.FailAt(Op::Tell, 1);
  WaveStream s(fs);
  EXPECT_EQ(s.BeginWrite(path.c_str(), 22050, 16, 1), RiffStatus::FileError);
  EXPECT_EQ(s.Mode(), RiffMode::Writing);
  EXPECT_EQ(s.Close(), RiffStatus::InvalidArgument);  // nowhere to patch
  EXPECT_EQ(s.RiffStream::Close(), RiffStatus::Ok);
  EXPECT_EQ(ReadBytes(path).size(), 36u);
}

TEST_F(WaveWriteFault, FailedPutKeepsFramesBeforeIt) {
  // Four writes belong to the header and each sample is one more, so write 10 is the sixth sample.
  // The five before it stay: 44 + 10 = 54 bytes, the last of them at offset 52.
  fs.FailAt(Op::Write, 4 + 6);  // the sixth sample
  {
    WaveStream s(fs);
    ASSERT_EQ(s.BeginWrite(path.c_str(), 22050, 16, 1), RiffStatus::Ok);
    for (int i = 0; i < 5; ++i)
      ASSERT_EQ(s.PutMonoSample(static_cast<std::int16_t>(i + 1)), RiffStatus::Ok);
    EXPECT_EQ(s.PutMonoSample(6), RiffStatus::FileError);
    EXPECT_EQ(s.RiffHeader().ckSize, 46u);  // not counted into the RIFF size
    EXPECT_EQ(s.DataHeader().ckSize, 12u);  // one channel counts before writing
  }
  const auto bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 54u);
  EXPECT_EQ(U32At(bytes, 4), 46u);
  EXPECT_EQ(U32At(bytes, 40), 0u);
  EXPECT_EQ(testing::S16At(bytes, 52), 5);

  // Two channels: the second value is not attempted, nothing counted.
  FaultyFileSystem stereoFs;
  // Write 5 is the first value after the four header writes. The log still shows 5 at the end,
  // counting the failed one, so the second channel's value was not tried.
  stereoFs.FailAt(Op::Write, 5);
  WaveStream st(stereoFs);
  ASSERT_EQ(st.BeginWrite(path.c_str(), 22050, 16, 2), RiffStatus::Ok);
  EXPECT_EQ(st.PutStereoSample(1, 2), RiffStatus::FileError);
  EXPECT_EQ(st.DataHeader().ckSize, 0u);
  EXPECT_EQ(stereoFs.log.Count(Op::Write), 5);
}

// Close patches the data size first, by a flush, a seek and a write. If one of these fails it
// returns before the RIFF container is closed, so the stream is still open and its destructor can
// finish the container.
TEST_F(WaveWriteFault, FailedBackpatchKeepsTheStreamOpen) {
  for (Op op : {Op::Flush, Op::Seek, Op::Write}) {
    FaultyFileSystem faulty;
    // Writes: 4 in BeginWrite, 1 sample, then the data chunk header.
    faulty.FailAt(op, op == Op::Write ? 6 : 1);
    {
      WaveStream s(faulty);
      ASSERT_EQ(s.BeginWrite(path.c_str(), 22050, 16, 1), RiffStatus::Ok);
      ASSERT_EQ(s.PutMonoSample(7), RiffStatus::Ok);
      EXPECT_EQ(s.Close(), RiffStatus::FileError);
      EXPECT_EQ(s.Mode(), RiffMode::Writing);
    }
    // Destruction finished the RIFF container; the data size stayed as first written.
    const auto bytes = ReadBytes(path);
    // 44 header bytes and one 16-bit sample; the RIFF size is 46 - 8 = 38.
    ASSERT_EQ(bytes.size(), 46u);
    EXPECT_EQ(U32At(bytes, 4), 38u);
    EXPECT_EQ(U32At(bytes, 40), 0u);
    EXPECT_EQ(faulty.log.open, 0);
  }
}

// Once the data size is patched there is no way back: whichever step of the RIFF close fails, the
// stream must end up closed with its file released. No sample is put here, so the patch is write 5
// and the RIFF size is write 6.
TEST_F(WaveWriteFault, FailedRiffCloseReleasesTheFile) {
  // In WaveStream::Close: flush 1 and seek 1 are the backpatch's, flush 2,
  // seek 2, write 6 and close 1 are the RIFF close's.
  const std::pair<Op, int> faults[] = {
      {Op::Flush, 2}, {Op::Seek, 2}, {Op::Write, 6}, {Op::Close, 1}};
  for (const auto& [op, n] : faults) {
    FaultyFileSystem faulty;
    faulty.FailAt(op, n);
    WaveStream s(faulty);
    ASSERT_EQ(s.BeginWrite(path.c_str(), 22050, 16, 1), RiffStatus::Ok);
    EXPECT_EQ(s.Close(), RiffStatus::FileError) << static_cast<int>(op);
    EXPECT_EQ(s.Mode(), RiffMode::Closed);
    EXPECT_EQ(faulty.log.open, 0);
  }
}

TEST_F(WaveWrite, DiskFull) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to fill";
  WaveStream s;
  ASSERT_EQ(s.BeginWrite("/dev/full", 22050, 16, 1), RiffStatus::Ok);  // still buffered
  RiffStatus status = RiffStatus::Ok;
  // 100000 samples are 200000 bytes, more than the file layer buffers, so the full device must
  // show up in one of the puts.
  for (int i = 0; i < 100000 && status == RiffStatus::Ok; ++i) status = s.PutMonoSample(1);
  EXPECT_EQ(status, RiffStatus::FileError);

  WaveStream small;
  ASSERT_EQ(small.BeginWrite("/dev/full", 22050, 16, 1), RiffStatus::Ok);
  ASSERT_EQ(small.PutMonoSample(1), RiffStatus::Ok);
  // One sample stays in the buffer and its put succeeds. The error comes to light when Close
  // flushes, so a caller that ignores the result of Close would miss the loss.
  EXPECT_EQ(small.Close(), RiffStatus::FileError);
}

TEST_F(WaveWrite, UnwritablePlaces) {
  WaveStream s;
  EXPECT_EQ(s.BeginWrite(dir.File("missing/out.wav").c_str(), 22050, 16, 1), RiffStatus::FileError);
  EXPECT_EQ(s.Mode(), RiffMode::Closed);
}

TEST_F(WaveWrite, ReadOnlyDirectory) {
#ifdef _WIN32
  GTEST_SKIP() << "a read-only directory does not stop the creation of files on Windows";
#else
  // Root writes anywhere, so as root the attempt is made by a child process
  // that has given up root for an unprivileged user.
  const std::string locked = dir.File("locked");
  std::filesystem::create_directory(locked);
  namespace fs = std::filesystem;
  // The unprivileged user must be able to pass through the scratch directory. Otherwise the
  // attempt would fail there and say nothing about the locked directory's missing write
  // permission.
  fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  const std::string target = locked + "/out.wav";
  // Beside it a directory open to all, to show that the user can write at all.
  const std::string open = dir.File("open");
  std::filesystem::create_directory(open);
  fs::permissions(open, fs::perms::all);
  // True only if the locked directory refuses the file and the open one accepts it. Without the
  // control, a user who can write nowhere would pass as well.
  auto attempt = [&] {
    WaveStream w, control;
    return w.BeginWrite(target.c_str(), 22050, 16, 1) == RiffStatus::FileError &&
           w.Mode() == RiffMode::Closed &&
           control.BeginWrite((open + "/out.wav").c_str(), 22050, 16, 1) == RiffStatus::Ok &&
           control.Close() == RiffStatus::Ok;
  };
  if (::geteuid() != 0) {
    EXPECT_TRUE(attempt());
  } else {
    // The ids are given up in a child because the test process could not take root back for the
    // tests that follow. Expectations recorded in the child would not reach the parent, so the
    // exit status carries the result: 0 passed, 1 failed, 2 ids not changed.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which runs no destructors or exit handlers, so it neither
    // tears down the fixture that the parent still uses nor carries on with the test run.
    if (child == 0) {
      // The group goes first: after setuid the process has no right to change its group any more.
      const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
      ::_exit(!dropped ? 2 : attempt() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot give up root here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_FALSE(fs::exists(target));
#endif
}

}  // namespace
}  // namespace dialwav

namespace dialwav {
namespace {

// A file that only appends, as a pipe does: every seek fails.
class PipeFile final : public File {
 public:
  // The stream owns the file object and destroys it, so the bytes and the seek counter belong to
  // the test and are held by reference. They must outlive the stream.
  PipeFile(std::vector<std::uint8_t>& sink, int& seeks) : sink_(sink), seeks_(seeks) {}
  bool WriteBlock(const void* data, std::size_t count) override {
    const auto* b = static_cast<const std::uint8_t*>(data);
    sink_.insert(sink_.end(), b, b + count);
    return true;
  }
  bool ReadBlock(void*, std::size_t) override { return false; }
  int ReadByte() override { return -1; }
  bool Flush() override { return true; }
  // The attempt is counted even though it fails, so a stream that tries to seek and ignores the
  // failure is still noticed.
  bool Seek(std::int64_t) override {
    ++seeks_;
    return false;
  }
  // The position is the size of the whole sink, so a second file on the same sink starts at an
  // offset other than 0, as when appending to existing output.
  std::int64_t Tell() override { return static_cast<std::int64_t>(sink_.size()); }
  std::int64_t Length() override { return -1; }
  bool Close() override { return true; }

 private:
  std::vector<std::uint8_t>& sink_;
  int& seeks_;
};

// The sized header, byte for byte, for each encoding; the samples as the
// encoding stores them; and no seek at all.
TEST(WaveWriteSized, HeadersAndSamplesWithoutSeeking) {
  const std::int16_t values[3] = {1000, -1000, 32767};
  struct Case {
    WaveEncoding encoding;
    std::vector<std::uint8_t> header;  // after "RIFF" and its size
    std::vector<std::uint8_t> samples;
  };
  const std::vector<std::uint8_t> pcmFmt16 = {'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
                                              0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0};
  // The 8-bit samples are scaled and rounded: 1000 / 256 is 3.9, giving 128 + 4 = 132, and -1000
  // gives 124. 32767 would round to 256 and is held at 255. The G.711 headers have an 18-byte
  // format chunk ending in a zero extension size, and a "fact" chunk with the 3 frames.
  const Case cases[] = {
      {WaveEncoding::Pcm16, pcmFmt16, {0xE8, 0x03, 0x18, 0xFC, 0xFF, 0x7F}},
      {WaveEncoding::Pcm8,
       {'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40,
        0x1F, 0, 0, 1, 0, 8, 0},
       {132, 124, 255}},
      {WaveEncoding::Ulaw,
       {'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 18, 0, 0, 0, 7, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40,
        0x1F, 0, 0, 1, 0, 8, 0, 0, 0, 'f', 'a', 'c', 't', 4, 0, 0, 0, 3, 0, 0, 0},
       {0xCE, 0x4E, 0x80}},
      {WaveEncoding::Alaw,
       {'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 18, 0, 0, 0, 6, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40,
        0x1F, 0, 0, 1, 0, 8, 0, 0, 0, 'f', 'a', 'c', 't', 4, 0, 0, 0, 3, 0, 0, 0},
       {0xFA, 0x7A, 0xAA}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes;
    int seeks = 0;
    WaveStream s;
    // With no way back to the header, its sizes must be final when it is written, so they are
    // worked out from the announced 3 frames.
    ASSERT_EQ(s.BeginWriteSized(std::make_unique<PipeFile>(bytes, seeks), 8000, c.encoding, 1, 3),
              RiffStatus::Ok);
    // The frames are split over two kinds of put, so both must convert to the encoding and both
    // must count towards the announced number.
    ASSERT_EQ(s.PutSamples(values, 2), RiffStatus::Ok);
    ASSERT_EQ(s.PutMonoSample(values[2]), RiffStatus::Ok);
    ASSERT_EQ(s.Close(), RiffStatus::Ok);
    EXPECT_EQ(seeks, 0);
    std::vector<std::uint8_t> expected = {'R', 'I', 'F', 'F', 0, 0, 0, 0};
    expected.insert(expected.end(), c.header.begin(), c.header.end());
    // The data size is that of the samples alone. The pad byte below is left out of it but counted
    // in the RIFF size and in SizedFileBytes: mu-law gives 58 + 3 + 1 = 62 bytes in the file, a
    // data size of 3 and a RIFF size of 54.
    expected.insert(expected.end(), {'d', 'a', 't', 'a', static_cast<std::uint8_t>(c.samples.size()), 0, 0, 0});
    expected.insert(expected.end(), c.samples.begin(), c.samples.end());
    if (c.samples.size() % 2 != 0) expected.push_back(0);  // the pad byte
    const auto riff = static_cast<std::uint32_t>(expected.size() - 8);
    // One byte is enough, since the largest RIFF size among these cases is 54.
    expected[4] = static_cast<std::uint8_t>(riff);
    EXPECT_EQ(bytes, expected) << static_cast<int>(c.encoding);
    EXPECT_EQ(WaveStream::SizedFileBytes(c.encoding, 1, 3), expected.size());
  }
}

// Pcm16 sized to a named file gives the bytes of BeginWrite and Close.
TEST_F(WaveWrite, SizedPcm16IsBeginWrite) {
  const std::int16_t values[4] = {1, -2, 300, -32768};
  {
    WaveStream s;
    ASSERT_EQ(s.BeginWrite(path.c_str(), 22050, 16, 2), RiffStatus::Ok);
    ASSERT_EQ(s.PutSamples(values, 2), RiffStatus::Ok);
    ASSERT_EQ(s.Close(), RiffStatus::Ok);
  }
  // Read now, because the sized stream below writes over the same path.
  const auto expected = ReadBytes(path);
  WaveStream s;
  ASSERT_EQ(s.BeginWriteSized(path.c_str(), 22050, WaveEncoding::Pcm16, 2, 2), RiffStatus::Ok);
  ASSERT_EQ(s.PutSamples(values, 2), RiffStatus::Ok);
  ASSERT_EQ(s.Close(), RiffStatus::Ok);
  EXPECT_EQ(ReadBytes(path), expected);
}

// Fewer or more frames than announced: Close fails; a file that can seek
// gets the header of what it holds.
TEST_F(WaveWrite, SizedCloseFailsOnAnotherFrameCount) {
  const std::int16_t values[3] = {5, 6, 7};
  // One frame too few and one too many. Both counts are even at one byte a frame, so no pad byte
  // enters the sizes checked below.
  for (std::uint32_t put : {2u, 4u}) {
    WaveStream s;
    ASSERT_EQ(s.BeginWriteSized(path.c_str(), 8000, WaveEncoding::Alaw, 1, 3), RiffStatus::Ok);
    for (std::uint32_t i = 0; i < put; ++i) ASSERT_EQ(s.PutMonoSample(values[i % 3]), RiffStatus::Ok);
    EXPECT_EQ(s.Close(), RiffStatus::FileError) << put;
    const auto bytes = ReadBytes(path);
    EXPECT_EQ(U32At(bytes, 4), bytes.size() - 8) << put;
    // In an A-law file the data chunk starts at 12 + 26 + 12 = 50, behind "WAVE", the format chunk
    // and the "fact" chunk, so its size is at 54.
    EXPECT_EQ(U32At(bytes, 54), put) << put;  // the data size
  }
  // A file handed over is never seeked (it may be standard output appending
  // to a file of other content): nothing is corrected, and that is said,
  // also when the stream is dropped without Close.
  std::vector<std::uint8_t> bytes;
  int seeks = 0;
  {
    WaveStream s;
    ASSERT_EQ(s.BeginWriteSized(std::make_unique<PipeFile>(bytes, seeks), 8000, WaveEncoding::Ulaw,
                                1, 3),
              RiffStatus::Ok);
    ASSERT_EQ(s.PutMonoSample(1), RiffStatus::Ok);
    EXPECT_EQ(s.Close(), RiffStatus::FileError);
    // The second stream is dropped at the end of the scope without Close, with 1 of 3 frames put.
    // The seek count checked afterwards covers its destructor too.
    ASSERT_EQ(s.BeginWriteSized(std::make_unique<PipeFile>(bytes, seeks), 8000, WaveEncoding::Pcm8,
                                1, 3),
              RiffStatus::Ok);
    ASSERT_EQ(s.PutMonoSample(1), RiffStatus::Ok);
  }
  EXPECT_EQ(seeks, 0);
}

// A sized file whose writes failed part-way claims what it holds: the data
// size, the "fact" count and the RIFF size, also when the flushes after the
// failure fail as well (a full disk, a file-size limit).
TEST_F(WaveWrite, SizedFileAfterAFailedWriteClaimsWhatItHolds) {
  struct Case {
    WaveEncoding encoding;
    std::uint32_t first;      // offset of the first sample
    int failingWrite;         // of the file layer's writes
    std::uint32_t heldBytes;  // the sample bytes before the failing block
    bool fact;
  };
  // At 8 bits this makes three blocks, of 8192, 8192 and 3617 bytes, which are writes 4, 5 and 6.
  // A failure at write 6 therefore leaves 16384 bytes of samples.
  const std::uint32_t frames = 20001;
  std::vector<std::int16_t> values(frames);
  for (std::uint32_t i = 0; i < frames; ++i) values[i] = static_cast<std::int16_t>(i * 37);
  // Writes: the RIFF header, the rest of the header, the data chunk header,
  // then the samples' blocks (8 KiB at 8 bits, one at 16 bits).
  for (const Case& c : {Case{WaveEncoding::Pcm8, 44, 5, 8192, false},
                        Case{WaveEncoding::Ulaw, 58, 5, 8192, true},
                        Case{WaveEncoding::Alaw, 58, 6, 16384, true},
                        Case{WaveEncoding::Pcm16, 44, 4, 0, false}}) {
    FaultyFileSystem faulty;
    // The first flush after the failed write fails too, so correcting the header must not depend
    // on that flush succeeding.
    faulty.FailAt(Op::Write, c.failingWrite).FailAt(Op::Flush, 1);
    {
      WaveStream s(faulty);
      ASSERT_EQ(s.BeginWriteSized(path.c_str(), 8000, c.encoding, 1, frames), RiffStatus::Ok);
      EXPECT_EQ(s.PutSamples(values.data(), frames), RiffStatus::FileError);
      // The header is corrected, yet Close still reports an error, because the file holds fewer
      // frames than were announced.
      EXPECT_EQ(s.Close(), RiffStatus::FileError);
    }
    const auto bytes = ReadBytes(path);
    const std::string shown = "encoding " + std::to_string(static_cast<int>(c.encoding));
    ASSERT_EQ(bytes.size(), c.first + c.heldBytes) << shown;
    EXPECT_EQ(U32At(bytes, 4), bytes.size() - 8) << shown;
    EXPECT_EQ(U32At(bytes, c.first - 4), c.heldBytes) << shown;
    if (c.fact) {
      // The "fact" count is in frames; with one channel at one byte a sample it equals the number
      // of bytes held.
      EXPECT_EQ(U32At(bytes, 46), c.heldBytes) << shown;
    }
    EXPECT_EQ(faulty.log.open, 0);
  }
}

TEST_F(WaveWrite, SizedRefusalsCreateNoFile) {
  WaveStream s;
  EXPECT_EQ(s.BeginWriteSized(path.c_str(), 8000, WaveEncoding::Ulaw, 3, 1),
            RiffStatus::InvalidArgument);
  EXPECT_EQ(s.BeginWriteSized(path.c_str(), 0, WaveEncoding::Ulaw, 1, 1), RiffStatus::InvalidArgument);
  // Past 4 GiB: 2^31 stereo 16-bit frames.
  EXPECT_EQ(s.BeginWriteSized(path.c_str(), 8000, WaveEncoding::Pcm16, 2, 1u << 31),
            RiffStatus::FileError);
  EXPECT_EQ(s.BeginWriteSized(nullptr, 8000, WaveEncoding::Pcm16, 1, 1), RiffStatus::InvalidArgument);
  // A null file object is answered with FileError, while a null name is an InvalidArgument.
  EXPECT_EQ(s.BeginWriteSized(std::unique_ptr<File>(), 8000, WaveEncoding::Pcm16, 1, 1),
            RiffStatus::FileError);
  EXPECT_FALSE(std::filesystem::exists(path));
  // The largest that fits is taken (and discarded here).
  testing::DiscardingFileSystem nowhere;
  WaveStream big(nowhere);
  // 58 bytes is the mu-law header, so header and samples together come to 2^32 - 1 bytes, before
  // the pad byte for the odd data size.
  EXPECT_EQ(big.BeginWriteSized("x", 8000, WaveEncoding::Ulaw, 1, UINT32_MAX - 58),
            RiffStatus::Ok);
}

}  // namespace
}  // namespace dialwav
