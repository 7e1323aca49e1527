// SPDX-License-Identifier: MIT
// One shape of failure across the file library: whatever call fails, the
// class's LastStatus() gives the code the call returned and a one-line
// reason that says what is wrong.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dialwav/riff/wave_mapping.h"
#include "dialwav/riff/wave_reader.h"
#include "dialwav/riff/wave_stream.h"
#include "support/capped_files.h"
#include "support/temp_dir.h"

namespace dialwav {
namespace {

// A WAVE file of 16-bit mono PCM whose format chunk's fields are given, with
// `frames` frames of data.
std::string WaveBytes(std::uint16_t tag, std::uint16_t channels, std::uint32_t frames) {
  // Fields go in file order, giving a 44-byte header before the samples: the tag lands at byte 20,
  // the byte rate at 28, the block size at 32 and the bits per sample at 34. The float case below
  // patches bytes by these offsets, so a change of layout here must be carried over there.
  std::string b;
  auto add16 = [&b](std::uint32_t v) {
    // The low byte goes first, as RIFF numbers are little-endian on whatever machine runs the
    // test. Bits above the sixteenth are dropped, which lets add32 be built from two calls.
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  auto add32 = [&add16](std::uint32_t v) {
    add16(v & 0xFFFF);
    add16(v >> 16);
  };
  // Two bytes a sample keep the length even, so no RIFF pad byte is needed after the data.
  const std::uint32_t data = frames * 2u * channels;
  b += "RIFF";
  // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk, 8 for
  // the data chunk's header, then the samples. Two mono frames give 4 data bytes, a size of 40 and
  // a file of 48 bytes.
  add32(36 + data);
  b += "WAVEfmt ";
  add32(16);
  add16(tag);
  add16(channels);
  add32(8000);
  add32(8000u * 2u * channels);
  add16(2u * channels);
  add16(16);
  b += "data";
  add32(data);
  b.append(data, '\0');
  return b;
}

// One row of the table. Its run function builds its own stream and files, so rows don't depend on
// their order; they do share one directory, so no row may create "missing.wav".
struct Failure {
  const char* what;
  // Makes the call fail; returns its code and the status the class reports.
  std::function<std::pair<StatusCode, Status>(const testing::TempDir&)> run;
  // Checked twice: against the code the call returned and against the code inside the status.
  StatusCode code;
  const char* reason;  // a part of the reason that says what is wrong
};

std::string Write(const testing::TempDir& dir, const char* name, const std::string& bytes) {
  std::string path = dir.File(name);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before a reader opens it. Binary mode keeps a byte equal to a newline from being
  // translated on some systems.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// The status is taken after the call has returned.
std::pair<StatusCode, Status> Of(RiffStatus code, const Status& status) {
  // The cast goes by number, so a failure must have the same value in both enumerations. The pair
  // holds its own copy of the status, which outlives the stream local to the row.
  return {static_cast<StatusCode>(code), status};
}

const Failure kFailures[] = {
    {"missing file, walking chunks",
     [](const testing::TempDir& dir) {
       WaveStream s;
       // The code is stored first because C++ leaves the order of evaluating arguments open: with
       // both calls inside Of(), the status could be read before the failure happened.
       const RiffStatus code = s.BeginReadChunks(dir.File("missing.wav").c_str());
       return Of(code, s.LastStatus());
     },
     StatusCode::FileError, "cannot be opened"},
    {"missing file, fixed layout",
     [](const testing::TempDir& dir) {
       WaveStream s;
       const RiffStatus code = s.BeginRead(dir.File("missing.wav").c_str());
       return Of(code, s.LastStatus());
     },
     StatusCode::FileError, "cannot be opened"},
    {"missing file, mapped",
     [](const testing::TempDir& dir) {
       WaveMapping m;
       const RiffStatus code = m.Open(dir.File("missing.wav").c_str());
       return Of(code, m.LastStatus());
     },
     StatusCode::FileError, "cannot be opened"},
    {"not RIFF, walking chunks",
     [](const testing::TempDir& dir) {
       WaveStream s;
       // 64 bytes are more than a whole 44-byte header, so the wrong opening tag is the fault met,
       // not a file too short to hold one.
       const std::string path = Write(dir, "ogg.wav", "OggS" + std::string(60, '\0'));
       const RiffStatus code = s.BeginReadChunks(path.c_str());
       return Of(code, s.LastStatus());
     },
     StatusCode::FileError, "not a RIFF file (it starts with \"OggS\")"},
    {"not RIFF, fixed layout",
     [](const testing::TempDir& dir) {
       WaveStream s;
       const std::string path = Write(dir, "ogg.wav", "OggS" + std::string(60, '\0'));
       const RiffStatus code = s.BeginRead(path.c_str());
       return Of(code, s.LastStatus());
     },
     StatusCode::FileError, "not a RIFF file (it starts with \"OggS\")"},
    {"not RIFF, mapped",
     [](const testing::TempDir& dir) {
       WaveMapping m;
       const std::string path = Write(dir, "ogg.wav", "OggS" + std::string(60, '\0'));
       const RiffStatus code = m.Open(path.c_str());
       return Of(code, m.LastStatus());
     },
     StatusCode::FileError, "not a RIFF file"},
    {"bad format: MPEG layer 3",
     [](const testing::TempDir& dir) {
       WaveStream s;
       const std::string path = Write(dir, "mp3.wav", WaveBytes(0x55, 1, 4));
       const RiffStatus code = s.BeginReadChunks(path.c_str());
       return Of(code, s.LastStatus());
     },
     StatusCode::FileError, "format tag 0x0055 (MPEG layer 3)"},
    {"bad format: three channels",
     [](const testing::TempDir& dir) {
       WaveStream s;
       const std::string path = Write(dir, "three.wav", WaveBytes(1, 3, 4));
       const RiffStatus code = s.BeginReadChunks(path.c_str());
       return Of(code, s.LastStatus());
     },
     StatusCode::FileError, "3 channels; only 1 or 2 are read"},
    {"short data: reading past the frames held",
     [](const testing::TempDir& dir) {
       WaveStream s;
       const std::string path = Write(dir, "short.wav", WaveBytes(1, 1, 2));
       // Setup steps use EXPECT_EQ, since ASSERT_EQ returns without a value and can't be used in a
       // lambda that returns one.
       EXPECT_EQ(s.BeginReadChunks(path.c_str()), RiffStatus::Ok);
       SampleFrame frames[4];
       const RiffStatus code = s.GetSamples(4, frames);
       return Of(code, s.LastStatus());
     },
     StatusCode::FileError, "the file ends before the bytes read"},
    {"short data: fewer frames put than announced",
     [](const testing::TempDir& dir) {
       WaveStream s;
       const std::string path = dir.File("fewer.wav");
       // Ten frames are announced and five put. The put itself succeeds, because more could still
       // follow; the shortfall is certain at Close.
       EXPECT_EQ(s.BeginWriteSized(path.c_str(), 8000, WaveEncoding::Pcm16, 1, 10), RiffStatus::Ok);
       const std::int16_t values[5] = {};
       EXPECT_EQ(s.PutSamples(values, 5), RiffStatus::Ok);
       const RiffStatus code = s.Close();
       return Of(code, s.LastStatus());
     },
     StatusCode::FileError, "5 frames put where 10 were announced"},
    {"write to a full disk",
     [](const testing::TempDir&) {
       // Declared before the stream, so it is destroyed after it.
       testing::CappedFileSystem disk(100, testing::Cap::ForGood);
       WaveStream s(disk);
       EXPECT_EQ(s.BeginWriteSized("full.wav", 8000, WaveEncoding::Pcm16, 1, 1000), RiffStatus::Ok);
       const std::int16_t values[1000] = {};
       const RiffStatus code = s.PutSamples(values, 1000);
       return Of(code, s.LastStatus());
     },
     StatusCode::FileError, "error writing the file"},
    {"a full disk, then Close: the write's failure is the one reported",
     [](const testing::TempDir&) {
       testing::CappedFileSystem disk(100, testing::Cap::ForGood);
       WaveStream s(disk);
       // The count announced equals the count put, so a mismatch can't be the reason Close gives.
       // Mu-law takes one byte a sample, so 1001 frames also make an odd data length, which RIFF
       // follows with a pad byte.
       EXPECT_EQ(s.BeginWriteSized("full.wav", 8000, WaveEncoding::Ulaw, 1, 1001), RiffStatus::Ok);
       const std::int16_t values[1001] = {};
       EXPECT_EQ(s.PutSamples(values, 1001), RiffStatus::FileError);
       const RiffStatus code = s.Close();
       return Of(code, s.LastStatus());
     },
     StatusCode::FileError, "error writing the file"},
    {"an argument: three channels to write",
     [](const testing::TempDir& dir) {
       WaveStream s;
       const RiffStatus code =
           s.BeginWriteSized(dir.File("three.wav").c_str(), 8000, WaveEncoding::Pcm16, 3, 1);
       return Of(code, s.LastStatus());
     },
     StatusCode::InvalidArgument, "3 channels; only 1 or 2 are written"},
    {"a closed stream, written",
     [](const testing::TempDir&) {
       WaveStream s;
       const RiffStatus code = s.PutMonoSample(0);
       return Of(code, s.LastStatus());
     },
     StatusCode::InvalidArgument, "the stream is closed"},
    {"a closed stream, read",
     [](const testing::TempDir&) {
       WaveStream s;
       std::int16_t value = 0;
       const RiffStatus code = s.GetMonoSample(value);
       return Of(code, s.LastStatus());
     },
     StatusCode::InvalidArgument, "the stream is closed"},
    {"a stream written after Close",
     [](const testing::TempDir& dir) {
       WaveStream s;
       EXPECT_EQ(s.BeginWrite(dir.File("closed.wav").c_str(), 8000, 16, 1), RiffStatus::Ok);
       EXPECT_EQ(s.Close(), RiffStatus::Ok);
       const RiffStatus code = s.PutMonoSample(0);
       return Of(code, s.LastStatus());
     },
     StatusCode::InvalidArgument, "the stream is closed"},
    {"a stream read from, open for reading only",
     [](const testing::TempDir& dir) {
       WaveStream s;
       const std::string path = Write(dir, "read.wav", WaveBytes(1, 1, 2));
       EXPECT_EQ(s.BeginReadChunks(path.c_str()), RiffStatus::Ok);
       const RiffStatus code = s.PutMonoSample(0);
       return Of(code, s.LastStatus());
     },
     StatusCode::InvalidArgument, "open for reading, not writing"},
    {"a reader asked for 16-bit values of 32-bit floats",
     [](const testing::TempDir& dir) {
       // Tag 3 is IEEE float, but the helper writes 16-bit fields, so the dependent ones are
       // patched to agree. The byte rate becomes 8000 * 4 = 32000, or 0x7D00: byte 28 gets 0x00
       // and byte 29 gets 0x7D, while 30 and 31 are already zero. The 4 data bytes now make one
       // float frame instead of two 16-bit ones.
       std::string bytes = WaveBytes(3, 1, 2);
       bytes[34] = 32;  // wBitsPerSample
       bytes[32] = 4;   // nBlockAlign
       bytes[28] = static_cast<char>(32000 & 0xFF);
       bytes[29] = static_cast<char>(32000 >> 8);
       WaveReader r;
       EXPECT_EQ(r.Open(Write(dir, "float.wav", bytes).c_str()), RiffStatus::Ok) << r.Fault();
       std::int16_t out[2];
       std::size_t read = 0;
       const RiffStatus code = r.Read(out, 2, read);
       return Of(code, r.LastStatus());
     },
     StatusCode::InvalidArgument, "does not fit 16-bit integers"},
};

TEST(FailureStatus, EachFailureGivesItsCodeAndAReasonSayingWhatIsWrong) {
  testing::TempDir dir;
  for (const Failure& f : kFailures) {
    const auto [returned, status] = f.run(dir);
    EXPECT_EQ(returned, f.code) << f.what;
    EXPECT_EQ(status.code(), f.code) << f.what << ": " << status.reason();
    // A substring is enough, so a reason may carry more, such as the system's own text.
    EXPECT_NE(status.reason().find(f.reason), std::string::npos)
        << f.what << ": \"" << status.reason() << "\"";
    EXPECT_EQ(status.reason().find('\n'), std::string::npos) << f.what;
  }
}

// The reason of a failed opening is the system's own, and the next opening
// that succeeds starts with success.
TEST(FailureStatus, OpeningSaysWhatTheSystemSaidAndASuccessClearsIt) {
  testing::TempDir dir;
  WaveStream s;
  ASSERT_EQ(s.BeginReadChunks(dir.File("missing.wav").c_str()), RiffStatus::FileError);
  WaveRefusal why;
  ASSERT_EQ(s.BeginReadChunks(dir.File("missing.wav").c_str(), &why), RiffStatus::FileError);
  // The same failure reaches the caller by two routes, the optional out-parameter and the stored
  // status, and both must read alike.
  EXPECT_EQ(s.LastStatus().reason(), why.Describe());
  // Longer than the prefix means that some text follows the colon.
  EXPECT_GT(s.LastStatus().reason().size(), std::string("cannot be opened: ").size());

  // The same stream is reused straight after two failed openings, without a Close between.
  ASSERT_EQ(s.BeginWrite(dir.File("good.wav").c_str(), 8000, 16, 1), RiffStatus::Ok);
  EXPECT_TRUE(s.LastStatus().ok());
  EXPECT_EQ(s.Close(), RiffStatus::Ok);
  EXPECT_TRUE(s.LastStatus().ok());
}

// A real full device: the reason carries the system's words.
TEST(FailureStatus, AFullDeviceIsReportedInTheSystemsWords) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  WaveStream s;
  ASSERT_EQ(s.BeginWrite("/dev/full", 8000, 16, 1), RiffStatus::Ok);
  // 65536 samples are 131072 bytes, more than usual stdio buffers hold, so a write is likely to
  // reach the device during the put.
  std::vector<std::int16_t> values(1 << 16);
  RiffStatus status = s.PutSamples(values.data(), static_cast<std::uint32_t>(values.size()));
  // If buffering still hides the error, it has to surface at Close.
  if (status == RiffStatus::Ok) status = s.Close();
  EXPECT_EQ(status, RiffStatus::FileError);
  EXPECT_EQ(s.LastStatus().code(), StatusCode::FileError);
  EXPECT_NE(s.LastStatus().reason().find("error writing"), std::string::npos)
      << s.LastStatus().reason();
  EXPECT_NE(s.LastStatus().reason().find(": "), std::string::npos) << s.LastStatus().reason();
  (void)s.Close();
}

}  // namespace
}  // namespace dialwav
