// SPDX-License-Identifier: MIT
// File layers for failure tests: one that passes every call to the real
// files but fails a chosen call, and one that throws written bytes away.
#pragma once

#include <array>
#include <memory>

#include "dialwav/riff/file_io.h"

namespace dialwav::testing {

// Calls are numbered per operation and one chosen call of each can be made to fail. The file
// system owns a CallLog, and every FaultyFile it opens counts into that same log, so numbering
// runs on across files instead of restarting with each one. An Op value is the index into the
// log's arrays, which is why kCount must stay last. DiscardingFileSystem stands apart and uses no
// log.
enum class Op { Open, Write, Read, ReadByte, Flush, Seek, Tell, Length, Close, Remove, kCount };

struct CallLog {
  std::array<int, static_cast<int>(Op::kCount)> calls{};
  std::array<int, static_cast<int>(Op::kCount)> failAt{};  // 1-based call to fail; 0: none
  int open = 0;

  // True when this call is the one to fail.
  bool Fails(Op op) {
    const int i = static_cast<int>(op);
    // Counting comes before comparing, so the first call is number 1 and a failAt of 0 never
    // matches. With failAt 2, calls 1 and 3 go through and only call 2 fails.
    return ++calls[i] == failAt[i];
  }
  int Count(Op op) const { return calls[static_cast<int>(op)]; }
};

class FaultyFile final : public File {
 public:
  // The log is held by reference, so the file system must outlive its files.
  FaultyFile(std::unique_ptr<File> real, CallLog& log) : real_(std::move(real)), log_(log) {
    ++log_.open;
  }
  ~FaultyFile() override {
    if (real_) --log_.open;
  }

  bool WriteBlock(const void* data, std::size_t count) override {
    // A failing call stops here and stores nothing, not even part of the block.
    return !log_.Fails(Op::Write) && real_->WriteBlock(data, count);
  }
  bool ReadBlock(void* data, std::size_t count) override {
    return !log_.Fails(Op::Read) && real_->ReadBlock(data, count);
  }
  int ReadByte() override { return log_.Fails(Op::ReadByte) ? -1 : real_->ReadByte(); }
  bool Flush() override { return !log_.Fails(Op::Flush) && real_->Flush(); }
  bool Seek(std::int64_t offset) override { return !log_.Fails(Op::Seek) && real_->Seek(offset); }
  std::int64_t Tell() override { return log_.Fails(Op::Tell) ? -1 : real_->Tell(); }
  std::int64_t Length() override { return log_.Fails(Op::Length) ? -1 : real_->Length(); }
  bool Close() override {
    // The real file is closed even when failure is reported, so no handle is left behind.
    const bool failed = log_.Fails(Op::Close);
    const bool closed = real_->Close();
    return !failed && closed;
  }

 private:
  std::unique_ptr<File> real_;
  CallLog& log_;
};

class FaultyFileSystem final : public FileSystem {
 public:
  // Fails the n-th call (counting from 1) of op.
  FaultyFileSystem& FailAt(Op op, int n) {
    // Each operation has one slot, so a second FailAt for it replaces the first. Calls already
    // made still count toward n.
    log.failAt[static_cast<int>(op)] = n;
    return *this;
  }

  std::unique_ptr<File> OpenForWriting(const char* name) override {
    // Reading and writing share the Open count. A failed open never reaches the real layer, so no
    // file is created or truncated.
    if (log.Fails(Op::Open)) return nullptr;
    auto real = NativeFileSystem().OpenForWriting(name);
    if (!real) return nullptr;
    return std::make_unique<FaultyFile>(std::move(real), log);
  }
  std::unique_ptr<File> OpenForReading(const char* name) override {
    if (log.Fails(Op::Open)) return nullptr;
    auto real = NativeFileSystem().OpenForReading(name);
    if (!real) return nullptr;
    return std::make_unique<FaultyFile>(std::move(real), log);
  }
  bool Remove(const char* name) override {
    return !log.Fails(Op::Remove) && NativeFileSystem().Remove(name);
  }

  CallLog log;
};

// Accepts every write and keeps nothing: for sizes no disk should hold.
class DiscardingFileSystem final : public FileSystem {
  class Sink final : public File {
   public:
    bool WriteBlock(const void*, std::size_t count) override {
      position_ += static_cast<std::int64_t>(count);
      // Length is the furthest position written. After 44 bytes, a seek to 4 and a 4-byte write
      // leave it at 44, as rewriting a header in a real file would.
      if (position_ > length_) length_ = position_;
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
    std::int64_t Length() override { return length_; }
    bool Close() override { return true; }

   private:
    std::int64_t position_ = 0;
    std::int64_t length_ = 0;
  };

 public:
  std::unique_ptr<File> OpenForWriting(const char*) override { return std::make_unique<Sink>(); }
  std::unique_ptr<File> OpenForReading(const char*) override { return nullptr; }
  bool Remove(const char*) override { return true; }
};

}  // namespace dialwav::testing
