// SPDX-License-Identifier: MIT
// The POSIX side of the native file layer: file descriptors.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "os_file.h"

namespace dialwav::os {
namespace {

// Offsets past 2 GiB must not wrap on 32-bit hosts: the build defines
// _FILE_OFFSET_BITS=64 there.
static_assert(sizeof(off_t) == 8, "64-bit file offsets are needed");

int Fd(Handle handle) { return static_cast<int>(handle); }

// At most this many bytes per system call, so the count fits ssize_t.
constexpr std::size_t kMaxTransfer = std::numeric_limits<ssize_t>::max();

}  // namespace

Handle Open(const char* name, bool forWriting) {
  const int flags = forWriting ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
  int fd;
  do {
    fd = ::open(name, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kNoHandle : fd;
}

Handle OpenForMapping(const char* name) {
  // O_NONBLOCK: a FIFO opens at once instead of waiting for its writer, and
  // is then refused for not being a regular file. No read is made, so the
  // flag changes nothing else.
  int fd;
  do {
    fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kNoHandle : fd;
}

const void* MapForReading(Handle handle, std::size_t length) {
  void* data = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, Fd(handle), 0);
  if (data == MAP_FAILED) return nullptr;
  // The pages are read front to back, once: read ahead of the faults. Only a
  // hint, so its result does not matter.
  (void)::posix_madvise(data, length, POSIX_MADV_WILLNEED);
  return data;
}

void Unmap(const void* data, std::size_t length) {
  (void)::munmap(const_cast<void*>(data), length);
}

Handle DuplicateStandardOutput() {
  const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  return fd < 0 ? kNoHandle : fd;
}

std::ptrdiff_t Write(Handle handle, const void* data, std::size_t count) {
  if (count > kMaxTransfer) count = kMaxTransfer;
  for (;;) {
    const ssize_t n = ::write(Fd(handle), data, count);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : n;
  }
}

std::ptrdiff_t Read(Handle handle, void* data, std::size_t count) {
  if (count > kMaxTransfer) count = kMaxTransfer;
  for (;;) {
    const ssize_t n = ::read(Fd(handle), data, count);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : n;
  }
}

bool SeekTo(Handle handle, std::int64_t offset) {
  return ::lseek(Fd(handle), static_cast<off_t>(offset), SEEK_SET) == offset;
}

std::int64_t Length(Handle handle) {
  struct stat st {};
  if (::fstat(Fd(handle), &st) != 0) return -1;
  // A pipe's or a device's size says nothing about what it will deliver.
  if (!S_ISREG(st.st_mode)) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

Handle StandardInput() {
  const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  return fd < 0 ? kNoHandle : fd;
}

std::string LastErrorText() { return std::strerror(errno); }

bool Close(Handle handle) { return ::close(Fd(handle)) == 0; }

bool Remove(const char* name) { return std::remove(name) == 0; }

}  // namespace dialwav::os
