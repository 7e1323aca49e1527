// SPDX-License-Identifier: MIT
// The reading side of WaveStream.
#include <algorithm>
#include <bit>

#include "dialwav/riff/byte_order.h"
#include "dialwav/riff/wave_stream.h"

namespace dialwav {
namespace {

// Little-endian 16-bit values read into memory as bytes, brought to host order.
void FromLittleEndian(std::int16_t* values, std::size_t count) {
  // On a little-endian host the whole body is compiled away, since the bytes are already in host
  // order.
  if constexpr (std::endian::native != std::endian::little) {
    auto* bytes = reinterpret_cast<const unsigned char*>(values);
    for (std::size_t i = 0; i < count; ++i) {
      // Each value is put together from its own two bytes before it is stored over them, so the
      // conversion works in place.
      const std::uint16_t v = GetU16LE(bytes + 2 * i);
      values[i] = static_cast<std::int16_t>(v);
    }
  } else {
    (void)values;
    (void)count;
  }
}

}  // namespace

// Reads a fixed sequence: RIFF header, "WAVE", format chunk, data chunk header. On success the
// file stands at the first sample, and sampleCount holds the bound that SeekSample checks against.
RiffStatus WaveStream::BeginRead(const char* name) {
  if (name == nullptr) return Fail(RiffStatus::InvalidArgument, "no file name");
  RiffStatus status = Open(name, RiffMode::Reading);
  if (status != RiffStatus::Ok) return status;
  const unsigned char formType[4] = {'W', 'A', 'V', 'E'};
  if ((status = Expect(formType, sizeof formType)) != RiffStatus::Ok) {
    if (riffHeader.ckID != MakeFourCC("RIFF")) {
      WaveRefusal refusal{WaveRefusal::Reason::NotRiff, riffHeader.ckID, {}};
      return Fail(status, refusal.Describe());
    }
    return Fail(status, "not a WAVE file (no \"WAVE\" behind the RIFF header)");
  }

  // A short read leaves what could be read in the record.
  unsigned char format[WaveFormatChunk::kFileSize];
  formatChunk.Encode(format);
  status = Read(format, sizeof format);
  formatChunk = WaveFormatChunk::Decode(format);
  if (status != RiffStatus::Ok) return status;

  const WaveFormatChunk& f = formatChunk;
  // The derived fields must agree with the basic ones, as a block alignment of 4 does for 16-bit
  // stereo. The tests for channels and width also keep the divisors of the frame count below from
  // being zero.
  const bool valid = f.ckID == MakeFourCC("fmt") && (f.nChannels == 1 || f.nChannels == 2) &&
                     f.nAvgBytesPerSec == WaveFormatChunk::AvgBytesPerSec(
                                              f.nSamplesPerSec, f.nChannels, f.wBitsPerSample) &&
                     f.nBlockAlign == WaveFormatChunk::BlockAlign(f.nChannels, f.wBitsPerSample) &&
                     // Narrower samples than a byte leave no whole byte to count frames by.
                     f.wBitsPerSample >= 8;
  if (!valid) {
    return Fail(RiffStatus::FileError,
                "no plain format chunk of 1 or 2 channels behind \"WAVE\" (BeginReadChunks "
                "and WaveReader read other layouts)");
  }

  // The offset of the data chunk's header, not of the first sample, which lies 8 bytes further on;
  // SeekSample adds those 8.
  dataOffset = Tell();
  if (dataOffset < 0) {
    return FailedFile(RiffStatus::FileError, "the file's position cannot be told");
  }
  unsigned char data[ChunkHeader::kFileSize];
  // Encoded first for the same reason as the format chunk: bytes that a short read does not
  // deliver keep the record's former values. The status of this read is returned at the end, after
  // the count is set.
  dataHeader.Encode(data);
  status = Read(data, sizeof data);
  dataHeader = ChunkHeader::Decode(data);

  // The frames run from behind the data chunk header to the end of the file.
  const std::int64_t length = file->Length();
  const std::int64_t at = file->Tell();
  if (length < 0 || at < 0) {
    sampleCount = 0;
    return Fail(RiffStatus::FileError, "its length cannot be told (a pipe or a device?)");
  }
  // Past 4 GiB the count saturates rather than wrapping: it holds the frames
  // that a 32-bit frame index can still seek to, so the leading ones stay
  // readable.
  const auto remaining = static_cast<std::uint64_t>(length > at ? length - at : 0);
  // Division drops a partial frame at the end: 16-bit stereo with 100,003 bytes remaining gives
  // 100,003 / 2 / 2 = 25,000 frames.
  const std::uint64_t frames = remaining / f.nChannels / (f.wBitsPerSample / 8u);
  const std::uint64_t frameBytes = std::uint64_t{f.nChannels} * ((f.wBitsPerSample + 7u) / 8u);
  const std::uint64_t below4GiB = std::uint64_t{UINT32_MAX} + 1;
  const auto first = static_cast<std::uint64_t>(at);
  // With the samples at offset 44 and 4-byte frames this is (4294967296 - 44) / 4 = 1073741813.
  // The last of them starts at 4294967292, which 32 bits still hold.
  const std::uint64_t seekable = first < below4GiB ? (below4GiB - first) / frameBytes : 0;
  sampleCount = static_cast<std::uint32_t>(std::min({frames, seekable, std::uint64_t{UINT32_MAX}}));
  return status;
}

RiffStatus WaveStream::GetValues(int count, std::int16_t* values) {
  if (mode == RiffMode::Closed) return NotOpen();
  // Room for two 16-bit values, so count must be 1 or 2, as the callers here pass it.
  unsigned char bytes[4];
  if (formatChunk.wBitsPerSample == 8) {
    const RiffStatus status = Read(bytes, static_cast<std::uint16_t>(count));
    if (status != RiffStatus::Ok) return status;
    // 8-bit samples come out as stored, 0 to 255 with silence at 128; they are neither centred nor
    // scaled to 16 bits.
    for (int i = 0; i < count; ++i) values[i] = bytes[i];
    return RiffStatus::Ok;
  }
  if (formatChunk.wBitsPerSample == 16) {
    const RiffStatus status = Read(bytes, static_cast<std::uint16_t>(2 * count));
    if (status != RiffStatus::Ok) return status;
    for (int i = 0; i < count; ++i) values[i] = static_cast<std::int16_t>(GetU16LE(bytes + 2 * i));
    return RiffStatus::Ok;
  }
  return NoFormat();
}

// The caller's array needs room for one value per channel. Whether the stream is open is left to
// GetValues to check.
RiffStatus WaveStream::GetSample(std::int16_t* values) {
  const int channels = formatChunk.nChannels;
  if (channels != 1 && channels != 2) return NoFormat();
  return GetValues(channels, values);
}

RiffStatus WaveStream::GetMonoSample(std::int16_t& value) { return GetValues(1, &value); }

RiffStatus WaveStream::GetStereoSample(std::int16_t& left, std::int16_t& right) {
  // Read into a local pair first, so that the caller's variables change only when both values have
  // arrived.
  std::int16_t pair[2] = {0, 0};
  const RiffStatus status = GetValues(2, pair);
  if (status == RiffStatus::Ok) {
    left = pair[0];
    right = pair[1];
  }
  return status;
}

RiffStatus WaveStream::GetSamples(std::int32_t count, SampleFrame* frames) {
  if (mode == RiffMode::Closed) return NotOpen();
  const int channels = formatChunk.nChannels;
  const int bits = formatChunk.wBitsPerSample;
  if ((channels != 1 && channels != 2) || (bits != 8 && bits != 16)) return NoFormat();
  if (channels == 2 && bits == 16) {
    // The records have the frames' layout: straight from the file.
    if (count < 0) return RiffStatus::Ok;
    const RiffStatus status =
        GetRawBytes(reinterpret_cast<std::uint8_t*>(frames), 4 * static_cast<std::uint64_t>(count));
    if (status == RiffStatus::Ok) {
      FromLittleEndian(&frames[0].left, 2 * static_cast<std::size_t>(count));
    }
    return status;
  }
  RiffStatus status = RiffStatus::Ok;
  // Other layouts go frame by frame. Frames read before a failure stay in the caller's memory, and
  // a count of zero or less reads nothing and gives Ok.
  for (std::int32_t i = 0; i < count && status == RiffStatus::Ok; ++i) {
    std::int16_t values[2] = {0, 0};
    status = GetValues(channels, values);
    if (status != RiffStatus::Ok) break;
    frames[i].left = values[0];
    // In a mono file the caller's right values are left as they were.
    if (channels == 2) frames[i].right = values[1];
  }
  return status;
}

// The count is of single values, not frames, and neither width nor channels are checked. After a
// failed read the bytes are not brought to host order.
RiffStatus WaveStream::GetRaw16(std::int16_t* values, std::uint32_t count) {
  if (mode == RiffMode::Closed) return NotOpen();
  const RiffStatus status =
      GetRawBytes(reinterpret_cast<std::uint8_t*>(values), 2 * std::uint64_t{count});
  if (status == RiffStatus::Ok) FromLittleEndian(values, count);
  return status;
}

RiffStatus WaveStream::GetRaw8(std::uint8_t* bytes, std::uint32_t count) {
  if (mode == RiffMode::Closed) return NotOpen();
  return GetRawBytes(bytes, count);
}

RiffStatus WaveStream::GetRawBytes(std::uint8_t* bytes, std::uint64_t count) {
  // Blocks of whole 4-byte frames, so that 16-bit values never straddle two.
  constexpr std::uint64_t kBlock = 65532;
  // Read takes a 16-bit count, so 100,000 bytes go as 65,532 and then 34,468. The loop tests at
  // its end, so a count of 0 still makes one Read call and returns its status.
  std::uint64_t done = 0;
  do {
    const std::uint64_t now = std::min(count - done, kBlock);
    const RiffStatus status = Read(bytes + done, static_cast<std::uint16_t>(now));
    if (status != RiffStatus::Ok) return status;
    done += now;
  } while (done < count);
  return RiffStatus::Ok;
}

RiffStatus WaveStream::SeekSample(std::uint32_t index) {
  if (mode == RiffMode::Closed) return NotOpen();
  // The index just behind the last frame is refused too, and so is every index when sampleCount is
  // 0.
  if (index >= sampleCount) {
    return Fail(RiffStatus::InvalidArgument, "frame " + DecimalText(index) + " is past the end (" +
                                                 DecimalText(sampleCount) + " frames)");
  }
  const std::uint32_t bytesPerSample = (formatChunk.wBitsPerSample + 7u) / 8u;
  const std::uint32_t bytesPerFrame = formatChunk.nChannels * bytesPerSample;
  // With dataOffset at 36 and 4-byte frames, frame 100 lies at 36 + 8 + 400 = 444. After BeginRead
  // the sum stays within 32 bits, because sampleCount was capped for it.
  const std::uint32_t offset = static_cast<std::uint32_t>(dataOffset) + 8u + index * bytesPerFrame;
  return SeekTo(offset);
}

}  // namespace dialwav
