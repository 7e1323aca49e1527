// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "dialwav/riff/file_io.h"

namespace dialwav {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

// A POSIX file descriptor with one buffer, used for output when the file is
// open for writing and for read-ahead when it is open for reading.
class PosixFile final : public File {
 public:
  PosixFile(int fd, bool writable, std::unique_ptr<unsigned char[]> buffer)
      : fd_(fd), writable_(writable), buffer_(std::move(buffer)) {}
  ~PosixFile() override { (void)PosixFile::Close(); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  bool WriteBlock(const void* data, std::size_t count) override {
    if (count == 0) return true;
    if (fd_ < 0 || !writable_) return false;
    if (count <= kBufferSize - pending_) {
      std::memcpy(buffer_.get() + pending_, data, count);
      pending_ += count;
      return true;
    }
    if (!Flush()) return false;
    if (count < kBufferSize) {
      std::memcpy(buffer_.get(), data, count);
      pending_ = count;
      return true;
    }
    return WriteAll(static_cast<const unsigned char*>(data), count);
  }

  bool ReadBlock(void* data, std::size_t count) override {
    if (count == 0 || fd_ < 0 || writable_) return false;
    auto* out = static_cast<unsigned char*>(data);
    const std::size_t buffered = readEnd_ - readPos_;
    const std::size_t first = count < buffered ? count : buffered;
    std::memcpy(out, buffer_.get() + readPos_, first);
    readPos_ += first;
    out += first;
    count -= first;
    if (count == 0) return true;
    if (count >= kBufferSize) return ReadAll(out, count);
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

  int ReadByte() override {
    if (fd_ < 0 || writable_) return -1;
    if (readPos_ == readEnd_ && !Refill()) return -1;
    return buffer_[readPos_++];
  }

  bool Flush() override {
    if (fd_ < 0) return false;
    if (pending_ == 0) return true;
    const std::size_t count = pending_;
    pending_ = 0;
    return WriteAll(buffer_.get(), count);
  }

  bool Seek(std::int64_t offset) override {
    if (fd_ < 0 || offset < 0) return false;
    const bool flushed = Flush();
    readPos_ = readEnd_ = 0;
    const off_t at = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
    if (at < 0) return false;
    position_ = at;
    return flushed;
  }

  std::int64_t Tell() override {
    if (fd_ < 0) return -1;
    return position_ + static_cast<std::int64_t>(pending_) -
           static_cast<std::int64_t>(readEnd_ - readPos_);
  }

  std::int64_t Length() override {
    if (fd_ < 0) return -1;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return -1;
    const std::int64_t end = position_ + static_cast<std::int64_t>(pending_);
    return st.st_size > end ? static_cast<std::int64_t>(st.st_size) : end;
  }

  bool Close() override {
    if (fd_ < 0) return true;
    const bool flushed = Flush();
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return flushed && closed;
  }

 private:
  bool WriteAll(const unsigned char* data, std::size_t count) {
    return Transfer(::write, data, count);
  }
  bool ReadAll(unsigned char* data, std::size_t count) { return Transfer(::read, data, count); }

  // Moves the whole block with read(2) or write(2); false on an error or at
  // the end of the file.
  template <typename Call, typename Byte>
  bool Transfer(Call call, Byte* data, std::size_t count) {
    while (count > 0) {
      const ssize_t n = call(fd_, data, count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      position_ += n;
      data += n;
      count -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // Fills the empty read buffer; false at the end of the file or on an error.
  bool Refill() {
    readPos_ = readEnd_ = 0;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer_.get(), kBufferSize);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      position_ += n;
      readEnd_ = static_cast<std::size_t>(n);
      return true;
    }
  }

  int fd_;
  bool writable_;
  std::unique_ptr<unsigned char[]> buffer_;
  std::int64_t position_ = 0;  // the descriptor's offset
  std::size_t pending_ = 0;    // buffered output not yet written
  std::size_t readPos_ = 0;    // read-ahead: next byte
  std::size_t readEnd_ = 0;    // read-ahead: end of valid bytes
};

class PosixFileSystem final : public FileSystem {
 public:
  constexpr PosixFileSystem() = default;

  std::unique_ptr<File> OpenForWriting(const char* name) override {
    return OpenFile(name, O_WRONLY | O_CREAT | O_TRUNC, true);
  }
  std::unique_ptr<File> OpenForReading(const char* name) override {
    return OpenFile(name, O_RDONLY, false);
  }
  bool Remove(const char* name) override { return name != nullptr && std::remove(name) == 0; }

 private:
  static std::unique_ptr<File> OpenFile(const char* name, int flags, bool writable) {
    if (name == nullptr) return nullptr;
    // No exception leaves the layer: a file that cannot get its buffer is a
    // file that cannot be opened, and it is not created or cut.
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kBufferSize]);
    if (!buffer) return nullptr;
    int fd;
    do {
      fd = ::open(name, flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    std::unique_ptr<File> file(new (std::nothrow) PosixFile(fd, writable, std::move(buffer)));
    if (!file) ::close(fd);
    return file;
  }
};

}  // namespace

FileSystem& NativeFileSystem() {
  // Stateless and constant-initialised: no construction happens at run time.
  static constinit PosixFileSystem instance;
  return instance;
}

}  // namespace dialwav
