// SPDX-License-Identifier: MIT
#include "dialwav/riff/riff_stream.h"

#include "dialwav/riff/byte_order.h"

namespace dialwav {

void ChunkHeader::Encode(unsigned char* out) const {
  PutU32LE(out, ckID);
  // The size takes bytes 4..7, lowest byte first: a ckSize of 36 is stored as 24 00 00 00 in hex.
  PutU32LE(out + 4, ckSize);
}

ChunkHeader ChunkHeader::Decode(const unsigned char* in) {
  return ChunkHeader{GetU32LE(in), GetU32LE(in + 4)};
}

const char* ToString(RiffStatus status) {
  switch (status) {
    case RiffStatus::Ok:
      return "Ok";
    case RiffStatus::FileError:
      return "FileError";
    case RiffStatus::InvalidArgument:
      return "InvalidArgument";
  }
  return "unknown RiffStatus";
}

RiffStream::RiffStream() : RiffStream(NativeFileSystem()) {}

RiffStream::RiffStream(FileSystem& fs) : fileSystem(&fs) {}

// The result is dropped here, so a caller who must know whether the final header was written calls
// Close first.
RiffStream::~RiffStream() { (void)RiffStream::Close(); }

RiffStatus RiffStream::Open(const char* name, RiffMode newMode) {
  if (mode != RiffMode::Closed) {
    const RiffStatus closed = RiffStream::Close();
    // The old file is released even so, but the new one is neither opened nor created.
    if (closed != RiffStatus::Ok) return closed;
  }
  unsigned char header[ChunkHeader::kFileSize];
  switch (newMode) {
    case RiffMode::Writing: {
      file = fileSystem->OpenForWriting(name);
      if (!file) return RiffStatus::FileError;
      // Every file written starts afresh, also on a stream that was used before.
      riffHeader = ChunkHeader{MakeFourCC("RIFF"), 0};
      writesLost = false;
      sizeFixed = false;
      riffHeader.Encode(header);
      if (!file->WriteBlock(header, sizeof header)) {
        (void)file->Close();
        file.reset();
        (void)fileSystem->Remove(name);
        return RiffStatus::FileError;
      }
      // Set only once the header is accepted, so a failed opening leaves the stream closed and
      // holding no file.
      mode = RiffMode::Writing;
      return RiffStatus::Ok;
    }
    case RiffMode::Reading: {
      file = fileSystem->OpenForReading(name);
      if (!file) return RiffStatus::FileError;
      if (!file->ReadBlock(header, sizeof header)) {
        (void)file->Close();
        file.reset();
        return RiffStatus::FileError;
      }
      // Any eight bytes are accepted here; the ID is decoded but not checked.
      riffHeader = ChunkHeader::Decode(header);
      mode = RiffMode::Reading;
      return RiffStatus::Ok;
    }
    case RiffMode::Closed:
      break;
  }
  return RiffStatus::InvalidArgument;
}

RiffStatus RiffStream::OpenWithSize(std::unique_ptr<File> newFile, std::uint32_t riffSize,
                                    bool mayRewrite) {
  if (mode != RiffMode::Closed) {
    const RiffStatus closed = RiffStream::Close();
    if (closed != RiffStatus::Ok) return closed;
  }
  if (!newFile) return RiffStatus::FileError;
  file = std::move(newFile);
  unsigned char header[ChunkHeader::kFileSize];
  ChunkHeader{MakeFourCC("RIFF"), riffSize}.Encode(header);
  if (!file->WriteBlock(header, sizeof header)) {
    (void)file->Close();
    file.reset();
    return RiffStatus::FileError;
  }
  // The file already carries the announced size, while this header starts from 0; Close compares
  // the two.
  riffHeader = ChunkHeader{MakeFourCC("RIFF"), 0};
  writesLost = false;
  sizeFixed = true;
  fixedMayRewrite = mayRewrite;
  fixedSize = riffSize;
  mode = RiffMode::Writing;
  return RiffStatus::Ok;
}

RiffStatus RiffStream::Close() {
  RiffStatus status = RiffStatus::Ok;
  // With 1000 announced, a ckSize of 1000 and no lost writes, the file is just closed. With a
  // ckSize of 900, the header is rewritten to 900 if that is allowed and otherwise keeps 1000;
  // both give FileError, since the announcement was not met.
  if (mode == RiffMode::Writing && sizeFixed &&
      ((riffHeader.ckSize == fixedSize && !writesLost) || !fixedMayRewrite)) {
    // The header already holds the final size, or cannot be corrected.
    if (riffHeader.ckSize != fixedSize || writesLost) status = RiffStatus::FileError;
    if (!file->Close()) status = RiffStatus::FileError;
  } else if (mode == RiffMode::Writing) {
    if (sizeFixed) status = RiffStatus::FileError;  // not the size announced
    unsigned char header[ChunkHeader::kFileSize];
    riffHeader.Encode(header);
    // The order matters: buffered data must go out at its own offset before the move to 0, and a
    // failure stops the chain before the header is touched. The new header may still sit in the
    // buffer, so the result of closing counts too.
    if (!file->Flush() || !file->Seek(0) || !file->WriteBlock(header, sizeof header)) {
      status = RiffStatus::FileError;
    }
    // The handle is released whatever happened before.
    if (!file->Close()) status = RiffStatus::FileError;
  } else if (mode == RiffMode::Reading) {
    (void)file->Close();
  }
  file.reset();
  mode = RiffMode::Closed;
  sizeFixed = false;
  return status;
}

void RiffStream::WriteLost() {
  writesLost = true;
  // Length counts buffered bytes too; after a failed write or flush the
  // layer has dropped those it could not write.
  const std::int64_t length = file ? file->Length() : -1;
  // The 8 header bytes are not part of ckSize: a length of 508 holds 500, so a ckSize of 800 drops
  // to 500. An unknown length counts as 0 held. The size is only ever lowered here.
  const std::int64_t held = length >= ChunkHeader::kFileSize ? length - ChunkHeader::kFileSize : 0;
  if (held < static_cast<std::int64_t>(riffHeader.ckSize)) {
    riffHeader.ckSize = static_cast<std::uint32_t>(held);
  }
}

RiffStatus RiffStream::Backpatch(std::uint32_t offset, const void* data, std::uint16_t count) {
  if (!file) return RiffStatus::InvalidArgument;
  // Flushed apart from the seek, so that lost output is told from a failed move and lowers ckSize.
  // After success the position stays behind the patched bytes, so a caller who goes on appending
  // must seek back to the end.
  if (!file->Flush()) {
    if (mode == RiffMode::Writing) WriteLost();
    return RiffStatus::FileError;
  }
  if (!file->Seek(offset)) return RiffStatus::FileError;
  if (mode != RiffMode::Writing) return RiffStatus::InvalidArgument;
  if (!file->WriteBlock(data, count)) {
    WriteLost();
    return RiffStatus::FileError;
  }
  return RiffStatus::Ok;
}

RiffStatus RiffStream::SeekTo(std::uint32_t offset) {
  if (!file) return RiffStatus::InvalidArgument;
  // The outcome of this flush is not reported, but the size must know of it.
  if (!file->Flush() && mode == RiffMode::Writing) WriteLost();
  return file->Seek(offset) ? RiffStatus::Ok : RiffStatus::FileError;
}

std::int32_t RiffStream::Tell() {
  if (!file) return -1;
  const std::int64_t at = file->Tell();
  return at >= 0 && at <= INT32_MAX ? static_cast<std::int32_t>(at) : -1;
}

RiffStatus RiffStream::Read(void* buffer, std::uint16_t count) {
  if (!file) return RiffStatus::InvalidArgument;
  // A count of 0 gives FileError, because ReadBlock treats an empty block as not read.
  return file->ReadBlock(buffer, count) ? RiffStatus::Ok : RiffStatus::FileError;
}

RiffStatus RiffStream::Expect(const void* expected, std::uint16_t count) {
  if (!file) return RiffStatus::InvalidArgument;
  const auto* bytes = static_cast<const unsigned char*>(expected);
  for (std::uint16_t i = 0; i < count; ++i) {
    // The end of the file gives -1, which matches no byte, so it fails like a difference. The
    // differing byte is already consumed: expecting "fmt " and meeting "fact" stops two bytes
    // further on.
    if (file->ReadByte() != bytes[i]) return RiffStatus::FileError;
  }
  return RiffStatus::Ok;
}

}  // namespace dialwav
