// SPDX-License-Identifier: MIT
// Writing WAVE files in every encoding of wave_encoding.h, 1 to 8 channels:
// a plain format chunk for PCM of 8 or 16 bits and for float and G.711 in
// one or two channels (with a "fact" chunk for the latter two);
// WAVE_FORMAT_EXTENSIBLE, with a channel mask, for more channels or integer
// samples of more than 16 bits; RF64 (a "ds64" chunk) past 4 GiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dialwav/riff/file_io.h"
#include "dialwav/riff/riff_export.h"
#include "dialwav/riff/wave_encoding.h"
#include "dialwav/status.h"

namespace dialwav {

// When a written file is RF64 rather than RIFF.
enum class Rf64Mode : std::uint8_t {
  // With the frame count known: RF64 from the start when the file passes
  // 4 GiB, else RIFF. Without it: RIFF, and a write past 4 GiB fails.
  AsNeeded,
  // RF64 with a "ds64" chunk whatever the size.
  Always,
  // Without the frame count known: a "JUNK" chunk of the "ds64" chunk's
  // size is held behind "WAVE" and turned into "ds64" at Close when the file
  // passed 4 GiB (as EBU Tech 3306 describes); a smaller file stays RIFF,
  // with the JUNK chunk. With the count known, as AsNeeded.
  Reserve,
};

struct WaveWriterFormat {
  static constexpr std::uint64_t kUnknownFrames = UINT64_MAX;

  std::uint32_t sampleRate = 22050;  // frames per second, not 0
  WaveEncoding encoding = WaveEncoding::Pcm16;
  std::uint16_t channels = 1;  // 1 to 8
  // Which speaker each channel feeds (WAVE_FORMAT_EXTENSIBLE's
  // dwChannelMask). 0: the usual layout of the channel count (see
  // DefaultChannelMask). A mask other than that of one or two channels makes
  // the format extensible.
  std::uint32_t channelMask = 0;
  // The frames that will be written, when known before the first one: the
  // header is then final from the start and never rewritten, so the file may
  // be a pipe or standard output; Close fails when another number came.
  // kUnknownFrames: Close fills in the sizes, which needs a file that seeks.
  std::uint64_t frames = kUnknownFrames;
  Rf64Mode rf64 = Rf64Mode::AsNeeded;
};

class DIALWAV_RIFF_EXPORT WaveWriter {
 public:
  // The speakers of the usual layouts: 1 FC, 2 FL FR, 3 FL FR FC, 4 (quad)
  // FL FR BL BR, 5 (5.0) FL FR FC BL BR, 6 (5.1) FL FR FC LFE BL BR, 7 (6.1)
  // FL FR FC LFE BC SL SR, 8 (7.1) FL FR FC LFE BL BR SL SR; 0 otherwise.
  static std::uint32_t DefaultChannelMask(std::uint16_t channels);
  // The length in bytes of a file of this format with this many frames
  // (pad byte included); UINT64_MAX for an invalid format.
  static std::uint64_t FileBytes(const WaveWriterFormat& format, std::uint64_t frames);

  // A writer on the operating system's files, or on the given ones (which
  // must outlive it).
  WaveWriter();
  explicit WaveWriter(FileSystem& fileSystem);
  // Closes a writer that is still open, dropping its status.
  ~WaveWriter();
  WaveWriter(const WaveWriter&) = delete;
  WaveWriter& operator=(const WaveWriter&) = delete;

  // Checks the format, then creates the named file (cut to length 0 when it
  // exists) and writes the header. InvalidArgument for a format that cannot
  // be written (no file is created); FileError when the file cannot be
  // created or the header written (the file is then removed). A writer that
  // is open is closed first.
  [[nodiscard]] Status Open(const char* name, const WaveWriterFormat& format);
  // The same into a file already open for writing, which the writer owns
  // from then on. With the frame count known it is never seeked (standard
  // output may be a file appended to); without it, Close seeks to offset 0.
  [[nodiscard]] Status Open(std::unique_ptr<File> file, const WaveWriterFormat& format);

  // Appends frames of channels interleaved values each. Floating-point
  // values are full scale at 1.0: stored as they are in the float
  // encodings, rounded to the nearest integer step and held within range in
  // the others (NaN gives 0). After a failure the writer takes nothing more
  // and Close reports it.
  [[nodiscard]] Status Write(const double* values, std::uint64_t frames);
  [[nodiscard]] Status Write(const float* values, std::uint64_t frames);
  // 16-bit values as WaveStream stores them: as they are at 16 bits, shifted
  // up at 24 and 32 bits, divided by 32768 in float, (value + 128) >> 8 at
  // 8 bits, G.711 by its encoder.
  [[nodiscard]] Status Write(const std::int16_t* values, std::uint64_t frames);
  // Integer samples at the encoding's own depth (-128..127 at 8 bits,
  // -2^23..2^23-1 at 24, all of int32 at 32), held within it; integer PCM
  // encodings only (InvalidArgument for the others).
  [[nodiscard]] Status WriteInt(const std::int32_t* values, std::uint64_t frames);

  // Finishes the file: the pad byte after an odd data size, and for a file
  // whose sizes were left open (or that did not get the frames announced,
  // or where a write failed) a header rewritten with what the file holds:
  // data size, "fact" count, RIFF size, ds64. Returns the first failure of
  // the writer's life, or that the frames were not those announced. Always
  // leaves the writer closed.
  [[nodiscard]] Status Close();

  bool IsOpen() const { return file_ != nullptr; }
  const WaveWriterFormat& Format() const { return format_; }
  std::uint64_t FramesWritten() const { return framesWritten_; }
  // Whether the format chunk is WAVE_FORMAT_EXTENSIBLE.
  bool Extensible() const { return extensible_; }

 private:
  Status Begin(std::unique_ptr<File> file, const WaveWriterFormat& format, bool mayRewrite);
  // The whole header for a data chunk of dataBytes bytes in a RIFF chunk
  // of riffBytes, as RF64 or not.
  std::vector<unsigned char> Header(std::uint64_t dataBytes, std::uint64_t riffBytes,
                                    bool rf64) const;
  // Appends bytes of sample data; on failure records what landed.
  Status Append(const unsigned char* bytes, std::size_t count);
  // Whether count more data bytes still fit the container.
  Status Room(std::uint64_t count) const;
  Status Fail(Status status);
  // Converts frames' values block by block (convert(first value, count,
  // bytes)) and appends them.
  template <typename ConvertValues>
  Status Convert(std::uint64_t frames, ConvertValues&& convert);

  FileSystem* fileSystem_;
  std::unique_ptr<File> file_;
  WaveWriterFormat format_;
  bool extensible_ = false;
  bool fact_ = false;        // a "fact" chunk is written
  bool slot_ = false;        // a ds64 (or JUNK for it) chunk lies behind "WAVE"
  bool rf64_ = false;        // the header is RF64's
  bool mayRewrite_ = false;  // Close may seek to the header
  std::uint32_t mask_ = 0;
  std::uint16_t blockAlign_ = 0;
  std::size_t headerBytes_ = 0;
  std::uint64_t dataBytes_ = 0;  // sample bytes the file holds
  std::uint64_t framesWritten_ = 0;
  Status fault_;  // the first failure
};

}  // namespace dialwav
