// SPDX-License-Identifier: MIT
// Opening WAVE files as other programs write them: the chunks behind "WAVE"
// are walked to find "fmt " and "data", and the data size bounds the frames.
#include <algorithm>
#include <cstdio>

#include "dialwav/riff/byte_order.h"
#include "dialwav/riff/wave_names.h"
#include "dialwav/riff/wave_stream.h"

namespace dialwav {
namespace {

using Reason = WaveRefusal::Reason;

// The bytes of a format chunk that a PCM reader needs, behind its header.
constexpr std::uint16_t kFormatFields = 16;
constexpr std::uint16_t kFormatPcm = 1;

using names::FormatTagName;
using names::FourCCText;

}  // namespace

std::string WaveRefusal::Describe() const {
  // snprintf rather than std::to_string, whose digit table a shared library
  // would otherwise export.
  char digits[12];
  std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(found));
  const std::string number = digits;
  switch (reason) {
    case Reason::None:
      return "no fault";
    case Reason::CannotOpen:
      return detail.empty() ? "cannot be opened, or is shorter than a RIFF header"
                            : "cannot be opened: " + detail;
    case Reason::NotRiff: {
      std::string text = "not a RIFF file (it starts with \"" + FourCCText(found) + "\"";
      if (found == MakeFourCC("RIFX")) text += ", big-endian RIFF";
      if (found == MakeFourCC("RF64")) text += ", 64-bit RIFF";
      return text + ")";
    }
    case Reason::NotWave:
      return "a RIFF file of form \"" + FourCCText(found) + "\", not WAVE";
    case Reason::NoFormatChunk:
      return "no \"fmt \" chunk";
    case Reason::FormatTooShort:
      return "\"fmt \" chunk of " + number + " bytes, too short";
    case Reason::FormatTag: {
      char tag[8];
      std::snprintf(tag, sizeof tag, "0x%04X", static_cast<unsigned>(found & 0xFFFFu));
      const char* name = FormatTagName(found);
      return std::string("format tag ") + tag + (name ? std::string(" (") + name + ")" : "") +
             "; only PCM is read";
    }
    case Reason::SampleWidth:
      return number + "-bit samples; only 8 and 16 bits are read";
    case Reason::ChannelCount:
      return number + " channels; only 1 or 2 are read";
    case Reason::BlockAlign:
      return "block alignment " + number + " does not match the channels and bits";
    case Reason::SampleRate:
      return "sample rate of 0";
    case Reason::DataBeforeFormat:
      return "\"data\" chunk before the \"fmt \" chunk";
    case Reason::NoDataChunk:
      return "no \"data\" chunk";
    case Reason::ChunkOutOfRange:
      return "chunk \"" + FourCCText(found) + "\" reaches past the 2 GiB that are read";
    case Reason::ReadFailed:
      return (found ? "error reading the \"" + FourCCText(found) + "\" chunk"
                    : std::string("error reading a chunk header")) +
             (detail.empty() ? std::string(": the file ends inside it") : ": " + detail);
    case Reason::UnknownLength:
      return "its length cannot be told (a pipe or a device?)";
  }
  return "unknown fault";
}

RiffStatus WaveStream::BeginReadChunks(const char* name, WaveRefusal* why) {
  WaveRefusal ignored;
  WaveRefusal& refusal = why != nullptr ? *why : ignored;
  refusal = WaveRefusal{};
  auto refuse = [this, &refusal](Reason reason, std::uint32_t found = 0, std::string detail = {}) {
    refusal = WaveRefusal{reason, found, std::move(detail)};
    return Fail(RiffStatus::FileError, refusal.Describe());
  };
  // A read that failed: what the system said, if anything.
  auto failed = [this, &refuse](std::uint32_t chunk) {
    return refuse(Reason::ReadFailed, chunk, file ? file->LastError() : std::string());
  };
  if (name == nullptr) return Fail(RiffStatus::InvalidArgument, "no file name");

  if (Open(name, RiffMode::Reading) != RiffStatus::Ok) {
    return refuse(Reason::CannotOpen, 0, fileSystem->LastOpenError());
  }
  if (riffHeader.ckID != MakeFourCC("RIFF")) return refuse(Reason::NotRiff, riffHeader.ckID);
  unsigned char form[4];
  if (Read(form, sizeof form) != RiffStatus::Ok) return refuse(Reason::NotWave, 0);
  if (GetU32LE(form) != MakeFourCC("WAVE")) return refuse(Reason::NotWave, GetU32LE(form));

  const std::int64_t length = file->Length();
  if (length < 0) return refuse(Reason::UnknownLength);
  bool haveFormat = false;
  std::int64_t at = 12;  // the first chunk header behind "WAVE"
  std::int64_t position = 12;  // where reading goes on: the walk goes forward only
  while (at + ChunkHeader::kFileSize <= length) {
    // Offsets stay in the signed 32-bit range that Tell and DataOffset report.
    if (at + ChunkHeader::kFileSize > INT32_MAX) return refuse(Reason::ChunkOutOfRange, 0);
    unsigned char bytes[ChunkHeader::kFileSize];
    // Skipping inside the read buffer costs no system call, so a file of
    // many small chunks reads as fast as one of a few large ones.
    if (!file->Skip(static_cast<std::uint64_t>(at - position))) return failed(0);
    if (Read(bytes, sizeof bytes) != RiffStatus::Ok) return failed(0);
    const ChunkHeader header = ChunkHeader::Decode(bytes);
    const std::int64_t body = at + ChunkHeader::kFileSize;
    position = body;

    if (header.ckID == MakeFourCC("fmt") && !haveFormat) {
      if (header.ckSize < kFormatFields || body + kFormatFields > length) {
        return refuse(Reason::FormatTooShort, static_cast<std::uint32_t>(std::min<std::int64_t>(
                                                  header.ckSize, length - body)));
      }
      unsigned char fields[WaveFormatChunk::kFileSize];
      header.Encode(fields);
      if (Read(fields + ChunkHeader::kFileSize, kFormatFields) != RiffStatus::Ok) {
        return failed(header.ckID);
      }
      position = body + kFormatFields;
      formatChunk = WaveFormatChunk::Decode(fields);
      const WaveFormatChunk& f = formatChunk;
      // The tag first: the other fields of a compressed format mean other things.
      if (f.wFormatTag != kFormatPcm) return refuse(Reason::FormatTag, f.wFormatTag);
      if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) {
        return refuse(Reason::SampleWidth, f.wBitsPerSample);
      }
      if (f.nChannels != 1 && f.nChannels != 2) return refuse(Reason::ChannelCount, f.nChannels);
      if (f.nBlockAlign != WaveFormatChunk::BlockAlign(f.nChannels, f.wBitsPerSample)) {
        return refuse(Reason::BlockAlign, f.nBlockAlign);
      }
      // Writers disagree on nAvgBytesPerSec; it says nothing the reader needs.
      if (f.nSamplesPerSec == 0) return refuse(Reason::SampleRate, 0);
      haveFormat = true;
    } else if (header.ckID == MakeFourCC("data")) {
      if (!haveFormat) return refuse(Reason::DataBeforeFormat);
      if (body > INT32_MAX) return refuse(Reason::ChunkOutOfRange, header.ckID);
      dataOffset = static_cast<std::int32_t>(at);
      dataHeader = header;
      // A recording cut short holds fewer bytes than its data size promises.
      const std::int64_t held = std::min<std::int64_t>(header.ckSize, length - body);
      // SeekSample reaches frames by 32-bit offsets: count only the frames
      // that end within the first 4 GiB, as BeginRead does, so that every
      // counted frame reads back.
      const std::int64_t seekable = (std::int64_t{UINT32_MAX} + 1 - body) / formatChunk.nBlockAlign;
      sampleCount = static_cast<std::uint32_t>(
          std::min<std::int64_t>(held / formatChunk.nBlockAlign, seekable));
      return RiffStatus::Ok;
    }
    // Chunks of odd size are followed by a pad byte.
    at = body + header.ckSize + (header.ckSize & 1u);
  }
  return refuse(haveFormat ? Reason::NoDataChunk : Reason::NoFormatChunk);
}

}  // namespace dialwav
