// SPDX-License-Identifier: MIT
// A WAVE file mapped into memory. The header is read by WaveReader from the
// mapped bytes themselves, through a file layer over them, so that the
// chunks are walked by the one parser and the file is opened only once.
#include "dialwav/riff/wave_mapping.h"

#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "os_file.h"

namespace dialwav {
namespace {

// Bytes in memory as a file for reading, which seeks and has a length.
class MappedBytes final : public File {
 public:
  MappedBytes(const unsigned char* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

  bool WriteBlock(const void*, std::size_t) override { return false; }
  bool ReadBlock(void* data, std::size_t count) override {
    return count > 0 && ReadSome(data, count) == count;
  }
  std::size_t ReadSome(void* data, std::size_t count) override {
    const std::size_t now = count < size_ - position_ ? count : size_ - position_;
    if (now > 0) std::memcpy(data, bytes_ + position_, now);
    position_ += now;
    return now;
  }
  int ReadByte() override {
    if (position_ == size_) return -1;
    return bytes_[position_++];
  }
  bool Skip(std::uint64_t count) override {
    const std::size_t left = size_ - position_;
    if (count > left) {
      position_ = size_;
      return false;
    }
    position_ += static_cast<std::size_t>(count);
    return true;
  }
  bool Flush() override { return true; }
  bool Seek(std::int64_t offset) override {
    if (offset < 0 || static_cast<std::uint64_t>(offset) > size_) return false;
    position_ = static_cast<std::size_t>(offset);
    return true;
  }
  std::int64_t Tell() override { return static_cast<std::int64_t>(position_); }
  std::int64_t Length() override { return static_cast<std::int64_t>(size_); }
  bool Close() override { return true; }

 private:
  const unsigned char* bytes_;
  std::size_t size_;
  std::size_t position_ = 0;
};

}  // namespace

WaveMapping::~WaveMapping() { Close(); }

WaveMapping::WaveMapping(WaveMapping&& other) noexcept
    : mapped_(std::exchange(other.mapped_, nullptr)),
      mappedBytes_(std::exchange(other.mappedBytes_, 0)),
      format_(std::exchange(other.format_, WaveFormat{})),
      frameCount_(std::exchange(other.frameCount_, 0)),
      dataStart_(std::exchange(other.dataStart_, 0)),
      data_(std::exchange(other.data_, {})),
      status_(std::move(other.status_)) {}

WaveMapping& WaveMapping::operator=(WaveMapping&& other) noexcept {
  if (this != &other) {
    Close();
    mapped_ = std::exchange(other.mapped_, nullptr);
    mappedBytes_ = std::exchange(other.mappedBytes_, 0);
    format_ = std::exchange(other.format_, WaveFormat{});
    frameCount_ = std::exchange(other.frameCount_, 0);
    dataStart_ = std::exchange(other.dataStart_, 0);
    data_ = std::exchange(other.data_, {});
    status_ = std::move(other.status_);
  }
  return *this;
}

void WaveMapping::Close() {
  if (mapped_ != nullptr) os::Unmap(mapped_, mappedBytes_);
  mapped_ = nullptr;
  mappedBytes_ = 0;
  format_ = WaveFormat{};
  frameCount_ = dataStart_ = 0;
  data_ = {};
}

RiffStatus WaveMapping::Refuse(std::string why) {
  Close();
  status_ = Status::FileError(std::move(why));
  return RiffStatus::FileError;
}

RiffStatus WaveMapping::Open(const char* name) {
  Close();
  status_ = Status();
  if (name == nullptr) {
    status_ = Status::InvalidArgument("no file name");
    return RiffStatus::InvalidArgument;
  }
  const os::Handle handle = os::OpenForMapping(name);
  if (handle == os::kNoHandle) return Refuse("cannot be opened: " + os::LastErrorText());
  const std::int64_t length = os::Length(handle);
  std::string why;
  if (length < 0) {
    why = "not a regular file (a pipe, a FIFO or a device?), so it cannot be mapped";
  } else if (length == 0) {
    why = "the input is empty";
  } else if (static_cast<std::uint64_t>(length) > std::numeric_limits<std::size_t>::max()) {
    why = "too large to be mapped on this host";
  } else {
    mappedBytes_ = static_cast<std::size_t>(length);
    mapped_ = os::MapForReading(handle, mappedBytes_);
    if (mapped_ == nullptr) why = "cannot be mapped: " + os::LastErrorText();
  }
  (void)os::Close(handle);  // the mapping stands on its own
  if (mapped_ == nullptr) return Refuse(std::move(why));

  const auto* bytes = static_cast<const unsigned char*>(mapped_);
  std::unique_ptr<File> file(new (std::nothrow) MappedBytes(bytes, mappedBytes_));
  if (!file) return Refuse("out of memory");
  WaveReader reader;
  const RiffStatus status = reader.Open(std::move(file));
  if (status != RiffStatus::Ok) {
    Close();
    status_ = reader.LastStatus();
    return status;
  }
  // The reader knows the file's length, so it counts the frames, and only
  // those that the file holds: the data lies within the mapping.
  format_ = reader.Format();
  frameCount_ = reader.FrameCount();
  dataStart_ = static_cast<std::uint64_t>(reader.DataStart());
  const auto dataBytes = static_cast<std::size_t>(frameCount_ * format_.blockAlign);
  data_ = std::span<const std::byte>(reinterpret_cast<const std::byte*>(bytes) + dataStart_,
                                     dataBytes);
  return RiffStatus::Ok;
}

bool WaveMapping::HasSamples16() const {
  return IsOpen() && std::endian::native == std::endian::little &&
         format_.encoding == SampleEncoding::Pcm && format_.containerBits == 16 &&
         reinterpret_cast<std::uintptr_t>(data_.data()) % alignof(std::int16_t) == 0;
}

std::span<const std::int16_t> WaveMapping::Samples16() const {
  if (!HasSamples16()) return {};
  // The mapped pages hold no objects of their own; 16-bit integers, which
  // any bytes make, are taken to live there as in memory from malloc.
  return {reinterpret_cast<const std::int16_t*>(data_.data()), data_.size() / 2};
}

}  // namespace dialwav
