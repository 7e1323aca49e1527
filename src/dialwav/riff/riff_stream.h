// SPDX-License-Identifier: MIT
// A stream over one file in the RIFF container format: it writes the RIFF
// chunk header, counts every appended byte into the RIFF size, can overwrite
// bytes written earlier, and rewrites the header with the final size on
// closing. Its reading primitives serve the WAVE reader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dialwav/riff/file_io.h"
#include "dialwav/riff/riff_export.h"
#include "dialwav/status.h"

namespace dialwav {

// The result of every file operation. The codes are those of StatusCode;
// LastStatus() gives the same code with a reason. Kept for the calls that
// return it; new calls return Status.
enum class RiffStatus : int {
  Ok = 0,
  FileError = 3,        // the file access failed, or the bytes read are not the expected ones
  InvalidArgument = 4,  // an argument, or the state of the stream, does not allow the operation
};

enum class RiffMode : int { Closed = 0, Writing = 1, Reading = 2 };

// The enumerator's name ("Ok", "FileError", "InvalidArgument"), for messages;
// "unknown RiffStatus" for a value that is none of them.
DIALWAV_RIFF_EXPORT const char* ToString(RiffStatus status);

// A chunk identifier: the four characters, lowest byte first, so that written
// little-endian it shows the characters in reading order.
using FourCC = std::uint32_t;

// The first four characters of the text, padded with spaces.
constexpr FourCC MakeFourCC(const char* text) {
  FourCC code = 0;
  bool ended = false;
  for (int i = 0; i < 4; ++i) {
    unsigned char c = ' ';
    if (!ended && text[i] != '\0') {
      c = static_cast<unsigned char>(text[i]);
    } else {
      ended = true;
    }
    code |= static_cast<FourCC>(c) << (8 * i);
  }
  return code;
}

// The 8-byte header of a chunk; on disk: ckID, then ckSize little-endian.
struct DIALWAV_RIFF_EXPORT ChunkHeader {
  FourCC ckID;
  std::uint32_t ckSize;  // bytes of chunk data behind the header

  static constexpr std::uint16_t kFileSize = 8;
  void Encode(unsigned char* out) const;
  static ChunkHeader Decode(const unsigned char* in);
};
static_assert(sizeof(ChunkHeader) == 8);

class DIALWAV_RIFF_EXPORT RiffStream {
 public:
  // A closed stream on the operating system's files, or on the given ones
  // (which must outlive the stream).
  RiffStream();
  explicit RiffStream(FileSystem& fileSystem);
  // Closes a stream that is still open (RiffStream::Close), dropping its status.
  ~RiffStream();
  RiffStream(const RiffStream&) = delete;
  RiffStream& operator=(const RiffStream&) = delete;

  // Opens the named file for writing (created or cut to length 0, the RIFF
  // header written at offset 0) or for reading (the first 8 bytes read into
  // the RIFF header). A stream that is open is closed first.
  [[nodiscard]] RiffStatus Open(const char* name, RiffMode mode);
  // Opens the given file for writing with the RIFF size known up front: the
  // header is written with that size, so the file never has to seek (a pipe
  // or standard output will do). Close then flushes and closes only. When
  // the bytes appended are not riffSize, Close fails (FileError); with
  // mayRewrite (a file the stream may seek in, from its start) it first
  // rewrites the header with their count as Close otherwise does, without it
  // the file is never seeked. A null file is FileError.
  [[nodiscard]] RiffStatus OpenWithSize(std::unique_ptr<File> file, std::uint32_t riffSize,
                                        bool mayRewrite = false);
  // Appends the bytes and counts them into the RIFF size. Inline: it is on
  // the path of every sample.
  [[nodiscard]] RiffStatus Write(const void* data, std::uint16_t count) {
    if (mode != RiffMode::Writing) return NotWriting();
    // A RIFF size past 32 bits would leave a header that lies about the file.
    if (WouldOverflow(count)) return TooLarge();
    if (!file->WriteBlock(data, count)) {
      WriteLost();
      return FailedFile(RiffStatus::FileError, "error writing the file");
    }
    riffHeader.ckSize += count;
    return RiffStatus::Ok;
  }
  // Writing: flushes, rewrites the RIFF header with the final size and closes
  // the file. Reading: closes the file. Always leaves the stream closed.
  [[nodiscard]] RiffStatus Close();
  // Overwrites bytes written earlier, without counting them again; leaves
  // the position at offset + count.
  [[nodiscard]] RiffStatus Backpatch(std::uint32_t offset, const void* data, std::uint16_t count);
  // Flushes, then moves to an absolute offset.
  [[nodiscard]] RiffStatus SeekTo(std::uint32_t offset);
  // The current offset, -1 when it cannot be told (or the stream is closed).
  [[nodiscard]] std::int32_t Tell();
  // Reads one whole block; a count of 0 fails.
  [[nodiscard]] RiffStatus Read(void* buffer, std::uint16_t count);
  // Reads count bytes and compares them with the expected ones.
  [[nodiscard]] RiffStatus Expect(const void* expected, std::uint16_t count);

  // Why the last call that failed did so, as a Status: its code (the same
  // value as the RiffStatus it returned) and a one-line reason, the
  // system's words for a file error ("error writing the file: No space left
  // on device"), what was found for a refused file ("not a RIFF file (it
  // starts with \"OggS\")"). Success when nothing failed since the last
  // opening (Open, OpenWithSize, WaveStream's Begin calls) began.
  const Status& LastStatus() const { return lastStatus; }

  RiffMode Mode() const { return mode; }
  // While writing: "RIFF" and the RIFF size; after opening for reading: the
  // first 8 bytes of the file as stored.
  const ChunkHeader& RiffHeader() const { return riffHeader; }

 protected:
  // Would appending count more bytes take the RIFF size past 2^32 - 1?
  bool WouldOverflow(std::uint32_t count) const { return count > UINT32_MAX - riffHeader.ckSize; }
  // A failed write or flush may have dropped bytes that were counted when
  // they were buffered: from then on the RIFF size is held to what the file
  // really holds, so that no header claims bytes that are not there.
  void WriteLost();
  // Records why a call failed, for LastStatus, and returns its code.
  RiffStatus Fail(RiffStatus code, std::string reason);
  // The same with the file layer's words for the failure, when it has any:
  // "what: words".
  RiffStatus FailedFile(RiffStatus code, const char* what);
  // The failures of Write, out of line.
  RiffStatus NotWriting();
  RiffStatus TooLarge();
  RiffStatus NotOpen();
  // A file the file system would not give: its words for why.
  RiffStatus OpenFailed(const char* what);
  // A read that failed: the end of the file, or the system's words.
  RiffStatus ReadFailed();
  // The bytes written against those announced by OpenWithSize.
  std::string SizeMismatch() const;

  RiffMode mode = RiffMode::Closed;
  ChunkHeader riffHeader{MakeFourCC("RIFF"), 0};
  std::unique_ptr<File> file;
  FileSystem* fileSystem;
  bool writesLost = false;  // since the file was opened for writing
  bool sizeFixed = false;   // opened by OpenWithSize
  bool fixedMayRewrite = false;
  std::uint32_t fixedSize = 0;
  Status lastStatus;
};

}  // namespace dialwav
