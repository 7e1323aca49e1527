// SPDX-License-Identifier: MIT
#include "dialwav/riff/wave_stream.h"

#include <algorithm>
#include <bit>

#include "dialwav/riff/byte_order.h"

namespace dialwav {
namespace {

constexpr WaveFormatChunk DefaultFormat() {
  WaveFormatChunk f{MakeFourCC("fmt"), 16, 1, 2, 44100, 0, 0, 16};
  f.nAvgBytesPerSec =
      WaveFormatChunk::AvgBytesPerSec(f.nSamplesPerSec, f.nChannels, f.wBitsPerSample);
  f.nBlockAlign = WaveFormatChunk::BlockAlign(f.nChannels, f.wBitsPerSample);
  return f;
}

// The most bytes one Write moves.
constexpr std::int32_t kMaxBlock = 65535;

}  // namespace

void WaveFormatChunk::Encode(unsigned char* out) const {
  PutU32LE(out, ckID);
  PutU32LE(out + 4, ckSize);
  PutU16LE(out + 8, wFormatTag);
  PutU16LE(out + 10, nChannels);
  PutU32LE(out + 12, nSamplesPerSec);
  PutU32LE(out + 16, nAvgBytesPerSec);
  PutU16LE(out + 20, nBlockAlign);
  PutU16LE(out + 22, wBitsPerSample);
}

WaveFormatChunk WaveFormatChunk::Decode(const unsigned char* in) {
  return WaveFormatChunk{GetU32LE(in),      GetU32LE(in + 4),  GetU16LE(in + 8),
                         GetU16LE(in + 10), GetU32LE(in + 12), GetU32LE(in + 16),
                         GetU16LE(in + 20), GetU16LE(in + 22)};
}

WaveStream::WaveStream() : WaveStream(NativeFileSystem()) {}

WaveStream::WaveStream(FileSystem& fs) : RiffStream(fs), formatChunk(DefaultFormat()) {}

RiffStatus WaveStream::BeginWrite(const char* name, std::uint32_t samplesPerSec,
                                  std::int16_t bitsPerSample, std::uint16_t channels) {
  if (name == nullptr || (bitsPerSample != 8 && bitsPerSample != 16) || channels < 1 ||
      channels > 2) {
    return RiffStatus::InvalidArgument;
  }
  const auto bits = static_cast<std::uint16_t>(bitsPerSample);
  // Whatever the stream read or wrote before, the header is a fresh stream's.
  formatChunk = DefaultFormat();
  formatChunk.nSamplesPerSec = samplesPerSec;
  formatChunk.nChannels = channels;
  formatChunk.wBitsPerSample = bits;
  formatChunk.nAvgBytesPerSec = WaveFormatChunk::AvgBytesPerSec(samplesPerSec, channels, bits);
  formatChunk.nBlockAlign = WaveFormatChunk::BlockAlign(channels, bits);
  dataHeader = ChunkHeader{MakeFourCC("data"), 0};

  RiffStatus status = Open(name, RiffMode::Writing);
  if (status != RiffStatus::Ok) return status;
  const unsigned char formType[4] = {'W', 'A', 'V', 'E'};
  if ((status = Write(formType, sizeof formType)) != RiffStatus::Ok) return status;
  unsigned char format[WaveFormatChunk::kFileSize];
  formatChunk.Encode(format);
  if ((status = Write(format, sizeof format)) != RiffStatus::Ok) return status;
  dataOffset = Tell();
  // Without the header's place, Close could not finish the file.
  if (dataOffset < 0) return RiffStatus::FileError;
  unsigned char data[ChunkHeader::kFileSize];
  dataHeader.Encode(data);
  return Write(data, sizeof data);
}

RiffStatus WaveStream::WriteValue(std::int16_t value, int bits) {
  unsigned char bytes[2];
  PutU16LE(bytes, static_cast<std::uint16_t>(value));
  return Write(bytes, static_cast<std::uint16_t>(bits / 8));
}

RiffStatus WaveStream::PutFrame(int channels, std::int16_t first, std::int16_t second) {
  const int bits = formatChunk.wBitsPerSample;
  if (bits != 8 && bits != 16) return RiffStatus::InvalidArgument;
  const auto bytes = static_cast<std::uint32_t>(channels * bits / 8);
  if (mode == RiffMode::Writing && WouldOverflow(bytes)) return RiffStatus::FileError;
  if (channels == 1) {
    // One channel counts its bytes before writing, whatever the outcome.
    dataHeader.ckSize += bytes;
    return WriteValue(first, bits);
  }
  RiffStatus status = WriteValue(first, bits);
  if (status != RiffStatus::Ok) return status;
  if ((status = WriteValue(second, bits)) != RiffStatus::Ok) return status;
  dataHeader.ckSize += bytes;
  return RiffStatus::Ok;
}

RiffStatus WaveStream::PutSample(const std::int16_t* values) {
  const int channels = formatChunk.nChannels;
  if (channels == 1) return PutFrame(1, values[0], 0);
  if (channels == 2) return PutFrame(2, values[0], values[1]);
  return RiffStatus::InvalidArgument;
}

RiffStatus WaveStream::PutSamples(const std::int16_t* values, std::uint32_t frames) {
  if (frames == 0) return RiffStatus::Ok;
  const int channels = formatChunk.nChannels;
  const int bits = formatChunk.wBitsPerSample;
  if (channels != 1 && channels != 2) return RiffStatus::InvalidArgument;
  // A stream that cannot take the first frame answers as PutSample does.
  if ((bits != 8 && bits != 16) || mode != RiffMode::Writing) return PutSample(values);
  const std::uint32_t valueBytes = static_cast<std::uint32_t>(bits / 8);
  const std::uint32_t frameBytes = valueBytes * static_cast<std::uint32_t>(channels);
  // The frames that fit below the 32-bit RIFF size; the next one fails.
  const std::uint32_t fit = (UINT32_MAX - riffHeader.ckSize) / frameBytes;
  const std::uint32_t count = frames < fit ? frames : fit;

  // Samples that need converting go through a small buffer; 16-bit samples
  // on a little-endian host are written from the caller's array as they are,
  // in blocks of up to 1 MiB that the file layer passes on without a copy.
  constexpr std::uint32_t kBufferBytes = 8192;
  constexpr std::uint32_t kDirectBytes = 1u << 20;
  constexpr bool kAsStored = std::endian::native == std::endian::little;
  const std::uint32_t blockFrames =
      (bits == 16 && kAsStored ? kDirectBytes : kBufferBytes) / frameBytes;
  unsigned char block[kBufferBytes];
  for (std::uint32_t done = 0; done < count;) {
    const std::uint32_t n = count - done < blockFrames ? count - done : blockFrames;
    const std::int16_t* from = values + static_cast<std::size_t>(done) * channels;
    const std::uint32_t valueCount = n * static_cast<std::uint32_t>(channels);
    const void* bytes = block;
    if (bits == 8) {
      for (std::uint32_t i = 0; i < valueCount; ++i) block[i] = static_cast<unsigned char>(from[i]);
    } else if constexpr (kAsStored) {
      bytes = from;  // already in the file's byte order
    } else {
      for (std::uint32_t i = 0; i < valueCount; ++i) {
        PutU16LE(block + 2 * i, static_cast<std::uint16_t>(from[i]));
      }
    }
    const std::uint32_t size = n * frameBytes;
    const std::int64_t start = file->Tell();
    if (!file->WriteBlock(bytes, size)) {
      // Count what frame-by-frame puts would have: every value that landed
      // whole, and (one channel) the frame that failed as well.
      const std::int64_t end = file->Tell();
      std::int64_t landed = start >= 0 && end > start ? end - start : 0;
      if (landed > size) landed = size;
      const auto whole = static_cast<std::uint32_t>(landed);
      riffHeader.ckSize += whole / valueBytes * valueBytes;
      dataHeader.ckSize += whole / frameBytes * frameBytes + (channels == 1 ? frameBytes : 0);
      WriteLost();
      return RiffStatus::FileError;
    }
    riffHeader.ckSize += size;
    dataHeader.ckSize += size;
    done += n;
  }
  return count < frames ? RiffStatus::FileError : RiffStatus::Ok;
}

RiffStatus WaveStream::PutMonoSample(std::int16_t value) { return PutFrame(1, value, 0); }

RiffStatus WaveStream::PutStereoSample(std::int16_t left, std::int16_t right) {
  return PutFrame(2, left, right);
}

RiffStatus WaveStream::PutRaw16(const std::int16_t* values, std::int32_t count) {
  if (count < 0) return RiffStatus::InvalidArgument;
  const auto bytes = 2u * static_cast<std::uint32_t>(count);
  if (mode == RiffMode::Writing && WouldOverflow(bytes)) return RiffStatus::FileError;
  dataHeader.ckSize += bytes;
  if constexpr (std::endian::native == std::endian::little) {
    // Values in memory already have the file's byte order.
    return PutRawBytes(reinterpret_cast<const std::uint8_t*>(values), bytes);
  } else {
    unsigned char block[4096];
    std::int32_t done = 0;
    do {
      const std::int32_t now = std::min<std::int32_t>(count - done, sizeof block / 2);
      for (std::int32_t i = 0; i < now; ++i) {
        PutU16LE(block + 2 * i, static_cast<std::uint16_t>(values[done + i]));
      }
      const RiffStatus status = Write(block, static_cast<std::uint16_t>(2 * now));
      if (status != RiffStatus::Ok) return status;
      done += now;
    } while (done < count);
    return RiffStatus::Ok;
  }
}

RiffStatus WaveStream::PutRaw8(const std::uint8_t* bytes, std::int32_t count) {
  if (count < 0) return RiffStatus::InvalidArgument;
  if (mode == RiffMode::Writing && WouldOverflow(static_cast<std::uint32_t>(count))) {
    return RiffStatus::FileError;
  }
  dataHeader.ckSize += static_cast<std::uint32_t>(count);
  return PutRawBytes(bytes, count);
}

RiffStatus WaveStream::PutRawBytes(const std::uint8_t* bytes, std::int64_t count) {
  // More than one Write can move goes out in several blocks; a count of 0
  // still makes one (empty) Write, so a stream that is not writing says so.
  std::int64_t done = 0;
  do {
    const std::int64_t now = std::min<std::int64_t>(count - done, kMaxBlock);
    const RiffStatus status = Write(bytes + done, static_cast<std::uint16_t>(now));
    if (status != RiffStatus::Ok) return status;
    done += now;
  } while (done < count);
  return RiffStatus::Ok;
}

RiffStatus WaveStream::Close() {
  if (dataOffset < 0) return RiffStatus::InvalidArgument;  // the header's place is unknown
  ChunkHeader written = dataHeader;
  if (writesLost && file) {
    // Samples counted before a failed write may not all be in the file; the
    // header claims only those that are.
    const std::int64_t length = file->Length();
    const std::int64_t first = std::int64_t{dataOffset} + ChunkHeader::kFileSize;
    const std::int64_t held = length > first ? length - first : 0;
    if (held < static_cast<std::int64_t>(written.ckSize)) {
      written.ckSize = static_cast<std::uint32_t>(held);
    }
  }
  unsigned char data[ChunkHeader::kFileSize];
  written.Encode(data);
  const RiffStatus status = Backpatch(static_cast<std::uint32_t>(dataOffset), data, sizeof data);
  if (status != RiffStatus::Ok) return status;
  return RiffStream::Close();
}

}  // namespace dialwav
