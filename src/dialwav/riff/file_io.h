// SPDX-License-Identifier: MIT
// The small file layer under the RIFF streams: buffered binary file access
// behind an interface, so that tests can substitute a layer that fails on
// purpose. The native layer keeps its own buffer, so a two-byte block write
// costs a copy, not a system call or a lock, while a block larger than the
// buffer goes to the system from the caller's memory, without the copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "dialwav/riff/riff_export.h"
#include "dialwav/status.h"

namespace dialwav {

// One open file. Offsets count bytes from the start of the file, buffered
// bytes included.
class DIALWAV_RIFF_EXPORT File {
 public:
  virtual ~File() = default;

  // Writes the whole block; false when not all of it could be written.
  // A block of 0 bytes counts as written.
  [[nodiscard]] virtual bool WriteBlock(const void* data, std::size_t count) = 0;
  // Reads the whole block; false when not all of it could be read (the bytes
  // before the end are stored, the position moves past them). A block of
  // 0 bytes counts as not read.
  [[nodiscard]] virtual bool ReadBlock(void* data, std::size_t count) = 0;
  // The next byte (0..255), or -1 at the end of the file or on an error.
  [[nodiscard]] virtual int ReadByte() = 0;
  // Reads up to count bytes and returns how many were stored: fewer than
  // count only when the file ended or a read failed (LastError tells which).
  // The position moves past the bytes stored. By default through ReadBlock
  // and Tell.
  [[nodiscard]] virtual std::size_t ReadSome(void* data, std::size_t count);
  // Moves count bytes forward without handing them out: inside the read
  // buffer without a system call, else by seeking, or by reading and
  // dropping the bytes where the file cannot seek (a pipe). False when a
  // read failed or the file ended first (a seek past the end may only show
  // at the next read). By default through ReadSome.
  [[nodiscard]] virtual bool Skip(std::uint64_t count);
  // What the last failed call met, in the system's words ("Is a directory");
  // empty when nothing failed or the file simply ended.
  virtual std::string LastError() const;
  // The same as a Status, the shape the library's other classes report in:
  // FileError with LastError() as its reason, or success when LastError()
  // is empty (nothing failed, or a read only met the end of the file).
  Status LastStatus() const {
    std::string words = LastError();
    return words.empty() ? Status() : Status::FileError(std::move(words));
  }
  // Hands buffered output to the system. After a failure the unwritten
  // bytes are dropped.
  [[nodiscard]] virtual bool Flush() = 0;
  // Moves to an absolute offset, flushing buffered output first.
  [[nodiscard]] virtual bool Seek(std::int64_t offset) = 0;
  // The current offset, or -1.
  [[nodiscard]] virtual std::int64_t Tell() = 0;
  // The length of the file, or -1.
  [[nodiscard]] virtual std::int64_t Length() = 0;
  // Flushes and releases the file; the handle is released even when the
  // result is false. Destroying an open file closes it as well.
  [[nodiscard]] virtual bool Close() = 0;
};

// Where files come from.
class DIALWAV_RIFF_EXPORT FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens for binary writing, creating the file or cutting it to length 0.
  // Null when the file cannot be opened.
  virtual std::unique_ptr<File> OpenForWriting(const char* name) = 0;
  // Opens an existing file for binary reading. Null when it cannot be opened.
  virtual std::unique_ptr<File> OpenForReading(const char* name) = 0;
  // Removes a named file; false when that failed.
  virtual bool Remove(const char* name) = 0;
  // Why the last opening on this thread failed, in the system's words ("No
  // such file or directory"); empty when that is not known.
  virtual std::string LastOpenError() const;
};

// The operating system's files.
DIALWAV_RIFF_EXPORT FileSystem& NativeFileSystem();

// The process's standard output as a file for binary writing, through a
// handle of its own (closing the file leaves standard output open). It
// cannot seek when standard output is a pipe or a terminal, and its offsets
// count from where writing began. Null when there is no standard output.
DIALWAV_RIFF_EXPORT std::unique_ptr<File> OpenStandardOutput();
// The process's standard input, open for binary reading, usually a pipe:
// it reads forward only. Closing it leaves the process's own handle open.
// Null when it cannot be had (closed), with the reason in
// NativeFileSystem().LastOpenError().
DIALWAV_RIFF_EXPORT std::unique_ptr<File> OpenStandardInput();

}  // namespace dialwav
