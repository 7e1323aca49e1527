// SPDX-License-Identifier: MIT
// The native file layer on its own: buffering across block sizes, binary
// bytes, offsets past 4 GiB and UTF-8 names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <numeric>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>

#include <cstdio>
#include <thread>
#endif

#include "dialwav/riff/file_io.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace dialwav {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Every byte value in turn, so that a line-end translation shows.
Bytes Pattern(std::size_t count) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return bytes;
}

class NativeFile : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::string path = dir.File("file.bin");
};

// Blocks of many sizes around the 64 KiB buffer (and past it, which go to
// the system without the buffer, behind buffered bytes or not), written in
// a row and read back in other sizes: the file holds exactly the bytes in
// order, and the position counts buffered bytes.
TEST_F(NativeFile, BlocksOfEverySizeRoundTrip) {
  const std::size_t sizes[] = {1,      2, 8,      65535, 1,     65536,   3,     65537, 200000,
                               2,      131072,    40000, 20000, 1048581, 65536, 32768, 5,
                               1048576};
  const std::size_t total = std::accumulate(std::begin(sizes), std::end(sizes), std::size_t{0});
  const Bytes data = Pattern(total);
  {
    std::unique_ptr<File> f = NativeFileSystem().OpenForWriting(path.c_str());
    ASSERT_TRUE(f);
    std::size_t at = 0;
    for (std::size_t n : sizes) {
      ASSERT_TRUE(f->WriteBlock(data.data() + at, n)) << n;
      at += n;
      EXPECT_EQ(f->Tell(), static_cast<std::int64_t>(at));
      EXPECT_EQ(f->Length(), static_cast<std::int64_t>(at));
    }
    EXPECT_TRUE(f->WriteBlock(data.data(), 0));
    EXPECT_FALSE(f->ReadBlock(nullptr, 1));
    EXPECT_EQ(f->ReadByte(), -1);
    ASSERT_TRUE(f->Close());
    EXPECT_FALSE(f->WriteBlock(data.data(), 1)) << "a closed file takes no more bytes";
    EXPECT_FALSE(f->Flush());
  }
  EXPECT_EQ(testing::ReadBytes(path), data);

  std::unique_ptr<File> f = NativeFileSystem().OpenForReading(path.c_str());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Length(), static_cast<std::int64_t>(total));
  Bytes back(total);
  std::size_t at = 0;
  for (std::size_t n : {3, 65533, 1, 70000, 65536, 2, 32768, 32767, 40000, 5, 1048576, 100}) {
    ASSERT_TRUE(f->ReadBlock(back.data() + at, n)) << n;
    at += n;
    EXPECT_EQ(f->Tell(), static_cast<std::int64_t>(at));
  }
  while (at < total) {
    const int byte = f->ReadByte();
    ASSERT_GE(byte, 0) << at;
    back[at++] = static_cast<std::uint8_t>(byte);
  }
  EXPECT_EQ(back, data);
  EXPECT_EQ(f->ReadByte(), -1);
  EXPECT_FALSE(f->ReadBlock(back.data(), 1));

  // A large read across the end stores the bytes before it.
  ASSERT_TRUE(f->Seek(static_cast<std::int64_t>(total - 70000)));
  Bytes tail(200000, 0);
  EXPECT_FALSE(f->ReadBlock(tail.data(), tail.size()));
  EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 70000, data.end() - 70000));
  EXPECT_EQ(f->Tell(), static_cast<std::int64_t>(total));

  // Seeking drops the read-ahead.
  for (std::size_t to : {total - 1, std::size_t{0}, std::size_t{65536}, std::size_t{131071}}) {
    ASSERT_TRUE(f->Seek(static_cast<std::int64_t>(to)));
    EXPECT_EQ(f->Tell(), static_cast<std::int64_t>(to));
    EXPECT_EQ(f->ReadByte(), data[to]) << to;
  }
  EXPECT_FALSE(f->Seek(-1));
}

// Overwriting after a seek (the header backpatch) and going on at the end.
TEST_F(NativeFile, SeekWithinWrittenBytes) {
  std::unique_ptr<File> f = NativeFileSystem().OpenForWriting(path.c_str());
  ASSERT_TRUE(f);
  const Bytes data = Pattern(100000);
  ASSERT_TRUE(f->WriteBlock(data.data(), data.size()));
  ASSERT_TRUE(f->Seek(4));
  ASSERT_TRUE(f->WriteBlock("\n\r\n\x1a", 4));
  EXPECT_EQ(f->Tell(), 8);
  EXPECT_EQ(f->Length(), 100000);
  ASSERT_TRUE(f->Seek(100000));
  ASSERT_TRUE(f->WriteBlock("\n", 1));
  ASSERT_TRUE(f->Close());
  Bytes expected = data;
  expected[4] = '\n', expected[5] = '\r', expected[6] = '\n', expected[7] = 0x1a;
  expected.push_back('\n');
  EXPECT_EQ(testing::ReadBytes(path), expected);
}

// 64-bit offsets on every host: a sparse file past 4 GiB keeps its position
// and length exact, and the bytes at the far end read back.
TEST_F(NativeFile, OffsetsPastFourGiB) {
#ifdef _WIN32
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr || ::GetProcAddress(ntdll, "wine_get_version") == nullptr) {
    GTEST_SKIP() << "NTFS fills a gap before written bytes with zeros: 5 GiB of disk";
  }
#endif
  const std::int64_t farEnd = (std::int64_t{5} << 30) + 3;
  {
    std::unique_ptr<File> f = NativeFileSystem().OpenForWriting(path.c_str());
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->WriteBlock("head", 4));
    ASSERT_TRUE(f->Seek(farEnd));
    EXPECT_EQ(f->Tell(), farEnd);
    ASSERT_TRUE(f->WriteBlock("tail", 4));
    EXPECT_EQ(f->Tell(), farEnd + 4);
    EXPECT_EQ(f->Length(), farEnd + 4);
    ASSERT_TRUE(f->Close());
  }
  std::unique_ptr<File> f = NativeFileSystem().OpenForReading(path.c_str());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Length(), farEnd + 4);
  char bytes[4] = {};
  ASSERT_TRUE(f->Seek(farEnd - 1));
  EXPECT_EQ(f->ReadByte(), 0);
  ASSERT_TRUE(f->ReadBlock(bytes, 4));
  EXPECT_EQ(std::string(bytes, 4), "tail");
  EXPECT_EQ(f->Tell(), farEnd + 4);
  EXPECT_EQ(f->ReadByte(), -1);
  ASSERT_TRUE(f->Seek(0));
  ASSERT_TRUE(f->ReadBlock(bytes, 4));
  EXPECT_EQ(std::string(bytes, 4), "head");
}

// Names are UTF-8 on every system, for opening, reading and removing.
TEST_F(NativeFile, Utf8Names) {
  for (const char* name : {"Gr\u00fc\u00dfe.wav", "\u96fb\u8a71.wav", "\U0001f4de.wav"}) {
    const std::string target = dir.File(name);
    {
      std::unique_ptr<File> f = NativeFileSystem().OpenForWriting(target.c_str());
      ASSERT_TRUE(f) << name;
      ASSERT_TRUE(f->WriteBlock("RIFF", 4));
    }
    EXPECT_TRUE(std::filesystem::exists(testing::PathOf(target))) << name;
    std::unique_ptr<File> f = NativeFileSystem().OpenForReading(target.c_str());
    ASSERT_TRUE(f) << name;
    EXPECT_EQ(f->Length(), 4);
    f.reset();
    EXPECT_TRUE(NativeFileSystem().Remove(target.c_str())) << name;
    EXPECT_FALSE(std::filesystem::exists(testing::PathOf(target))) << name;
    EXPECT_FALSE(NativeFileSystem().Remove(target.c_str())) << "already gone";
    EXPECT_FALSE(NativeFileSystem().OpenForReading(target.c_str())) << "already gone";
  }
}

// ReadSome and Skip on a file: skips inside the buffer and beyond it,
// reads that straddle the buffer's end, and the end of the file, which is
// no error.
TEST_F(NativeFile, ReadSomeAndSkip) {
  const Bytes bytes = Pattern(300000);
  testing::WriteBytes(path, bytes);
  std::unique_ptr<File> f = NativeFileSystem().OpenForReading(path.c_str());
  ASSERT_TRUE(f);
  Bytes got(100000);
  std::size_t at = 0;
  for (const std::uint64_t skip : {0u, 3u, 70000u, 1u, 150000u}) {
    ASSERT_TRUE(f->Skip(skip)) << skip;
    at += static_cast<std::size_t>(skip);
    ASSERT_EQ(f->ReadSome(got.data(), 1000), 1000u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 1000, bytes.begin() + static_cast<std::ptrdiff_t>(at)))
        << "after skipping " << skip;
    at += 1000;
    EXPECT_EQ(f->Tell(), static_cast<std::int64_t>(at));
  }
  const std::size_t left = bytes.size() - at;
  EXPECT_EQ(f->ReadSome(got.data(), got.size()), left);
  EXPECT_EQ(f->LastError(), "");  // the end, not an error
  EXPECT_EQ(f->ReadSome(got.data(), 1), 0u);
  EXPECT_FALSE(f->Skip(1));
}

// A skip past the end of a file fails as it does on a pipe, also where it
// would seek (a seek may pass the end), and leaves the file at its end.
TEST_F(NativeFile, SkipPastTheEndFails) {
  testing::WriteBytes(path, Pattern(1000));
  for (const std::uint64_t skip : {1001u, 200000u, 0xFFFFFFF0u}) {
    std::unique_ptr<File> f = NativeFileSystem().OpenForReading(path.c_str());
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->Skip(skip)) << skip;
    EXPECT_EQ(f->Tell(), 1000) << skip;
  }
}

#ifndef _WIN32
// A FIFO: no length, forward only, and Skip reads on where it cannot seek.
TEST_F(NativeFile, FifoReadsForward) {
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Bytes bytes = Pattern(200000);
  std::thread writer([&] {
    std::FILE* out = std::fopen(fifo.c_str(), "wb");
    if (out == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  });
  std::unique_ptr<File> f = NativeFileSystem().OpenForReading(fifo.c_str());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Length(), -1);
  ASSERT_TRUE(f->Skip(10));
  ASSERT_TRUE(f->Skip(150000));  // past the buffer: read and dropped
  Bytes got(bytes.size());
  EXPECT_EQ(f->ReadSome(got.data(), got.size()), bytes.size() - 150010);
  EXPECT_TRUE(std::equal(bytes.begin() + 150010, bytes.end(), got.begin()));
  EXPECT_EQ(f->LastError(), "");
  writer.join();
}

// Reading a directory fails with the system's words.
TEST_F(NativeFile, FailedReadsSayWhy) {
  std::unique_ptr<File> f = NativeFileSystem().OpenForReading(dir.path().string().c_str());
  ASSERT_TRUE(f);
  std::uint8_t byte;
  EXPECT_EQ(f->ReadSome(&byte, 1), 0u);
  EXPECT_NE(f->LastError(), "");
  EXPECT_EQ(NativeFileSystem().OpenForReading(dir.File("absent").c_str()), nullptr);
  EXPECT_NE(NativeFileSystem().LastOpenError(), "");
}
#endif

}  // namespace
}  // namespace dialwav
