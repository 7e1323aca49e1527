// SPDX-License-Identifier: MIT
// The operating system's side of the native file layer: a handful of calls on
// a raw file handle, one implementation per system (posix_file.cpp,
// win32_file.cpp). Buffering, positions and status live above, in
// native_file.cpp, written once for every system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dialwav::os {

// A file descriptor or a Windows HANDLE, as an integer.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

// Opens a file named in UTF-8 for binary writing (creating it or cutting it
// to length 0) or for binary reading. kNoHandle on failure.
Handle Open(const char* name, bool forWriting);
// A handle of its own on the process's standard output, for binary writing
// (closing it leaves standard output open). kNoHandle when there is none.
Handle DuplicateStandardOutput();
// Writes or reads at most count bytes at the handle's offset and moves the
// offset past them. The number of bytes moved; for Read, 0 at the end of the
// file; -1 on an error. Interrupted calls are retried, not reported.
std::ptrdiff_t Write(Handle handle, const void* data, std::size_t count);
std::ptrdiff_t Read(Handle handle, void* data, std::size_t count);
// Moves the offset to an absolute position.
bool SeekTo(Handle handle, std::int64_t offset);
// The length of a regular file; -1 for anything else (a pipe, a device) or
// when it cannot be told.
std::int64_t Length(Handle handle);
// Opens a file named in UTF-8 for reading through a mapping: as Open for
// reading, but never waiting for the writer of a FIFO or for a device.
// kNoHandle on failure.
Handle OpenForMapping(const char* name);
// Maps the first length bytes (not 0) of a regular file open for reading,
// read-only and shared with the page cache. The mapping outlives the handle.
// Null on failure, with the reason in LastErrorText().
const void* MapForReading(Handle handle, std::size_t length);
// Releases a mapping that MapForReading gave.
void Unmap(const void* data, std::size_t length);
// A handle of its own on the process's standard input, or kNoHandle.
Handle StandardInput();
// The system's words for the error of the last failed call on this thread.
std::string LastErrorText();
// Releases the handle, also when the result is false.
bool Close(Handle handle);
// Removes a file named in UTF-8.
bool Remove(const char* name);

}  // namespace dialwav::os
