// PCM WAVE files of 8 or 16 bits per sample and one or two channels, written
// as a fixed 44-byte header ("RIFF", "WAVE", a 16-byte "fmt " chunk, the
// "data" chunk header) followed by the interleaved samples.
#pragma once

#include <cstdint>

#include "riff/riff_stream.h"

namespace dialwav {

// The whole "fmt " chunk, header included: 24 bytes on disk, little-endian.
struct WaveFormatChunk {
  FourCC ckID;
  std::uint32_t ckSize;
  std::uint16_t wFormatTag;
  std::uint16_t nChannels;
  std::uint32_t nSamplesPerSec;
  std::uint32_t nAvgBytesPerSec;
  std::uint16_t nBlockAlign;
  std::uint16_t wBitsPerSample;

  static constexpr std::uint16_t kFileSize = 24;
  void Encode(unsigned char* out) const;
  static WaveFormatChunk Decode(const unsigned char* in);
};
static_assert(sizeof(WaveFormatChunk) == 24);

// One 16-bit stereo frame, with the layout of such a frame in the file.
struct SampleFrame {
  std::int16_t left;
  std::int16_t right;
};
static_assert(sizeof(SampleFrame) == 4);

class WaveStream : public RiffStream {
 public:
  // A closed stream whose format is 44100 Hz, 2 channels, 16 bits.
  WaveStream();
  explicit WaveStream(FileSystem& fileSystem);

  // Writing. BeginWrite fixes the format, creates the file and writes
  // everything up to the first sample; the put operations append samples and
  // count them into the data size; Close writes that size into the data
  // chunk header and then closes as RiffStream::Close does. A stream that is
  // destroyed without Close gets its RIFF size but keeps the data size that
  // BeginWrite wrote.
  [[nodiscard]] RiffStatus BeginWrite(const char* name, std::uint32_t samplesPerSec,
                                      std::int16_t bitsPerSample, std::uint16_t channels);
  // One frame: nChannels values. At 8 bits the low byte of each value is stored.
  [[nodiscard]] RiffStatus PutSample(const std::int16_t* values);
  // One sample, or a left and a right one, whatever the channel count.
  [[nodiscard]] RiffStatus PutMonoSample(std::int16_t value);
  [[nodiscard]] RiffStatus PutStereoSample(std::int16_t left, std::int16_t right);
  // Values or bytes as they are, whatever the format; any count is written
  // whole, a negative one is refused.
  [[nodiscard]] RiffStatus PutRaw16(const std::int16_t* values, std::int32_t count);
  [[nodiscard]] RiffStatus PutRaw8(const std::uint8_t* bytes, std::int32_t count);
  // Finishes a written file. Hides RiffStream::Close, which closes a stream
  // opened for reading.
  [[nodiscard]] RiffStatus Close();

  std::uint32_t SampleRate() const { return formatChunk.nSamplesPerSec; }
  std::uint16_t BitsPerSample() const { return formatChunk.wBitsPerSample; }
  std::uint16_t ChannelCount() const { return formatChunk.nChannels; }
  std::uint32_t SampleCount() const { return sampleCount; }

  const WaveFormatChunk& FormatChunk() const { return formatChunk; }
  // "data" and the data size: the sample bytes counted by the put operations.
  const ChunkHeader& DataHeader() const { return dataHeader; }
  std::int32_t DataOffset() const { return dataOffset; }

 private:
  // The put rules for one frame of one or two channels, by sample width.
  RiffStatus PutFrame(int channels, std::int16_t first, std::int16_t second);
  RiffStatus WriteValue(std::int16_t value, int bits);
  // Raw bytes in blocks of at most one Write each.
  RiffStatus PutRawBytes(const std::uint8_t* bytes, std::int64_t count);

  WaveFormatChunk formatChunk;
  ChunkHeader dataHeader{MakeFourCC("data"), 0};
  std::int32_t dataOffset = 0;
  std::uint32_t sampleCount = 0;
};

}  // namespace dialwav
