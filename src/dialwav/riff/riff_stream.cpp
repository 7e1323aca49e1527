// SPDX-License-Identifier: MIT
#include "dialwav/riff/riff_stream.h"

#include "dialwav/riff/byte_order.h"

namespace dialwav {

// Fills exactly kFileSize bytes at out. Storing each field through PutU32LE, not copying the
// struct, keeps the layout on disk the same on a big-endian host.
void ChunkHeader::Encode(unsigned char* out) const {
  PutU32LE(out, ckID);
  PutU32LE(out + 4, ckSize);
}

ChunkHeader ChunkHeader::Decode(const unsigned char* in) {
  return ChunkHeader{GetU32LE(in), GetU32LE(in + 4)};
}

const char* ToString(RiffStatus status) {
  // Without a default case a compiler can warn when a new enumerator is missing here. A number
  // cast to RiffStatus that matches no case reaches the last return.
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

// After an explicit Close the mode is Closed and file is null, so this second call changes
// nothing.
RiffStream::~RiffStream() { (void)RiffStream::Close(); }

RiffStatus RiffStream::Open(const char* name, RiffMode newMode) {
  if (mode != RiffMode::Closed) {
    // The old file's failure ends the call before name is touched. The stream is closed by then,
    // so calling Open again goes ahead.
    const RiffStatus closed = RiffStream::Close();
    if (closed != RiffStatus::Ok) return closed;
  }
  // Cleared only after the old file has closed, so the reason for a failed close survives the
  // early return above.
  lastStatus = Status();
  unsigned char header[ChunkHeader::kFileSize];
  switch (newMode) {
    case RiffMode::Writing: {
      file = fileSystem->OpenForWriting(name);
      if (!file) return OpenFailed("cannot be created");
      // Every file written starts afresh, also on a stream that was used before.
      riffHeader = ChunkHeader{MakeFourCC("RIFF"), 0};
      writesLost = false;
      sizeFixed = false;
      riffHeader.Encode(header);
      // On failure the reason is fetched while file still exists, then the file just created is
      // removed, so none is left without a header.
      if (!file->WriteBlock(header, sizeof header)) {
        (void)FailedFile(RiffStatus::FileError, "error writing the RIFF header");
        (void)file->Close();
        file.reset();
        (void)fileSystem->Remove(name);
        return RiffStatus::FileError;
      }
      mode = RiffMode::Writing;
      return RiffStatus::Ok;
    }
    case RiffMode::Reading: {
      file = fileSystem->OpenForReading(name);
      if (!file) return OpenFailed("cannot be opened");
      if (!file->ReadBlock(header, sizeof header)) {
        // Copied before Close and reset end the file object. Empty words are taken to mean that
        // the file ended early, as one of 5 bytes would.
        const std::string words = file->LastError();
        (void)Fail(RiffStatus::FileError, words.empty()
                                              ? std::string("shorter than a RIFF header")
                                              : "error reading the RIFF header: " + words);
        (void)file->Close();
        file.reset();
        return RiffStatus::FileError;
      }
      // The ID is not judged here. BeginReadChunks compares it with "RIFF" and can then name what
      // it found instead.
      riffHeader = ChunkHeader::Decode(header);
      mode = RiffMode::Reading;
      return RiffStatus::Ok;
    }
    case RiffMode::Closed:
      break;
  }
  return Fail(RiffStatus::InvalidArgument, "a file is opened for writing or for reading");
}

RiffStatus RiffStream::OpenWithSize(std::unique_ptr<File> newFile, std::uint32_t riffSize,
                                    bool mayRewrite) {
  if (mode != RiffMode::Closed) {
    const RiffStatus closed = RiffStream::Close();
    if (closed != RiffStatus::Ok) return closed;
  }
  lastStatus = Status();
  if (!newFile) return Fail(RiffStatus::FileError, "no file");
  file = std::move(newFile);
  unsigned char header[ChunkHeader::kFileSize];
  ChunkHeader{MakeFourCC("RIFF"), riffSize}.Encode(header);
  // Unlike in Open, nothing is removed on failure: the stream was given a file, not a name.
  if (!file->WriteBlock(header, sizeof header)) {
    (void)FailedFile(RiffStatus::FileError, "error writing the RIFF header");
    (void)file->Close();
    file.reset();
    return RiffStatus::FileError;
  }
  // The header on disk carries riffSize, but the count in memory starts at 0 and grows with each
  // Write, so that Close can compare the two.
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
  // The first failure is the one reported: after a lost write, that write's.
  auto failed = [this, &status](const char* what) {
    status = RiffStatus::FileError;
    // A lost write normally left its reason in lastStatus, which is kept. SeekTo can lose bytes
    // without recording one; lastStatus is then still ok and this reason is taken.
    if (!writesLost || lastStatus.ok()) (void)FailedFile(status, what);
  };
  // With 104 bytes announced and 104 counted, the file is only closed. With 100 counted,
  // fixedMayRewrite leads to the next branch, which puts 100 into the header; otherwise the header
  // stays. Both end in FileError.
  if (mode == RiffMode::Writing && sizeFixed &&
      ((riffHeader.ckSize == fixedSize && !writesLost) || !fixedMayRewrite)) {
    // The header already holds the final size, or cannot be corrected.
    if (riffHeader.ckSize != fixedSize && !writesLost) {
      status = Fail(RiffStatus::FileError, SizeMismatch());
    }
    if (writesLost) status = RiffStatus::FileError;
    if (!file->Close()) failed("error closing the file");
  } else if (mode == RiffMode::Writing) {
    if (sizeFixed && !writesLost) status = Fail(RiffStatus::FileError, SizeMismatch());
    if (sizeFixed) status = RiffStatus::FileError;  // not the size announced
    unsigned char header[ChunkHeader::kFileSize];
    riffHeader.Encode(header);
    // Buffered bytes must go out at their own offset before the position moves to 0. A step that
    // fails skips those after it.
    if (!file->Flush() || !file->Seek(0) || !file->WriteBlock(header, sizeof header)) {
      failed("error writing the RIFF size");
    }
    // The handle is released whatever happened before.
    if (!file->Close()) failed("error closing the file");
  } else if (mode == RiffMode::Reading) {
    (void)file->Close();
  }
  // A null file is how Backpatch, SeekTo, Tell, Read and Expect recognise a closed stream.
  file.reset();
  mode = RiffMode::Closed;
  sizeFixed = false;
  return status;
}

std::string RiffStream::SizeMismatch() const {
  return DecimalText(riffHeader.ckSize) + " bytes written where " + DecimalText(fixedSize) +
         " were announced";
}

RiffStatus RiffStream::Fail(RiffStatus code, std::string reason) {
  // The cast relies on both enums using the same numbers, so a new RiffStatus value needs its
  // equal in StatusCode.
  lastStatus = Status(static_cast<StatusCode>(code), std::move(reason));
  return code;
}

RiffStatus RiffStream::FailedFile(RiffStatus code, const char* what) {
  const std::string words = file ? file->LastError() : std::string();
  return Fail(code, words.empty() ? std::string(what) : std::string(what) + ": " + words);
}

RiffStatus RiffStream::OpenFailed(const char* what) {
  // A failed open yields no File to ask, so the words come from the file system.
  const std::string words = fileSystem->LastOpenError();
  return Fail(RiffStatus::FileError,
              words.empty() ? std::string(what) : std::string(what) + ": " + words);
}

RiffStatus RiffStream::NotWriting() {
  return Fail(RiffStatus::InvalidArgument, mode == RiffMode::Closed
                                               ? "the stream is closed"
                                               : "the stream is open for reading, not writing");
}

// With ckSize at 4294967290, 5 more bytes fit and 6 are refused. Write refuses before touching the
// file, so the count stays right and a smaller block can still follow.
RiffStatus RiffStream::TooLarge() {
  return Fail(RiffStatus::FileError, "the file would pass the 4 GiB a RIFF size can count");
}

RiffStatus RiffStream::NotOpen() {
  return Fail(RiffStatus::InvalidArgument, "the stream is closed");
}

void RiffStream::WriteLost() {
  writesLost = true;
  // Length counts buffered bytes too; after a failed write or flush the
  // layer has dropped those it could not write.
  const std::int64_t length = file ? file->Length() : -1;
  // With 100 bytes counted and a file length of 72, held is 64 and ckSize drops to 64. An unknown
  // length, or one below 8, gives 0.
  const std::int64_t held = length >= ChunkHeader::kFileSize ? length - ChunkHeader::kFileSize : 0;
  // The count is only ever lowered: bytes of a failed Write that did reach the file were never
  // counted.
  if (held < static_cast<std::int64_t>(riffHeader.ckSize)) {
    riffHeader.ckSize = static_cast<std::uint32_t>(held);
  }
}

RiffStatus RiffStream::Backpatch(std::uint32_t offset, const void* data, std::uint16_t count) {
  if (!file) return NotOpen();
  if (!file->Flush()) {
    if (mode == RiffMode::Writing) WriteLost();
    return FailedFile(RiffStatus::FileError, "error writing the file");
  }
  // The offset counts from the start of the file, RIFF header included. The old position is not
  // restored, so a caller must SeekTo the end before appending again.
  if (!file->Seek(offset)) return FailedFile(RiffStatus::FileError, "error seeking in the file");
  if (mode != RiffMode::Writing) return NotWriting();
  if (!file->WriteBlock(data, count)) {
    WriteLost();
    return FailedFile(RiffStatus::FileError, "error writing the file");
  }
  return RiffStatus::Ok;
}

RiffStatus RiffStream::SeekTo(std::uint32_t offset) {
  if (!file) return NotOpen();
  // The outcome of this flush is not reported, but the size must know of it.
  if (!file->Flush() && mode == RiffMode::Writing) WriteLost();
  return file->Seek(offset) ? RiffStatus::Ok
                            : FailedFile(RiffStatus::FileError, "error seeking in the file");
}

std::int32_t RiffStream::Tell() {
  if (!file) return -1;
  const std::int64_t at = file->Tell();
  // Past 2147483647 the answer is -1 although the stream is still open, so -1 alone does not mean
  // closed.
  return at >= 0 && at <= INT32_MAX ? static_cast<std::int32_t>(at) : -1;
}

RiffStatus RiffStream::Read(void* buffer, std::uint16_t count) {
  if (!file) return NotOpen();
  if (file->ReadBlock(buffer, count)) return RiffStatus::Ok;
  return ReadFailed();
}

RiffStatus RiffStream::ReadFailed() {
  const std::string words = file ? file->LastError() : std::string();
  return Fail(RiffStatus::FileError, words.empty()
                                         ? std::string("the file ends before the bytes read")
                                         : "error reading the file: " + words);
}

RiffStatus RiffStream::Expect(const void* expected, std::uint16_t count) {
  if (!file) return NotOpen();
  const auto* bytes = static_cast<const unsigned char*>(expected);
  // Stops at the first difference, leaving the position just behind that byte. A count of 0
  // succeeds, unlike in Read.
  for (std::uint16_t i = 0; i < count; ++i) {
    const int byte = file->ReadByte();
    if (byte < 0) return ReadFailed();
    if (byte != bytes[i]) return Fail(RiffStatus::FileError, "not the bytes expected");
  }
  return RiffStatus::Ok;
}

}  // namespace dialwav
