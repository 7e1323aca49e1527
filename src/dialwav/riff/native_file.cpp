// SPDX-License-Identifier: MIT
// The native file layer: one buffer over the operating system's file calls
// (os_file.h), the same on every system.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "dialwav/riff/file_io.h"
#include "os_file.h"

namespace dialwav {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

// Keeps the rare path out of the common one, so that a small write stays a
// few instructions.
#if defined(_MSC_VER)
#define DIALWAV_COLD __declspec(noinline)
#else
#define DIALWAV_COLD __attribute__((noinline, cold))
#endif

// An open file with one buffer, used for output when the file is open for
// writing and for read-ahead when it is open for reading. Output leaves in
// whole buffers, so a file written from the start is written in aligned
// 64 KiB blocks.
class NativeFile final : public File {
 public:
  NativeFile(os::Handle handle, bool writable, std::unique_ptr<unsigned char[]> buffer)
      : handle_(handle), writable_(writable), buffer_(std::move(buffer)) {}
  ~NativeFile() override { (void)NativeFile::Close(); }
  NativeFile(const NativeFile&) = delete;
  NativeFile& operator=(const NativeFile&) = delete;

  bool WriteBlock(const void* data, std::size_t count) override {
    if (writable_ && count <= kBufferSize - pending_) {  // the common case: a copy
      if (count != 0) std::memcpy(buffer_.get() + pending_, data, count);
      pending_ += count;
      return true;
    }
    return WriteThrough(static_cast<const unsigned char*>(data), count);
  }

  bool ReadBlock(void* data, std::size_t count) override {
    if (count == 0 || !IsOpen() || writable_) return false;
    auto* out = static_cast<unsigned char*>(data);
    // A read of half a buffer or more takes what is buffered and the rest
    // straight into the caller's memory, so that a run of such reads stops
    // copying once the read-ahead is used up.
    const bool large = count >= kBufferSize / 2;
    const std::size_t buffered = readEnd_ - readPos_;
    const std::size_t first = count < buffered ? count : buffered;
    std::memcpy(out, buffer_.get() + readPos_, first);
    readPos_ += first;
    out += first;
    count -= first;
    if (count == 0) return true;
    if (large) return ReadAll(out, count);
    while (count > 0) {
      if (!Refill()) return false;
      const std::size_t now = count < readEnd_ ? count : readEnd_;
      std::memcpy(out, buffer_.get(), now);
      readPos_ = now;
      out += now;
      count -= now;
    }
    return true;
  }

  std::size_t ReadSome(void* data, std::size_t count) override {
    if (!IsOpen() || writable_) return 0;
    if (count <= readEnd_ - readPos_) {  // the common case: a small read from the buffer
      std::memcpy(data, buffer_.get() + readPos_, count);
      readPos_ += count;
      return count;
    }
    auto* out = static_cast<unsigned char*>(data);
    std::size_t done = 0;
    while (done < count) {
      if (readPos_ == readEnd_) {
        if (count - done >= kBufferSize) {  // large: straight into the caller's memory
          const std::ptrdiff_t n = os::Read(handle_, out + done, count - done);
          if (n <= 0) {
            Failed(n);
            break;
          }
          position_ += n;
          done += static_cast<std::size_t>(n);
          continue;
        }
        if (!Refill()) break;
      }
      const std::size_t now = std::min(count - done, readEnd_ - readPos_);
      std::memcpy(out + done, buffer_.get() + readPos_, now);
      readPos_ += now;
      done += now;
    }
    return done;
  }

  bool Skip(std::uint64_t count) override {
    if (!IsOpen() || writable_) return false;
    const std::size_t buffered = readEnd_ - readPos_;
    if (count <= buffered) {  // the common case: a small chunk, no system call
      readPos_ += static_cast<std::size_t>(count);
      return true;
    }
    count -= buffered;
    readPos_ = readEnd_ = 0;
    if (count > kBufferSize && seekable_) {
      const std::uint64_t to = static_cast<std::uint64_t>(position_) + count;
      // A seek may pass the end of a file; a skip there ends the input.
      const std::int64_t length = os::Length(handle_);
      if (length >= 0 && to > static_cast<std::uint64_t>(length)) {
        if (os::SeekTo(handle_, length)) position_ = length;
        return false;
      }
      if (to <= static_cast<std::uint64_t>(INT64_MAX) &&
          os::SeekTo(handle_, static_cast<std::int64_t>(to))) {
        position_ = static_cast<std::int64_t>(to);
        return true;
      }
      seekable_ = false;  // a pipe: read on
    }
    while (count > 0) {
      if (!Refill()) return false;
      const std::size_t now = count < readEnd_ ? static_cast<std::size_t>(count) : readEnd_;
      readPos_ = now;
      count -= now;
    }
    return true;
  }

  std::string LastError() const override { return error_; }

  int ReadByte() override {
    if (!IsOpen() || writable_) return -1;
    if (readPos_ == readEnd_ && !Refill()) return -1;
    return buffer_[readPos_++];
  }

  bool Flush() override {
    if (!IsOpen()) return false;
    if (pending_ == 0) return true;
    const std::size_t count = pending_;
    pending_ = 0;
    return WriteAll(buffer_.get(), count);
  }

  bool Seek(std::int64_t offset) override {
    if (!IsOpen() || offset < 0) return false;
    const bool flushed = Flush();
    readPos_ = readEnd_ = 0;
    if (!os::SeekTo(handle_, offset)) return false;
    position_ = offset;
    return flushed;
  }

  std::int64_t Tell() override {
    if (!IsOpen()) return -1;
    return position_ + static_cast<std::int64_t>(pending_) -
           static_cast<std::int64_t>(readEnd_ - readPos_);
  }

  std::int64_t Length() override {
    if (!IsOpen()) return -1;
    const std::int64_t length = os::Length(handle_);
    if (length < 0) return -1;
    const std::int64_t end = position_ + static_cast<std::int64_t>(pending_);
    return length > end ? length : end;
  }

  bool Close() override {
    if (!IsOpen()) return true;
    const bool flushed = Flush();
    const bool closed = os::Close(handle_);
    handle_ = os::kNoHandle;
    writable_ = false;  // a closed file takes no more output
    return flushed && closed;
  }

 private:
  bool IsOpen() const { return handle_ != os::kNoHandle; }

  // A block that does not fit. A small one fills the buffer, hands it over
  // and starts the next. A block of a buffer or more goes to the system from
  // the caller's memory, without the copy: behind the buffered bytes, which
  // first fill the buffer to its end, so that a file written in aligned
  // blocks is also written at aligned offsets.
  DIALWAV_COLD bool WriteThrough(const unsigned char* in, std::size_t count) {
    if (count == 0) return true;
    if (!writable_) return false;
    if (pending_ > 0 || count < kBufferSize) {
      const std::size_t fill = kBufferSize - pending_;
      std::memcpy(buffer_.get() + pending_, in, fill);
      pending_ = kBufferSize;
      in += fill;
      count -= fill;
      if (!Flush()) return false;
    }
    if (count < kBufferSize) {
      std::memcpy(buffer_.get(), in, count);
      pending_ = count;
      return true;
    }
    return WriteAll(in, count);
  }

  bool WriteAll(const unsigned char* data, std::size_t count) {
    return Transfer(os::Write, data, count);
  }
  bool ReadAll(unsigned char* data, std::size_t count) { return Transfer(os::Read, data, count); }

  // Notes why a system call moved nothing: n < 0 an error, 0 the end.
  void Failed(std::ptrdiff_t n) {
    if (n < 0) {
      error_ = os::LastErrorText();
    } else {
      error_.clear();
    }
  }

  // Moves the whole block; false on an error or at the end of the file.
  template <typename Call, typename Byte>
  bool Transfer(Call call, Byte* data, std::size_t count) {
    while (count > 0) {
      const std::ptrdiff_t n = call(handle_, data, count);
      if (n <= 0) {
        Failed(n);
        return false;
      }
      position_ += n;
      data += n;
      count -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // Fills the empty read buffer; false at the end of the file or on an error.
  bool Refill() {
    readPos_ = readEnd_ = 0;
    const std::ptrdiff_t n = os::Read(handle_, buffer_.get(), kBufferSize);
    if (n <= 0) {
      Failed(n);
      return false;
    }
    position_ += n;
    readEnd_ = static_cast<std::size_t>(n);
    return true;
  }

  os::Handle handle_;
  bool writable_;
  std::unique_ptr<unsigned char[]> buffer_;
  std::int64_t position_ = 0;  // the handle's offset
  std::size_t pending_ = 0;    // buffered output not yet written
  std::size_t readPos_ = 0;    // read-ahead: next byte
  std::size_t readEnd_ = 0;    // read-ahead: end of valid bytes
  bool seekable_ = true;       // until a seek has failed
  std::string error_;          // what the last failed system call met
};

class NativeFiles final : public FileSystem {
 public:
  constexpr NativeFiles() = default;

  std::unique_ptr<File> OpenForWriting(const char* name) override { return OpenFile(name, true); }
  std::unique_ptr<File> OpenForReading(const char* name) override { return OpenFile(name, false); }
  bool Remove(const char* name) override { return name != nullptr && os::Remove(name); }
  std::string LastOpenError() const override { return openError; }

  // The process's standard input, or null with the reason kept.
  static std::unique_ptr<File> StandardInput() {
    const os::Handle handle = os::StandardInput();
    if (handle == os::kNoHandle) {
      openError = os::LastErrorText();
      return nullptr;
    }
    return Adopt(handle, false);
  }

  // A file on a handle that is open already, or null (the handle closed).
  static std::unique_ptr<File> Adopt(os::Handle handle, bool writable) {
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kBufferSize]);
    std::unique_ptr<File> file;
    if (buffer) file.reset(new (std::nothrow) NativeFile(handle, writable, std::move(buffer)));
    if (!file) {
      (void)os::Close(handle);
      openError = "out of memory";
    }
    return file;
  }

 private:
  static thread_local std::string openError;

  // Null when the file cannot be opened or its buffer cannot be had: nothing
  // here throws.
  static std::unique_ptr<File> OpenFile(const char* name, bool writable) {
    if (name == nullptr) return nullptr;
    const os::Handle handle = os::Open(name, writable);
    if (handle == os::kNoHandle) {
      openError = os::LastErrorText();
      return nullptr;
    }
    return Adopt(handle, writable);
  }
};

thread_local std::string NativeFiles::openError;

}  // namespace

std::unique_ptr<File> OpenStandardOutput() {
  const os::Handle handle = os::DuplicateStandardOutput();
  if (handle == os::kNoHandle) return nullptr;
  return NativeFiles::Adopt(handle, true);
}

FileSystem& NativeFileSystem() {
  // Stateless and constant-initialised: no construction happens at run time.
  static constinit NativeFiles instance;
  return instance;
}

std::unique_ptr<File> OpenStandardInput() { return NativeFiles::StandardInput(); }

}  // namespace dialwav
