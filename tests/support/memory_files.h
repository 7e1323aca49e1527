// SPDX-License-Identifier: MIT
// Read-only file layers in memory: a stream that cannot seek and has no
// length (a pipe), and a large file whose bytes are computed from their
// offset, so that files past 4 GiB can be read without writing them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "dialwav/riff/file_io.h"

namespace dialwav::testing {

// Bytes from offset on: header bytes first, then byteAt(offset) up to length.
class ComputedFile final : public File {
 public:
  ComputedFile(std::vector<std::uint8_t> header, std::int64_t length,
               std::function<std::uint8_t(std::int64_t)> byteAt, bool seekable)
      : header_(std::move(header)), length_(length), byteAt_(std::move(byteAt)),
        seekable_(seekable) {}

  bool WriteBlock(const void*, std::size_t) override { return false; }
  bool ReadBlock(void* data, std::size_t count) override {
    return count > 0 && ReadSome(data, count) == count;
  }
  std::size_t ReadSome(void* data, std::size_t count) override {
    auto* out = static_cast<std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < count && position_ < length_) {
      const auto at = static_cast<std::size_t>(position_);
      out[done++] = position_ < static_cast<std::int64_t>(header_.size()) ? header_[at]
                                                                            : byteAt_(position_);
      ++position_;
    }
    return done;
  }
  int ReadByte() override {
    std::uint8_t b;
    return ReadSome(&b, 1) == 1 ? b : -1;
  }
  bool Skip(std::uint64_t count) override {
    ++skips;
    const std::int64_t to = position_ + static_cast<std::int64_t>(count);
    position_ = std::min(to, length_);
    return to <= length_;
  }
  bool Flush() override { return true; }
  bool Seek(std::int64_t offset) override {
    if (!seekable_ || offset < 0) return false;
    position_ = offset;
    return true;
  }
  std::int64_t Tell() override { return position_; }
  std::int64_t Length() override {
    if (claimedLength >= 0) return claimedLength;
    return seekable_ ? length_ : -1;
  }
  bool Close() override { return true; }

  int skips = 0;
  std::int64_t claimedLength = -1;  // when set, the length that Length claims

 private:
  std::vector<std::uint8_t> header_;
  std::int64_t length_;
  std::function<std::uint8_t(std::int64_t)> byteAt_;
  bool seekable_;
  std::int64_t position_ = 0;
};

// The bytes of a vector as a pipe: no seeking, no length.
inline std::unique_ptr<File> PipeOf(std::vector<std::uint8_t> bytes) {
  const auto length = static_cast<std::int64_t>(bytes.size());
  return std::make_unique<ComputedFile>(std::move(bytes), length,
                                        [](std::int64_t) -> std::uint8_t { return 0; }, false);
}

// Hands out one prepared file whatever the name.
class OneFileSystem final : public FileSystem {
 public:
  explicit OneFileSystem(std::function<std::unique_ptr<File>()> make) : make_(std::move(make)) {}
  std::unique_ptr<File> OpenForWriting(const char*) override { return nullptr; }
  std::unique_ptr<File> OpenForReading(const char*) override { return make_(); }
  bool Remove(const char*) override { return false; }

 private:
  std::function<std::unique_ptr<File>()> make_;
};

}  // namespace dialwav::testing
