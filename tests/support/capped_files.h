// SPDX-License-Identifier: MIT
// An unbuffered in-memory file layer that stores the first K bytes it is
// handed and then fails: the byte-level model of a disk that fills up, a
// size limit, or a device that dies. What a writer leaves behind under it
// depends on the bytes written, not on how they were cut into blocks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "dialwav/riff/file_io.h"

namespace dialwav::testing {

enum class Cap {
  Once,  // the write that reaches past K stores its bytes up to K and fails; later writes succeed
  ForGood,  // as Once, but every later write fails and stores nothing
  Limit,    // no byte lands at an offset of K or more: writes there are short, every time
};

class CappedFileSystem final : public FileSystem {
 public:
  CappedFileSystem(std::uint64_t cap, Cap mode) : cap_(cap), mode_(mode) {}

  std::unique_ptr<File> OpenForWriting(const char*) override {
    bytes_.emplace();
    return std::make_unique<CappedFile>(*this);
  }
  std::unique_ptr<File> OpenForReading(const char*) override { return nullptr; }
  bool Remove(const char*) override {
    const bool existed = bytes_.has_value();
    bytes_.reset();
    return existed;
  }

  // The file's bytes, or nothing when it was never created or was removed.
  const std::optional<std::vector<std::uint8_t>>& Bytes() const { return bytes_; }
  int OpenFiles() const { return open_; }

 private:
  class CappedFile final : public File {
   public:
    explicit CappedFile(CappedFileSystem& fs) : fs_(fs) { ++fs_.open_; }
    ~CappedFile() override {
      if (open_) --fs_.open_;
    }

    bool WriteBlock(const void* data, std::size_t count) override {
      if (!open_) return false;
      if (fs_.dead_) return false;
      std::uint64_t room = count;
      if (fs_.cap_ < position_ + count) room = fs_.cap_ > position_ ? fs_.cap_ - position_ : 0;
      Store(data, static_cast<std::size_t>(room));
      if (room == count) return true;
      if (fs_.mode_ == Cap::Once) fs_.cap_ = std::numeric_limits<std::uint64_t>::max();
      if (fs_.mode_ == Cap::ForGood) fs_.dead_ = true;
      return false;
    }
    bool ReadBlock(void*, std::size_t) override { return false; }
    int ReadByte() override { return -1; }
    bool Flush() override { return open_; }
    bool Seek(std::int64_t offset) override {
      if (!open_ || offset < 0) return false;
      position_ = static_cast<std::uint64_t>(offset);
      return true;
    }
    std::int64_t Tell() override { return open_ ? static_cast<std::int64_t>(position_) : -1; }
    std::int64_t Length() override {
      return open_ && fs_.bytes_ ? static_cast<std::int64_t>(fs_.bytes_->size()) : -1;
    }
    bool Close() override {
      if (open_) --fs_.open_;
      open_ = false;
      return true;
    }

   private:
    void Store(const void* data, std::size_t n) {
      if (n == 0 || !fs_.bytes_) {
        position_ += n;
        return;
      }
      std::vector<std::uint8_t>& file = *fs_.bytes_;
      if (file.size() < position_ + n) file.resize(position_ + n);
      std::memcpy(file.data() + position_, data, n);
      position_ += n;
    }

    CappedFileSystem& fs_;
    std::uint64_t position_ = 0;
    bool open_ = true;
  };

  std::uint64_t cap_;
  Cap mode_;
  bool dead_ = false;
  int open_ = 0;
  std::optional<std::vector<std::uint8_t>> bytes_;
};

}  // namespace dialwav::testing
