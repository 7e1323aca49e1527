// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <vector>

#include "dialwav/render/render.h"
#include "dialwav/riff/wave_stream.h"
#include "dialwav/synth/touch_tone.h"
#include "support/faulty_files.h"
#include "support/temp_dir.h"

namespace dialwav {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The low byte goes first, as RIFF stores its numbers, so the result does not depend on the host:
// 0x1234 becomes 0x34, 0x12.
void Add16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// The low half goes first, which keeps the whole number little-endian: 0x11223344 is stored as 44
// 33 22 11.
void Add32(Bytes& b, std::uint32_t v) {
  Add16(b, static_cast<std::uint16_t>(v));
  Add16(b, static_cast<std::uint16_t>(v >> 16));
}
// The terminating zero is not stored, so a four-letter id takes exactly the four bytes that a
// chunk id has in the file.
void AddText(Bytes& b, const char* text) {
  while (*text) b.push_back(static_cast<std::uint8_t>(*text++));
}

// A header laid out as the writer lays it out, with fields to spoil.
struct Header {
  std::uint16_t channels = 1;
  std::uint16_t bits = 16;
  std::uint32_t rate = 8000;
  std::uint16_t formatTag = 1;
  // Only the number stored in the size field. Build writes the same 16 bytes of format whatever it
  // says.
  std::uint32_t formatSize = 16;
  // Added to the computed byte rate, so that a test can make that one field disagree with the
  // others.
  std::int64_t avgBytesDelta = 0;
  int blockAlign = -1;  // -1: the matching value
  // Left at 0 unless a test sets it, like a file whose size was never filled in; the frame count
  // must then come from the file's length.
  std::uint32_t dataSize = 0;
  // The three ids must keep four characters each, or every offset behind them moves.
  const char* riff = "RIFF";
  const char* form = "WAVE";
  const char* fmt = "fmt ";

  // Gives 44 bytes: 12 of RIFF header, 8 + 16 of format chunk and 8 of data header. The data
  // header therefore starts at offset 36, and whatever a test appends starts at 44 as the first
  // sample.
  Bytes Build() const {
    Bytes b;
    AddText(b, riff);
    // The RIFF size stays 0 in every file built here, and valid ones must still open: the reader
    // may not depend on it.
    Add32(b, 0);
    AddText(b, form);
    AddText(b, fmt);
    Add32(b, formatSize);
    Add16(b, formatTag);
    Add16(b, channels);
    Add32(b, rate);
    // For the default fields this is 8000 * 1 * 16 >> 3 = 16000 bytes per second. The sum is made
    // in 64 bits because the delta is signed, then cut to the field's 32.
    Add32(b, static_cast<std::uint32_t>(((rate * channels * bits) >> 3) + avgBytesDelta));
    // Any value from 0 up is written as given, so a test can ask for an alignment of 0 as well;
    // only a negative one selects the computed value.
    Add16(b, static_cast<std::uint16_t>(blockAlign >= 0 ? blockAlign : (channels * bits) >> 3));
    Add16(b, bits);
    AddText(b, "data");
    Add32(b, dataSize);
    return b;
  }
};

// An 8-bit mono file holding the given sample bytes.
Bytes EightBitMono(std::initializer_list<std::uint8_t> samples) {
  // The data size is left at 0, so the number of frames read back follows from the bytes appended
  // below.
  Header h;
  h.bits = 8;
  Bytes file = h.Build();
  file.insert(file.end(), samples);
  return file;
}

// Shared by the tests that read: Open turns bytes into a file and starts the stream on it. It may
// be called again while the stream still reads an earlier file.
class WaveRead : public ::testing::Test {
 protected:
  // Writes the bytes to a file and opens it for reading.
  RiffStatus Open(const Bytes& bytes) {
    testing::WriteBytes(path, bytes);
    return stream.BeginRead(path.c_str());
  }

  // Must stay the first member: path is initialised from it, and members are destroyed in reverse
  // order, so the stream goes before the directory that holds its file.
  testing::TempDir dir;
  std::string path = dir.File("in.wav");
  WaveStream stream;
};

// Writes four frames one at a time and reads them back through each kind of sample read, in 8 and
// 16 bits, mono and stereo. The values include both 16-bit extremes, whose low bytes are 0 and
// 255.
TEST_F(WaveRead, RoundTripsInEveryLayout) {
  const std::int16_t frames[][2] = {{0, 1}, {-32768, 32767}, {255, 128}, {-1, 7}};
  for (std::uint16_t channels : {1, 2}) {
    for (std::int16_t bits : {8, 16}) {
      {
        WaveStream out;
        ASSERT_EQ(out.BeginWrite(path.c_str(), 11025, bits, channels), RiffStatus::Ok);
        // Each f has two values, but a mono stream stores only the first; the mono checks below
        // therefore look at frames[i][0] alone.
        for (const auto& f : frames) ASSERT_EQ(out.PutSample(f), RiffStatus::Ok);
        ASSERT_EQ(out.Close(), RiffStatus::Ok);
      }
      SCOPED_TRACE(::testing::Message() << channels << " channels, " << bits << " bits");
      ASSERT_EQ(stream.BeginRead(path.c_str()), RiffStatus::Ok);
      EXPECT_EQ(stream.Mode(), RiffMode::Reading);
      EXPECT_EQ(stream.SampleRate(), 11025u);
      EXPECT_EQ(stream.ChannelCount(), channels);
      EXPECT_EQ(stream.BitsPerSample(), static_cast<std::uint16_t>(bits));
      EXPECT_EQ(stream.SampleCount(), 4u);
      // In 8 bits -32768 comes back as 0, 32767 as 255 and -1 as 255.
      auto expect = [&](std::int16_t v) {  // 8-bit values come back as their low byte, 0..255
        return bits == 8 ? static_cast<std::int16_t>(static_cast<std::uint8_t>(v)) : v;
      };
      std::int16_t values[2] = {99, 99};
      ASSERT_EQ(stream.GetSample(values), RiffStatus::Ok);
      EXPECT_EQ(values[0], expect(frames[0][0]));
      if (channels == 2) {
        EXPECT_EQ(values[1], expect(frames[0][1]));
      }
      // 11 is a marker: in mono the right field must still hold it after the read, since only left
      // is filled.
      SampleFrame records[3] = {{11, 11}, {11, 11}, {11, 11}};
      // Continues behind the frame that GetSample took, which is why records[i] is compared with
      // frames[i + 1].
      ASSERT_EQ(stream.GetSamples(3, records), RiffStatus::Ok);
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].left, expect(frames[i + 1][0]));
        EXPECT_EQ(records[i].right, channels == 2 ? expect(frames[i + 1][1]) : 11);
      }
      EXPECT_EQ(stream.GetSample(values), RiffStatus::FileError);  // at the end of the file
      // Also shows that the failed read at the end does not stick: after a seek the stream reads
      // again.
      ASSERT_EQ(stream.SeekSample(1), RiffStatus::Ok);
      std::int16_t left = 0, right = 0;
      if (channels == 2) {
        ASSERT_EQ(stream.GetStereoSample(left, right), RiffStatus::Ok);
        EXPECT_EQ(right, expect(frames[1][1]));
      } else {
        ASSERT_EQ(stream.GetMonoSample(left), RiffStatus::Ok);
      }
      EXPECT_EQ(left, expect(frames[1][0]));
      // The base class's Close is named on purpose. WaveStream's own Close refuses a stream that
      // is reading, as StateRules checks.
      EXPECT_EQ(stream.RiffStream::Close(), RiffStatus::Ok);
      EXPECT_EQ(stream.Mode(), RiffMode::Closed);
    }
  }
}

// Renders a tone to a file and checks both the header and each sample against the synthesizer
// itself.
TEST_F(WaveRead, FileOfTheCommand) {
  KWM_TouchToneSynth synth("5", 0.12, 0.07, 1.0, 30000.0, 0.0);
  ASSERT_EQ(RenderToWaveFile(synth, path.c_str(), 0.0, synth.TotalDuration(), 16, 1, 22050),
            RiffStatus::Ok);
  ASSERT_EQ(stream.BeginRead(path.c_str()), RiffStatus::Ok);
  EXPECT_EQ(stream.SampleRate(), 22050u);
  EXPECT_EQ(stream.BitsPerSample(), 16u);
  EXPECT_EQ(stream.ChannelCount(), 1u);
  EXPECT_EQ(stream.SampleCount(), 4190u);
  EXPECT_EQ(stream.DataOffset(), 36);
  // 4190 frames of one 16-bit channel take 4190 * 2 = 8380 bytes.
  EXPECT_EQ(stream.DataHeader().ckSize, 8380u);
  ASSERT_EQ(stream.SeekSample(0), RiffStatus::Ok);
  // The data header at 36 is 8 bytes long, so frame 0 lies at 44.
  EXPECT_EQ(stream.Tell(), 44);
  // Every sample as the synthesizer gave it.
  std::vector<SampleFrame> frames(4190);
  ASSERT_EQ(stream.GetSamples(4190, frames.data()), RiffStatus::Ok);
  // The buffer has room for MaxChannels values although only the first is compared.
  double t = 0, out[MaxChannels];
  for (const SampleFrame& f : frames) {
    synth.Sample(t, out);
    ASSERT_EQ(f.left, ToPcm16(out[0])) << t;
    // The time is summed step by step because the comparison is exact: i / 22050 would round
    // differently in the last bits and could change a sample.
    t = t + 1.0 / 22050;
  }
}

// The count is the number of whole frames between offset 44 and the end of the file, whatever the
// data size says. Stereo 16-bit frames take 4 bytes, so 426 bytes give 106 frames, although the
// header's 400 would give 100; 5 bytes of 16-bit mono give 2.
TEST_F(WaveRead, FramesAreCountedFromTheFileLength) {
  struct Case {
    const char* what;
    Header header;
    std::size_t bytesBehind;
    std::uint32_t count;
  };
  Header stereo16;
  stereo16.channels = 2;
  stereo16.dataSize = 400;
  Header mono8;
  mono8.bits = 8;
  Header notRiff;
  // A wrong first id alone does not stop the open; the 6 bytes behind the header still count as 3
  // frames.
  notRiff.riff = "JUNK";
  const Case cases[] = {
      {"a 26-byte chunk behind the data", stereo16, 400 + 26, 106},
      {"a data size never filled in", mono8, 1000, 1000},
      {"a partial frame", Header{}, 5, 2},
      {"no RIFF at the start", notRiff, 6, 3},
      {"no frames", Header{}, 0, 0},
  };
  for (const Case& c : cases) {
    Bytes file = c.header.Build();
    file.resize(file.size() + c.bytesBehind, 0x11);
    EXPECT_EQ(Open(file), RiffStatus::Ok) << c.what;
    EXPECT_EQ(stream.SampleCount(), c.count) << c.what;
  }
  // With no frames every index is refused.
  EXPECT_EQ(stream.SeekSample(0), RiffStatus::InvalidArgument);
}

TEST_F(WaveRead, EighteenByteFormatChunkShiftsTheData) {
  Header h;
  // Only the size field changes. The format data stays 16 bytes long, so the samples added below
  // still begin at 44.
  h.formatSize = 18;
  Bytes file = h.Build();  // bytes 36..43 are "data" and its size: read as the data header
  Add16(file, 0x1234);
  Add16(file, 0x5678);
  ASSERT_EQ(Open(file), RiffStatus::Ok);
  EXPECT_EQ(stream.SampleCount(), 2u);
  std::int16_t v = 0;
  ASSERT_EQ(stream.GetMonoSample(v), RiffStatus::Ok);
  EXPECT_EQ(v, 0x1234);  // from offset 44
}

// Each case spoils one thing in an otherwise valid header. A file under 8 bytes leaves the stream
// closed; one refused later leaves it in Reading mode, so a caller cannot take the mode as proof
// that BeginRead succeeded.
TEST_F(WaveRead, MalformedHeadersAreRefused) {
  struct Case {
    const char* what;
    Bytes file;
    RiffMode modeAfter;
  };
  auto with = [](auto change) {
    Header h;
    change(h);
    Bytes b = h.Build();
    // Eight zero bytes of samples follow, so a refusal comes from the changed field and not from a
    // file that ends too soon.
    b.resize(b.size() + 8);
    return b;
  };
  Bytes valid = with([](Header&) {});
  std::vector<Case> cases = {
      {"shorter than 8 bytes", Bytes(valid.begin(), valid.begin() + 7), RiffMode::Closed},
      {"ends inside WAVE", Bytes(valid.begin(), valid.begin() + 10), RiffMode::Reading},
      {"not WAVE", with([](Header& h) { h.form = "AVI "; }), RiffMode::Reading},
      {"short format chunk", Bytes(valid.begin(), valid.begin() + 30), RiffMode::Reading},
      {"no fmt id", with([](Header& h) { h.fmt = "fmt!"; }), RiffMode::Reading},
      {"0 channels", with([](Header& h) { h.channels = 0; }), RiffMode::Reading},
      {"3 channels", with([](Header& h) { h.channels = 3; }), RiffMode::Reading},
      {"byte rate one too high", with([](Header& h) { h.avgBytesDelta = 1; }), RiffMode::Reading},
      {"block alignment 3", with([](Header& h) { h.blockAlign = 3; }), RiffMode::Reading},
      {"4 bits per sample", with([](Header& h) {
         h.bits = 4;
         // 4 >> 3 is 0, so the alignment agrees with the bit count and the width itself is what
         // gets refused.
         h.blockAlign = 0;
       }),
       RiffMode::Reading},
      {"0 bits per sample", with([](Header& h) { h.bits = 0; }), RiffMode::Reading},
  };
  for (const Case& c : cases) {
    // A new stream for each case, so the mode and count seen afterwards cannot be left over from
    // the case before.
    WaveStream s;
    testing::WriteBytes(path, c.file);
    EXPECT_EQ(s.BeginRead(path.c_str()), RiffStatus::FileError) << c.what;
    EXPECT_EQ(s.Mode(), c.modeAfter) << c.what;
    EXPECT_EQ(s.SampleCount(), 0u) << c.what;
  }
  // A valid 36-byte start in a 40-byte file: the data header is cut short.
  EXPECT_EQ(Open(Bytes(valid.begin(), valid.begin() + 40)), RiffStatus::FileError);
  // The place of the data header is already recorded when reading that header fails, but no frames
  // are counted.
  EXPECT_EQ(stream.DataOffset(), 36);
  EXPECT_EQ(stream.SampleCount(), 0u);
  // Unlike a refused header, a name that cannot be opened leaves the stream closed.
  EXPECT_EQ(stream.BeginRead(dir.File("missing.wav").c_str()), RiffStatus::FileError);
  EXPECT_EQ(stream.Mode(), RiffMode::Closed);
}

// A 32-bit format opens and can be counted and sought, but the calls that deal in samples refuse
// it; only the raw reads give its bytes.
TEST_F(WaveRead, OtherSampleWidthsReadRawOnly) {
  Header h;
  h.formatTag = 3;
  h.bits = 32;
  Bytes file = h.Build();
  // Each byte equals its distance from offset 44, so a value read back tells where it came from.
  // The 16 bytes make 4 frames of 4 bytes.
  for (int i = 0; i < 16; ++i) file.push_back(static_cast<std::uint8_t>(i));
  ASSERT_EQ(Open(file), RiffStatus::Ok);
  EXPECT_EQ(stream.SampleCount(), 4u);
  // 5 marks the buffers, to show below that a refused read leaves them alone.
  std::int16_t v[2] = {5, 5};
  SampleFrame f[1] = {{5, 5}};
  EXPECT_EQ(stream.GetSample(v), RiffStatus::InvalidArgument);
  EXPECT_EQ(stream.GetSamples(1, f), RiffStatus::InvalidArgument);
  EXPECT_EQ(stream.GetMonoSample(v[0]), RiffStatus::InvalidArgument);
  EXPECT_EQ(stream.GetStereoSample(v[0], v[1]), RiffStatus::InvalidArgument);
  EXPECT_EQ(v[0], 5);
  EXPECT_EQ(f[0].left, 5);
  EXPECT_EQ(stream.Tell(), 44);  // nothing read
  ASSERT_EQ(stream.SeekSample(3), RiffStatus::Ok);
  EXPECT_EQ(stream.Tell(), 44 + 12);
  std::uint8_t bytes[2];
  ASSERT_EQ(stream.GetRaw8(bytes, 2), RiffStatus::Ok);
  // Frame 3 starts at data byte 12, so the two bytes read are 12 and 13.
  EXPECT_EQ(bytes[1], 13);
  ASSERT_EQ(stream.GetRaw16(v, 1), RiffStatus::Ok);
  // The next two bytes, 14 and 15, are joined with the low byte first.
  EXPECT_EQ(v[0], 0x0F0E);
  // Nor can such a format be written.
  EXPECT_EQ(stream.PutSample(v), RiffStatus::InvalidArgument);
  EXPECT_EQ(stream.PutMonoSample(1), RiffStatus::InvalidArgument);
  EXPECT_EQ(stream.PutStereoSample(1, 2), RiffStatus::InvalidArgument);
  // The refused puts add nothing to the size, which is still the file's 0.
  EXPECT_EQ(stream.DataHeader().ckSize, 0u);

  // A refused header leaves the file's values, which no put accepts either.
  Header three;
  three.channels = 3;
  EXPECT_EQ(Open(three.Build()), RiffStatus::FileError);
  EXPECT_EQ(stream.ChannelCount(), 3u);
  EXPECT_EQ(stream.PutSample(v), RiffStatus::InvalidArgument);
}

// 8-bit samples are neither centred on 128 nor sign-extended here: 0x80 gives 128, where
// WaveReader would give 0.
TEST_F(WaveRead, EightBitBytesAreZeroExtended) {
  ASSERT_EQ(Open(EightBitMono({0x00, 0x80, 0xFF})), RiffStatus::Ok);
  SampleFrame f[3];
  ASSERT_EQ(stream.GetSamples(3, f), RiffStatus::Ok);
  EXPECT_EQ(f[0].left, 0);
  EXPECT_EQ(f[1].left, 128);
  EXPECT_EQ(f[2].left, 255);
}

TEST_F(WaveRead, SeekingAndShapes) {
  Header h;
  h.channels = 2;
  Bytes file = h.Build();
  for (std::int16_t v : {10, -10, 20, -20, 30, -30}) Add16(file, static_cast<std::uint16_t>(v));
  ASSERT_EQ(Open(file), RiffStatus::Ok);
  ASSERT_EQ(stream.SampleCount(), 3u);
  // Mono reads on a stereo stream walk through single channel values.
  std::int16_t a = 0, b = 0;
  ASSERT_EQ(stream.GetMonoSample(a), RiffStatus::Ok);
  ASSERT_EQ(stream.GetMonoSample(b), RiffStatus::Ok);
  EXPECT_EQ(a, 10);
  EXPECT_EQ(b, -10);
  // Seeks count frames and not channel values: frame 2 of this stereo file starts at 44 + 2 * 4 =
  // 52.
  ASSERT_EQ(stream.SeekSample(2), RiffStatus::Ok);
  std::int16_t frame[2];
  ASSERT_EQ(stream.GetSample(frame), RiffStatus::Ok);
  EXPECT_EQ(frame[0], 30);
  EXPECT_EQ(frame[1], -30);
  const std::int32_t at = stream.Tell();
  // The valid indexes are 0 to 2. The count itself is refused, and the position must not move.
  EXPECT_EQ(stream.SeekSample(3), RiffStatus::InvalidArgument);
  EXPECT_EQ(stream.Tell(), at);

  // Stereo reads on a mono stream take two consecutive samples.
  Header m;
  Bytes mono = m.Build();
  for (std::int16_t v : {1, 2, 3}) Add16(mono, static_cast<std::uint16_t>(v));
  ASSERT_EQ(Open(mono), RiffStatus::Ok);  // a second file on the same stream
  ASSERT_EQ(stream.GetStereoSample(a, b), RiffStatus::Ok);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  // Only the third sample is left, half of what a stereo read needs.
  EXPECT_EQ(stream.GetStereoSample(a, b), RiffStatus::FileError);
}

TEST_F(WaveRead, ShortGetSamplesStopsAtTheFirstMissingFrame) {
  ASSERT_EQ(Open(EightBitMono({1, 2, 3})), RiffStatus::Ok);
  SampleFrame f[5];
  // -7 marks the fields that the read must not write.
  for (SampleFrame& r : f) r = {-7, -7};
  EXPECT_EQ(stream.GetSamples(5, f), RiffStatus::FileError);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f[i].left, i + 1);
  // The frames read before the end are kept although the call fails, and the last record is
  // untouched. What left holds in f[3], the first missing frame, is not checked.
  EXPECT_EQ(f[4].left, -7);
  for (const SampleFrame& r : f) EXPECT_EQ(r.right, -7);
}

TEST_F(WaveRead, CountsAtAndBeyondOneRead) {
  Header h;
  h.channels = 2;
  Bytes file = h.Build();
  const std::uint32_t frames = 20000;  // more than one Read moves
  for (std::uint32_t i = 0; i < 2 * frames; ++i) Add16(file, static_cast<std::uint16_t>(i));
  ASSERT_EQ(Open(file), RiffStatus::Ok);
  // One record more than is asked for, as a guard that shows a write past the end.
  std::vector<SampleFrame> records(frames + 1, SampleFrame{-1, -1});
  ASSERT_EQ(stream.GetSamples(static_cast<std::int32_t>(frames), records.data()), RiffStatus::Ok);
  // The values simply count up, two per frame, so frame 19999 holds 39998 and 39999; as 16-bit
  // integers these wrap to negative numbers.
  EXPECT_EQ(records[19999].left, static_cast<std::int16_t>(39998));
  EXPECT_EQ(records[19999].right, static_cast<std::int16_t>(39999));
  EXPECT_EQ(records[frames].left, -1);  // nothing past the request

  ASSERT_EQ(stream.SeekSample(0), RiffStatus::Ok);
  std::vector<std::int16_t> values(40001, -1);
  ASSERT_EQ(stream.GetRaw16(values.data(), 40000), RiffStatus::Ok);
  EXPECT_EQ(values[39999], static_cast<std::int16_t>(39999));
  EXPECT_EQ(values[40000], -1);

  ASSERT_EQ(stream.SeekSample(0), RiffStatus::Ok);
  std::vector<std::uint8_t> bytes(70001, 0xEE);
  ASSERT_EQ(stream.GetRaw8(bytes.data(), 70000), RiffStatus::Ok);
  // Byte 69999 is the high byte of value 34999, which is 0x88B7, so 0x88 is expected.
  EXPECT_EQ(bytes[69999], static_cast<std::uint8_t>(34999 >> 8));
  EXPECT_EQ(bytes[70000], 0xEE);

  // Counts of 0 and below.
  SampleFrame untouched{5, 5};
  // A negative count succeeds and does nothing, while a count of 0 depends on the format: it fails
  // on this 16-bit stereo file but succeeds on the mono one below, even without any samples.
  EXPECT_EQ(stream.GetSamples(-3, &untouched), RiffStatus::Ok);
  EXPECT_EQ(stream.GetSamples(0, &untouched), RiffStatus::FileError);  // one empty Read
  EXPECT_EQ(untouched.left, 5);
  EXPECT_EQ(stream.GetRaw16(values.data(), 0), RiffStatus::FileError);
  EXPECT_EQ(stream.GetRaw8(bytes.data(), 0), RiffStatus::FileError);
  Header m;
  ASSERT_EQ(Open(m.Build()), RiffStatus::Ok);
  EXPECT_EQ(stream.GetSamples(0, &untouched), RiffStatus::Ok);
  EXPECT_EQ(stream.GetSamples(-1, &untouched), RiffStatus::Ok);
}

TEST_F(WaveRead, StateRules) {
  // A closed stream refuses every read and touches nothing.
  WaveStream closed;
  std::int16_t v[2] = {3, 3};
  SampleFrame f{3, 3};
  std::uint8_t byte = 3;
  EXPECT_EQ(closed.GetSample(v), RiffStatus::InvalidArgument);
  EXPECT_EQ(closed.GetSamples(1, &f), RiffStatus::InvalidArgument);
  // The state is checked before the count, so even an empty request is refused on a closed stream.
  EXPECT_EQ(closed.GetSamples(0, &f), RiffStatus::InvalidArgument);
  EXPECT_EQ(closed.GetMonoSample(v[0]), RiffStatus::InvalidArgument);
  EXPECT_EQ(closed.GetStereoSample(v[0], v[1]), RiffStatus::InvalidArgument);
  EXPECT_EQ(closed.GetRaw16(v, 1), RiffStatus::InvalidArgument);
  EXPECT_EQ(closed.GetRaw8(&byte, 1), RiffStatus::InvalidArgument);
  EXPECT_EQ(closed.SeekSample(0), RiffStatus::InvalidArgument);
  EXPECT_EQ(v[0], 3);
  EXPECT_EQ(f.left, 3);
  EXPECT_EQ(byte, 3);

  Header h;
  Bytes file = h.Build();
  Add16(file, 1);
  ASSERT_EQ(Open(file), RiffStatus::Ok);
  // A null name leaves the open stream as it was.
  EXPECT_EQ(stream.BeginRead(nullptr), RiffStatus::InvalidArgument);
  EXPECT_EQ(stream.Mode(), RiffMode::Reading);
  // The WAVE close finishes written files only: it refuses and moves to the data header.
  EXPECT_EQ(stream.Close(), RiffStatus::InvalidArgument);
  EXPECT_EQ(stream.Mode(), RiffMode::Reading);
  // The refused close has moved the position to the data header, so a caller who wants to go on
  // reading samples must seek first.
  EXPECT_EQ(stream.Tell(), 36);
  EXPECT_EQ(stream.SampleCount(), 1u);
  EXPECT_EQ(stream.RiffStream::Close(), RiffStatus::Ok);
  // The count outlives the close.
  EXPECT_EQ(stream.SampleCount(), 1u);
}

// The file is valid and holds one sample, so only the injected failure can make BeginRead fail and
// the count stay 0.
TEST_F(WaveRead, UnknownLengthOrPositionFailsTheCount) {
  Header h;
  Bytes file = h.Build();
  Add16(file, 1);
  testing::WriteBytes(path, file);
  for (testing::Op op : {testing::Op::Length, testing::Op::Tell}) {
    // Declared before the stream that uses it, so it is destroyed after it.
    testing::FaultyFileSystem fs;
    fs.FailAt(op, op == testing::Op::Tell ? 2 : 1);  // Tell 1 records the data header's place
    WaveStream s(fs);
    EXPECT_EQ(s.BeginRead(path.c_str()), RiffStatus::FileError);
    EXPECT_EQ(s.SampleCount(), 0u);
  }
}

// Files of another writer, and ours for another reader.
class WaveInterop : public WaveRead {
 protected:
  void SetUp() override {
    // Skipping here keeps the test body from running; the script calls need an interpreter.
    if (std::string(DIALWAV_PYTHON).empty()) GTEST_SKIP() << "no python3";
  }
  int Python(const std::string& script) {
    const std::string scriptPath = dir.File("script.py");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before the interpreter opens it.
    std::ofstream(scriptPath) << script;
    // Returns what std::system gives: 0 when the script ended with exit code 0, so a Python
    // exception also fails the test that called it.
    return std::system((std::string(DIALWAV_PYTHON) + " " + scriptPath).c_str());
  }
};

// Python packs left as i * 3 and right as -i * 5. The extremes, 2997 and -4995, fit 16 bits, and
// the different factors would show swapped channels.
TEST_F(WaveInterop, ReadsFilesOfPythonsWaveModule) {
  ASSERT_EQ(
      Python("import wave, struct\n"
             "w = wave.open('" +
             path +
             "', 'wb')\n"
             "w.setnchannels(2); w.setsampwidth(2); w.setframerate(48000)\n"
             "w.writeframes(b''.join(struct.pack('<hh', i * 3, -i * 5) for i in range(1000)))\n"
             "w.close()\n"),
      0);
  ASSERT_EQ(stream.BeginRead(path.c_str()), RiffStatus::Ok);
  EXPECT_EQ(stream.SampleRate(), 48000u);
  EXPECT_EQ(stream.ChannelCount(), 2u);
  ASSERT_EQ(stream.SampleCount(), 1000u);
  std::vector<SampleFrame> f(1000);
  ASSERT_EQ(stream.GetSamples(1000, f.data()), RiffStatus::Ok);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(f[static_cast<std::size_t>(i)].left, i * 3);
    ASSERT_EQ(f[static_cast<std::size_t>(i)].right, -i * 5);
  }
}

TEST_F(WaveInterop, PythonsWaveModuleReadsOurFiles) {
  KWM_TouchToneSynth synth("123", 0.12, 0.07, 1.0, 30000.0, 0.0);
  ASSERT_EQ(RenderToWaveFile(synth, path.c_str(), 0.0, synth.TotalDuration(), 16, 1, 22050),
            RiffStatus::Ok);
  ASSERT_EQ(stream.BeginRead(path.c_str()), RiffStatus::Ok);
  std::vector<SampleFrame> f(stream.SampleCount());
  ASSERT_EQ(stream.GetSamples(static_cast<std::int32_t>(f.size()), f.data()), RiffStatus::Ok);
  // The sum stands for all samples, so the script needs only one number to compare instead of the
  // whole list.
  long long sum = 0;
  for (const SampleFrame& r : f) sum += r.left;
  // The script exits with 0 only if channels, sample width, rate and frame count match and its own
  // sum of the samples equals ours.
  ASSERT_EQ(Python("import wave, struct, sys\n"
                   "w = wave.open('" +
                   path +
                   "', 'rb')\n"
                   "p = w.getparams()\n"
                   "ok = (p.nchannels, p.sampwidth, p.framerate, p.nframes) == (1, 2, 22050, " +
                   std::to_string(f.size()) +
                   ")\n"
                   "data = w.readframes(p.nframes)\n"
                   "ok = ok and sum(struct.unpack('<%dh' % p.nframes, data)) == " +
                   std::to_string(sum) +
                   "\n"
                   "sys.exit(0 if ok else 1)\n"),
            0);
}

}  // namespace
}  // namespace dialwav
