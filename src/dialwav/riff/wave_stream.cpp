// SPDX-License-Identifier: MIT
#include "dialwav/riff/wave_stream.h"

#include <algorithm>
#include <array>
#include <bit>

#include "dialwav/riff/byte_order.h"
#include "dialwav/riff/g711.h"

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

std::uint8_t ToUnsigned8(std::int16_t value) {
  const int rounded = std::clamp((value + 128) >> 8, -128, 127);
  return static_cast<std::uint8_t>(rounded + 128);
}

// Every 16-bit value's byte in an 8-bit encoding, indexed by the value's
// bit pattern: one look-up per sample.
using ByteTable = std::array<std::uint8_t, 65536>;

template <std::uint8_t (*Encode)(std::int16_t)>
const std::uint8_t* TableOf() {
  static const ByteTable table = [] {
    ByteTable t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
      t[i] = Encode(static_cast<std::int16_t>(static_cast<std::uint16_t>(i)));
    }
    return t;
  }();
  return table.data();
}

// The bytes before the samples: RIFF header, "WAVE", "fmt " chunk (18 bytes
// for G.711), "fact" chunk (G.711 only) and "data" header.
std::uint32_t SizedHeaderBytes(WaveEncoding encoding) {
  return IsG711(encoding) ? 8 + 4 + 8 + 18 + 12 + 8 : 8 + 4 + 8 + 16 + 8;
}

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
  if (name == nullptr) return Fail(RiffStatus::InvalidArgument, "no file name");
  if (bitsPerSample != 8 && bitsPerSample != 16) {
    return Fail(RiffStatus::InvalidArgument,
                DecimalText(bitsPerSample) + "-bit samples; only 8 and 16 bits are written");
  }
  if (channels < 1 || channels > 2) {
    return Fail(RiffStatus::InvalidArgument,
                DecimalText(channels) + " channels; only 1 or 2 are written");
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
  encode8 = nullptr;
  sized = false;

  RiffStatus status = Open(name, RiffMode::Writing);
  if (status != RiffStatus::Ok) return status;
  const unsigned char formType[4] = {'W', 'A', 'V', 'E'};
  if ((status = Write(formType, sizeof formType)) != RiffStatus::Ok) return status;
  unsigned char format[WaveFormatChunk::kFileSize];
  formatChunk.Encode(format);
  if ((status = Write(format, sizeof format)) != RiffStatus::Ok) return status;
  dataOffset = Tell();
  // Without the header's place, Close could not finish the file.
  if (dataOffset < 0) {
    return FailedFile(RiffStatus::FileError, "the file's position cannot be told");
  }
  unsigned char data[ChunkHeader::kFileSize];
  dataHeader.Encode(data);
  return Write(data, sizeof data);
}

std::uint64_t WaveStream::SizedFileBytes(WaveEncoding encoding, std::uint16_t channels,
                                         std::uint32_t frames) {
  const std::uint64_t valueBytes = encoding == WaveEncoding::Pcm16 ? 2 : 1;
  const std::uint64_t data = std::uint64_t{frames} * channels * valueBytes;
  return SizedHeaderBytes(encoding) + data + (data & 1);
}

RiffStatus WaveStream::CheckSized(std::uint32_t samplesPerSec, WaveEncoding encoding,
                                  std::uint16_t channels, std::uint32_t frames) const {
  if (samplesPerSec == 0) return RiffStatus::InvalidArgument;
  if (channels < 1 || channels > 2) return RiffStatus::InvalidArgument;
  if (static_cast<unsigned>(encoding) > static_cast<unsigned>(WaveEncoding::Alaw)) {
    return RiffStatus::InvalidArgument;
  }
  // The RIFF size (all but its own 8-byte header) must fit 32 bits.
  if (SizedFileBytes(encoding, channels, frames) - ChunkHeader::kFileSize > UINT32_MAX) {
    return RiffStatus::FileError;
  }
  return RiffStatus::Ok;
}

RiffStatus WaveStream::RefuseSized(std::uint32_t samplesPerSec, WaveEncoding encoding,
                                   std::uint16_t channels, std::uint32_t frames) {
  const RiffStatus checked = CheckSized(samplesPerSec, encoding, channels, frames);
  if (checked == RiffStatus::Ok) return checked;
  if (samplesPerSec == 0) return Fail(checked, "a sample rate of 0");
  if (channels < 1 || channels > 2) {
    return Fail(checked, DecimalText(channels) + " channels; only 1 or 2 are written");
  }
  if (static_cast<unsigned>(encoding) > static_cast<unsigned>(WaveEncoding::Alaw)) {
    return Fail(checked, "an encoding this stream does not write (WaveWriter writes every one)");
  }
  return Fail(checked, DecimalText(frames) + " frames would pass the 4 GiB a RIFF size can count");
}

RiffStatus WaveStream::BeginWriteSized(const char* name, std::uint32_t samplesPerSec,
                                       WaveEncoding encoding, std::uint16_t channels,
                                       std::uint32_t frames) {
  if (name == nullptr) return Fail(RiffStatus::InvalidArgument, "no file name");
  const RiffStatus checked = RefuseSized(samplesPerSec, encoding, channels, frames);
  if (checked != RiffStatus::Ok) return checked;
  if (mode != RiffMode::Closed) (void)RiffStream::Close();
  std::unique_ptr<File> opened = fileSystem->OpenForWriting(name);
  if (!opened) return OpenFailed("cannot be created");
  const RiffStatus status = BeginSized(std::move(opened), samplesPerSec, encoding, channels,
                                       frames, true);
  // As Open does: a file that did not even take its RIFF header goes.
  if (status != RiffStatus::Ok && mode == RiffMode::Closed) (void)fileSystem->Remove(name);
  return status;
}

RiffStatus WaveStream::BeginWriteSized(std::unique_ptr<File> target, std::uint32_t samplesPerSec,
                                       WaveEncoding encoding, std::uint16_t channels,
                                       std::uint32_t frames) {
  return BeginSized(std::move(target), samplesPerSec, encoding, channels, frames, false);
}

RiffStatus WaveStream::BeginSized(std::unique_ptr<File> target, std::uint32_t samplesPerSec,
                                  WaveEncoding encoding, std::uint16_t channels,
                                  std::uint32_t frames, bool mayRewrite) {
  const RiffStatus checked = RefuseSized(samplesPerSec, encoding, channels, frames);
  if (checked != RiffStatus::Ok) return checked;
  const bool g711 = IsG711(encoding);
  const std::uint16_t bits = encoding == WaveEncoding::Pcm16 ? 16 : 8;
  formatChunk = DefaultFormat();
  formatChunk.ckSize = g711 ? 18 : 16;
  formatChunk.wFormatTag = encoding == WaveEncoding::Ulaw   ? 7
                           : encoding == WaveEncoding::Alaw ? 6
                                                            : 1;
  formatChunk.nSamplesPerSec = samplesPerSec;
  formatChunk.nChannels = channels;
  formatChunk.wBitsPerSample = bits;
  formatChunk.nAvgBytesPerSec = WaveFormatChunk::AvgBytesPerSec(samplesPerSec, channels, bits);
  formatChunk.nBlockAlign = WaveFormatChunk::BlockAlign(channels, bits);
  const std::uint64_t total = SizedFileBytes(encoding, channels, frames);
  sizedDataBytes = static_cast<std::uint32_t>(std::uint64_t{frames} * channels * (bits / 8));
  dataHeader = ChunkHeader{MakeFourCC("data"), 0};
  encode8 = encoding == WaveEncoding::Ulaw   ? TableOf<LinearToUlaw>()
            : encoding == WaveEncoding::Alaw ? TableOf<LinearToAlaw>()
            : encoding == WaveEncoding::Pcm8 ? TableOf<ToUnsigned8>()
                                             : nullptr;
  sized = true;

  RiffStatus status = OpenWithSize(
      std::move(target), static_cast<std::uint32_t>(total - ChunkHeader::kFileSize), mayRewrite);
  if (status != RiffStatus::Ok) return status;
  // "WAVE", the format chunk (and cbSize), the fact chunk, the data header.
  unsigned char header[4 + WaveFormatChunk::kFileSize + 2 + 12 + ChunkHeader::kFileSize];
  unsigned char* at = header;
  const unsigned char formType[4] = {'W', 'A', 'V', 'E'};
  std::copy(formType, formType + 4, at);
  at += 4;
  formatChunk.Encode(at);
  at += WaveFormatChunk::kFileSize;
  if (g711) {
    PutU16LE(at, 0);  // cbSize: no extra format bytes
    at += 2;
    ChunkHeader{MakeFourCC("fact"), 4}.Encode(at);
    PutU32LE(at + ChunkHeader::kFileSize, frames);
    at += 12;
  }
  const auto before = static_cast<std::uint16_t>(at - header);
  ChunkHeader{MakeFourCC("data"), sizedDataBytes}.Encode(at);
  at += ChunkHeader::kFileSize;
  if ((status = Write(header, before)) != RiffStatus::Ok) return status;
  dataOffset = Tell();
  if (dataOffset < 0) {
    return FailedFile(RiffStatus::FileError, "the file's position cannot be told");
  }
  return Write(header + before, ChunkHeader::kFileSize);
}

RiffStatus WaveStream::WriteValue(std::int16_t value, int bits) {
  if (bits == 8 && encode8 != nullptr) {
    const std::uint8_t byte = encode8[static_cast<std::uint16_t>(value)];
    return Write(&byte, 1);
  }
  unsigned char bytes[2];
  PutU16LE(bytes, static_cast<std::uint16_t>(value));
  return Write(bytes, static_cast<std::uint16_t>(bits / 8));
}

RiffStatus WaveStream::PutFrame(int channels, std::int16_t first, std::int16_t second) {
  const int bits = formatChunk.wBitsPerSample;
  if (bits != 8 && bits != 16) return NoFormat();
  const auto bytes = static_cast<std::uint32_t>(channels * bits / 8);
  if (mode == RiffMode::Writing && WouldOverflow(bytes)) return TooLarge();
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
  return NoFormat();
}

RiffStatus WaveStream::PutSamples(const std::int16_t* values, std::uint32_t frames) {
  if (frames == 0) return RiffStatus::Ok;
  const int channels = formatChunk.nChannels;
  const int bits = formatChunk.wBitsPerSample;
  if (channels != 1 && channels != 2) return NoFormat();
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
    if (bits == 8 && encode8 != nullptr) {
      for (std::uint32_t i = 0; i < valueCount; ++i) {
        block[i] = encode8[static_cast<std::uint16_t>(from[i])];
      }
    } else if (bits == 8) {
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
      return FailedFile(RiffStatus::FileError, "error writing the file");
    }
    riffHeader.ckSize += size;
    dataHeader.ckSize += size;
    done += n;
  }
  return count < frames ? TooLarge() : RiffStatus::Ok;
}

RiffStatus WaveStream::PutMonoSample(std::int16_t value) { return PutFrame(1, value, 0); }

RiffStatus WaveStream::PutStereoSample(std::int16_t left, std::int16_t right) {
  return PutFrame(2, left, right);
}

RiffStatus WaveStream::PutRaw16(const std::int16_t* values, std::int32_t count) {
  if (count < 0) return NegativeCount(count);
  const auto bytes = 2u * static_cast<std::uint32_t>(count);
  if (mode == RiffMode::Writing && WouldOverflow(bytes)) return TooLarge();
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
  if (count < 0) return NegativeCount(count);
  if (mode == RiffMode::Writing && WouldOverflow(static_cast<std::uint32_t>(count))) {
    return TooLarge();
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

RiffStatus WaveStream::NoFormat() {
  return Fail(RiffStatus::InvalidArgument,
              "the stream's format is not one of 1 or 2 channels of 8 or 16 bits");
}

RiffStatus WaveStream::NegativeCount(std::int32_t count) {
  return Fail(RiffStatus::InvalidArgument, "a count of " + DecimalText(count));
}

RiffStatus WaveStream::RewriteHeld() {
  // A failed flush drops the bytes it could not write; the length then
  // tells what the file holds.
  if (!file->Flush()) WriteLost();
  const std::int64_t length = file->Length();
  std::uint32_t held = dataHeader.ckSize;
  if (length >= 0) {
    const std::int64_t first = std::int64_t{dataOffset} + ChunkHeader::kFileSize;
    const std::int64_t there = length > first ? length - first : 0;
    if (there < static_cast<std::int64_t>(held)) held = static_cast<std::uint32_t>(there);
    const std::int64_t riff = length - ChunkHeader::kFileSize;
    if (riff >= 0 && riff < static_cast<std::int64_t>(riffHeader.ckSize)) {
      riffHeader.ckSize = static_cast<std::uint32_t>(riff);
    }
  }
  // The header lies inside the file: rewriting it does not make it longer,
  // so it lands also where the failure was a full disk or a size limit.
  unsigned char data[ChunkHeader::kFileSize];
  ChunkHeader{MakeFourCC("data"), held}.Encode(data);
  bool rewritten = file->Seek(dataOffset) && file->WriteBlock(data, sizeof data);
  if (formatChunk.wFormatTag != 1) {
    // The "fact" chunk's count, the 4 bytes before the data chunk header.
    unsigned char count[4];
    PutU32LE(count, held / formatChunk.nBlockAlign);
    rewritten = file->Seek(dataOffset - 4) && file->WriteBlock(count, sizeof count) && rewritten;
  }
  if (!file->Flush()) rewritten = false;
  return rewritten ? RiffStatus::Ok : RiffStatus::FileError;
}

RiffStatus WaveStream::Close() {
  if (sized && mode == RiffMode::Writing) {
    sized = false;
    RiffStatus padded = RiffStatus::Ok;
    // After a lost write the header is corrected to the samples held; a pad
    // byte would be taken for one more.
    if ((dataHeader.ckSize & 1) != 0 && !writesLost) {
      const unsigned char pad = 0;
      padded = Write(&pad, 1);
    }
    // All as announced: the header is final, nothing to rewrite.
    if (padded == RiffStatus::Ok && dataHeader.ckSize == sizedDataBytes && !writesLost) {
      return RiffStream::Close();
    }
    // Otherwise the header is corrected in a file the stream created (one
    // handed over, such as standard output, is never seeked), and the file
    // reported as not written.
    // The reason is the failed write's, or else the frames missing.
    const bool lost = writesLost || padded != RiffStatus::Ok;
    const std::uint32_t put = dataHeader.ckSize;
    if (fixedMayRewrite) (void)RewriteHeld();
    (void)RiffStream::Close();
    if (!lost) {
      (void)Fail(RiffStatus::FileError,
                 DecimalText(put / formatChunk.nBlockAlign) + " frames put where " +
                     DecimalText(sizedDataBytes / formatChunk.nBlockAlign) + " were announced");
    }
    return RiffStatus::FileError;
  }
  if (dataOffset < 0) {  // the header's place is unknown
    return Fail(RiffStatus::InvalidArgument, "the data chunk's place in the file is unknown");
  }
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
