// SPDX-License-Identifier: MIT
// Files that remember the system's words for their first failure, so that a
// command can name the reason under its own message. Not installed.
#pragma once

#include <memory>
#include <string>

#include "dialwav/riff/file_io.h"

namespace dialwav::cli {

class ReasonFile final : public File {
 public:
  ReasonFile(std::unique_ptr<File> inner, std::string& reason)
      : inner_(std::move(inner)), reason_(reason) {}

  bool WriteBlock(const void* data, std::size_t count) override {
    return Note(inner_->WriteBlock(data, count));
  }
  bool ReadBlock(void* data, std::size_t count) override {
    return Note(inner_->ReadBlock(data, count));
  }
  int ReadByte() override { return inner_->ReadByte(); }
  std::size_t ReadSome(void* data, std::size_t count) override {
    return inner_->ReadSome(data, count);
  }
  bool Skip(std::uint64_t count) override { return Note(inner_->Skip(count)); }
  std::string LastError() const override { return inner_->LastError(); }
  bool Flush() override { return Note(inner_->Flush()); }
  bool Seek(std::int64_t offset) override { return Note(inner_->Seek(offset)); }
  std::int64_t Tell() override { return inner_->Tell(); }
  std::int64_t Length() override { return inner_->Length(); }
  bool Close() override { return Note(inner_->Close()); }

 private:
  bool Note(bool ok) {
    if (!ok && reason_.empty()) reason_ = inner_->LastError();
    return ok;
  }

  std::unique_ptr<File> inner_;
  std::string& reason_;
};

// The operating system's files, each a ReasonFile; Reason() is the first
// failure's words (of an opening or of a file), empty when the system gave
// none.
class ReasonFileSystem final : public FileSystem {
 public:
  std::unique_ptr<File> OpenForWriting(const char* name) override {
    return Wrap(NativeFileSystem().OpenForWriting(name));
  }
  std::unique_ptr<File> OpenForReading(const char* name) override {
    return Wrap(NativeFileSystem().OpenForReading(name));
  }
  bool Remove(const char* name) override { return NativeFileSystem().Remove(name); }
  std::string LastOpenError() const override { return NativeFileSystem().LastOpenError(); }

  std::unique_ptr<File> Wrap(std::unique_ptr<File> file) {
    if (!file) {
      if (reason_.empty()) reason_ = NativeFileSystem().LastOpenError();
      return nullptr;
    }
    return std::make_unique<ReasonFile>(std::move(file), reason_);
  }
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

}  // namespace dialwav::cli
