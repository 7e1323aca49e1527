// SPDX-License-Identifier: MIT
// PCM WAVE files of 8 or 16 bits per sample and one or two channels, written
// as a fixed 44-byte header ("RIFF", "WAVE", a 16-byte "fmt " chunk, the
// "data" chunk header) followed by the interleaved samples. With the sizes
// known up front they are also written in the G.711 encodings and to files
// that cannot seek.
#pragma once

#include <cstdint>
#include <string>

#include "dialwav/riff/riff_export.h"
#include "dialwav/riff/wave_encoding.h"
#include "dialwav/riff/riff_stream.h"

namespace dialwav {

// The whole "fmt " chunk, header included: 24 bytes on disk, little-endian.
struct DIALWAV_RIFF_EXPORT WaveFormatChunk {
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

  // The derived fields, in 32-bit and 16-bit unsigned arithmetic: the writer
  // fills them so and the reader accepts a header only when they agree.
  static constexpr std::uint32_t AvgBytesPerSec(std::uint32_t rate, std::uint32_t channels,
                                                std::uint32_t bits) {
    return (rate * channels * bits) >> 3;
  }
  static constexpr std::uint16_t BlockAlign(std::uint16_t channels, std::uint16_t bits) {
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(channels * bits) >> 3);
  }
};
static_assert(sizeof(WaveFormatChunk) == 24);

// BeginWriteSized stores 16-bit linear values as Pcm16, Pcm8 (value + 128)
// >> 8 cut to -128..127, plus 128), Ulaw or Alaw; WaveWriter takes every
// encoding.

// One 16-bit stereo frame, with the layout of such a frame in the file.
struct SampleFrame {
  std::int16_t left;
  std::int16_t right;
};
static_assert(sizeof(SampleFrame) == 4);

// Why BeginReadChunks refused a file, with the value it found there.
// Deprecated, kept for one release: LastStatus() has the same text, from
// Describe().
struct DIALWAV_RIFF_EXPORT WaveRefusal {
  enum class Reason {
    None,
    CannotOpen,        // the file cannot be opened or holds no RIFF header
    NotRiff,           // found: the first four bytes (a FourCC)
    NotWave,           // found: the form type (a FourCC)
    NoFormatChunk,     // the chunks end before a "fmt " chunk
    FormatTooShort,    // found: the size of the "fmt " chunk
    FormatTag,         // found: wFormatTag, not 1 (PCM)
    SampleWidth,       // found: wBitsPerSample, not 8 or 16
    ChannelCount,      // found: nChannels, not 1 or 2
    BlockAlign,        // found: nBlockAlign, not channels * bits / 8
    SampleRate,        // found: nSamplesPerSec, 0
    DataBeforeFormat,  // a "data" chunk comes before any "fmt " chunk
    NoDataChunk,       // the chunks end before a "data" chunk
    ChunkOutOfRange,   // found: the chunk's FourCC; it lies past the first 2 GiB
    ReadFailed,        // found: the FourCC of the chunk being read, 0 for a chunk header
    UnknownLength,     // the file's length cannot be told (a pipe, a device)
  };
  Reason reason = Reason::None;
  std::uint32_t found = 0;
  // The system's words for a failed opening or read, when it gave any.
  std::string detail;

  // One line of text, without a line end, naming what was found.
  std::string Describe() const;
};

class DIALWAV_RIFF_EXPORT WaveStream : public RiffStream {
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
  // Writing with the number of frames known before the first one: the whole
  // header goes out final (RIFF and data sizes, and for G.711 the "fact"
  // chunk with the frame count), so nothing is rewritten later and the file
  // may be a pipe or standard output. The put operations take 16-bit linear
  // values and store them as the encoding says. The PCM encodings have the
  // 16-byte "fmt " chunk of BeginWrite (Pcm16 gives BeginWrite's bytes); the
  // G.711 ones an 18-byte chunk (format tag 7 or 6, 8 bits, cbSize 0) and a
  // "fact" chunk before "data". An odd data size gets its pad byte at Close.
  // Close fails (FileError) when the frames put are not the frames given;
  // a named file then gets the header of what it holds, a file handed over
  // is never seeked (standard output may be a file appended to).
  // InvalidArgument for 0 or more than 2 channels or a rate of 0, FileError
  // when the file would pass 4 GiB; both before any file is created.
  [[nodiscard]] RiffStatus BeginWriteSized(const char* name, std::uint32_t samplesPerSec,
                                           WaveEncoding encoding, std::uint16_t channels,
                                           std::uint32_t frames);
  // The same into a file already open for writing (e.g. OpenStandardOutput()).
  [[nodiscard]] RiffStatus BeginWriteSized(std::unique_ptr<File> file, std::uint32_t samplesPerSec,
                                           WaveEncoding encoding, std::uint16_t channels,
                                           std::uint32_t frames);
  // The length of such a file in bytes, pad byte included.
  static std::uint64_t SizedFileBytes(WaveEncoding encoding, std::uint16_t channels,
                                      std::uint32_t frames);
  // One frame: nChannels values. At 8 bits the low byte of each value is stored.
  [[nodiscard]] RiffStatus PutSample(const std::int16_t* values);
  // frames frames of nChannels interleaved values: the same as that many
  // PutSample calls that stop at the first failure, with the same sizes
  // counted and the same bytes in the file, written in a few large blocks.
  // After a failed block the file layer's position tells how much of it
  // landed, and exactly the values that landed whole are counted.
  [[nodiscard]] RiffStatus PutSamples(const std::int16_t* values, std::uint32_t frames);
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

  // Reading. BeginRead opens an existing file laid out as above: it takes the
  // format chunk to follow "WAVE" directly and the data chunk header to
  // follow the format chunk, tests the format, and counts the frames from
  // the file's length (the data chunk's own size is not used). The reading
  // operations continue from the current position and return the stored
  // values in host order; 8-bit samples come back zero-extended (0..255).
  // After a failure the output is not to be used. A reading stream is
  // closed with RiffStream::Close or by destruction.
  [[nodiscard]] RiffStatus BeginRead(const char* name);
  // BeginReadChunks opens a file as other programs write it: it walks the
  // chunks behind "WAVE" (skipping LIST, fact, ... and their pad bytes),
  // takes the first "fmt " chunk (16 bytes or more) and the first "data"
  // chunk after it, and counts the frames from the data size, cut to what
  // the file holds, and to the frames that lie within the first 4 GiB (a
  // frame index is 32-bit). It reads forward only, but needs a file whose
  // length can be told: WaveReader reads pipes. It takes PCM of 8 or 16
  // bits in 1 or 2 channels only (WaveReader takes the other encodings);
  // anything else is FileError, with the reason in LastStatus() (and in
  // *why when why is not null: deprecated, kept for one release).
  // Afterwards the stream reads and seeks as after BeginRead: the position
  // is at the first frame, DataOffset() at the data chunk header.
  [[nodiscard]] RiffStatus BeginReadChunks(const char* name, WaveRefusal* why = nullptr);
  // One frame: nChannels values (1 or 2 channels, 8 or 16 bits).
  [[nodiscard]] RiffStatus GetSample(std::int16_t* values);
  // count frames into records (left only on a mono stream). A count of 0 or
  // less reads nothing; on a 16-bit stereo stream a count of 0 is FileError.
  // Stops at the first frame that cannot be read.
  [[nodiscard]] RiffStatus GetSamples(std::int32_t count, SampleFrame* frames);
  // The next one or two sample values, whatever the channel count.
  [[nodiscard]] RiffStatus GetMonoSample(std::int16_t& value);
  [[nodiscard]] RiffStatus GetStereoSample(std::int16_t& left, std::int16_t& right);
  // Values or bytes as stored, whatever the format; a count of 0 is FileError.
  [[nodiscard]] RiffStatus GetRaw16(std::int16_t* values, std::uint32_t count);
  [[nodiscard]] RiffStatus GetRaw8(std::uint8_t* bytes, std::uint32_t count);
  // Moves to a frame below SampleCount().
  [[nodiscard]] RiffStatus SeekSample(std::uint32_t index);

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
  // Reads count bytes in blocks of at most one Read each; a count of 0 fails.
  RiffStatus GetRawBytes(std::uint8_t* bytes, std::uint64_t count);
  // The next one or two samples of the stream's width, by the reading rules.
  RiffStatus GetValues(int count, std::int16_t* values);
  // Both BeginWriteSized: mayRewrite for a file the stream created itself.
  RiffStatus BeginSized(std::unique_ptr<File> file, std::uint32_t samplesPerSec,
                        WaveEncoding encoding, std::uint16_t channels, std::uint32_t frames,
                        bool mayRewrite);
  // After a sized write that did not go as announced: the data size (and
  // the "fact" count) of the samples the file holds, and the RIFF size of
  // its length, for RiffStream::Close to write.
  RiffStatus RewriteHeld();
  // The checks of BeginWriteSized before its file is opened.
  RiffStatus CheckSized(std::uint32_t samplesPerSec, WaveEncoding encoding, std::uint16_t channels,
                        std::uint32_t frames) const;
  // The same, with the reason in LastStatus().
  RiffStatus RefuseSized(std::uint32_t samplesPerSec, WaveEncoding encoding, std::uint16_t channels,
                         std::uint32_t frames);
  RiffStatus NoFormat();
  RiffStatus NegativeCount(std::int32_t count);

  WaveFormatChunk formatChunk;
  ChunkHeader dataHeader{MakeFourCC("data"), 0};
  std::int32_t dataOffset = 0;
  std::uint32_t sampleCount = 0;
  // Written by BeginWriteSized: the 8-bit byte of every 16-bit value (by
  // its bit pattern; null: the low byte, as BeginWrite stores it) and the
  // data size announced.
  const std::uint8_t* encode8 = nullptr;
  bool sized = false;
  std::uint32_t sizedDataBytes = 0;
};

}  // namespace dialwav
