// SPDX-License-Identifier: MIT
// Reading WAVE files in every common encoding, front to back: integer PCM of
// 8, 16, 24 and 32 bits, IEEE float of 32 and 64 bits, G.711 mu-law and
// A-law, WAVE_FORMAT_EXTENSIBLE with one of those as its subformat, 1 to 8
// channels, in a RIFF, RF64 or BW64 container. The chunks are walked
// forward only, so a pipe, a FIFO or standard input reads as well as a file.
// The frames come out as normalised values, 1.0 being full scale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dialwav/riff/file_io.h"
#include "dialwav/riff/riff_export.h"
#include "dialwav/riff/riff_stream.h"
#include "dialwav/status.h"

namespace dialwav {

// The family of a read file's samples. The G.711 ones are spelled as in
// WaveEncoding; MuLaw and ALaw are their earlier names.
enum class SampleEncoding : int {
  Pcm,   // signed integers (unsigned at 8 bits), little-endian
  Float,  // IEEE 754, little-endian
  Ulaw,  // G.711 mu-law, one byte a sample
  Alaw,  // G.711 A-law, one byte a sample
  MuLaw [[deprecated("use SampleEncoding::Ulaw")]] = Ulaw,
  ALaw [[deprecated("use SampleEncoding::Alaw")]] = Alaw,
};

// "PCM", "IEEE float", "mu-law", "A-law".
DIALWAV_RIFF_EXPORT const char* ToString(SampleEncoding encoding);

// What the format chunk says, as the reader takes it.
struct DIALWAV_RIFF_EXPORT WaveFormat {
  SampleEncoding encoding = SampleEncoding::Pcm;
  std::uint16_t formatTag = 0;   // wFormatTag as stored: 0xFFFE for an extensible one
  std::uint16_t channels = 0;    // 1 to 8
  std::uint32_t sampleRate = 0;  // frames per second, not 0
  std::uint16_t containerBits = 0;  // bits a sample takes in the file: 8, 16, 24, 32 or 64
  std::uint16_t validBits = 0;      // of which significant (the extensible wValidBitsPerSample)
  std::uint16_t blockAlign = 0;     // bytes a frame takes: channels * containerBits / 8
  std::uint32_t channelMask = 0;    // the extensible dwChannelMask; 0 otherwise
  FourCC container = 0;             // "RIFF", "RF64" or "BW64"
};

class DIALWAV_RIFF_EXPORT WaveReader {
 public:
  static constexpr std::uint16_t kMaxChannels = 8;

  // A reader on the operating system's files, or on the given ones (which
  // must outlive it).
  WaveReader();
  explicit WaveReader(FileSystem& fileSystem);
  ~WaveReader();
  WaveReader(const WaveReader&) = delete;
  WaveReader& operator=(const WaveReader&) = delete;

  // Opens the named file, or takes an open one (OpenStandardInput(), a
  // layer of one's own), and reads up to the first sample: the RIFF header,
  // every chunk before "data" (the first "fmt " counts, "ds64" gives an RF64
  // file's sizes, others are skipped with their pad bytes) and the data
  // chunk's header. A reader that is open is closed first.
  // InvalidArgument for a null name or file; FileError when the file cannot
  // be read or is refused, with the reason in Fault().
  [[nodiscard]] RiffStatus Open(const char* name);
  [[nodiscard]] RiffStatus Open(std::unique_ptr<File> file);

  // Reads up to maxFrames whole frames into out (maxFrames * channels
  // values, the channels of a frame side by side) and sets framesRead:
  // fewer than maxFrames only at the end of the data. The end of the data
  // is the end of the data chunk, or the end of the input when the chunk's
  // size is 0, 0xFFFFFFFF or reaches past the end (a stream, or a file
  // whose writer never came back to fill it in); a partial frame at the end
  // is dropped. Ok with framesRead 0: nothing is left. FileError when a
  // read fails (framesRead then counts the frames stored before), or when
  // the reader is not open. Integers are scaled by 2^-(bits-1) (8-bit ones
  // re-centred on 128 first), G.711 codes expanded to 16-bit values and
  // scaled alike, floats passed as stored. double is exact for every
  // encoding; float for every one but 32-bit integers and 64-bit floats.
  [[nodiscard]] RiffStatus Read(float* out, std::size_t maxFrames, std::size_t& framesRead);
  [[nodiscard]] RiffStatus Read(double* out, std::size_t maxFrames, std::size_t& framesRead);
  // The same as 16-bit integers, value * 32768 of the above (8-bit PCM
  // shifted up by 8 bits, G.711 expanded), for the encodings where that is
  // exact: those with FitsInt16(). InvalidArgument for the others.
  [[nodiscard]] RiffStatus Read(std::int16_t* out, std::size_t maxFrames,
                                std::size_t& framesRead);
  // Whether the samples are PCM of at most 16 bits, mu-law or A-law.
  bool FitsInt16() const {
    return format_.encoding != SampleEncoding::Float && format_.containerBits <= 16;
  }

  // Moves to frame `frame` (0 is the first; FrameCount() is the end) of an
  // input that can seek, so that the next Read starts there; FramesRead()
  // then counts from it. InvalidArgument on a stream (a pipe, standard
  // input), past the end, or before Open; FileError when the seek fails.
  [[nodiscard]] Status Seek(std::uint64_t frame);

  // Releases the file; the reader can open another.
  void Close();

  bool IsOpen() const { return file_ != nullptr; }
  const WaveFormat& Format() const { return format_; }
  // Whether the number of frames is known before reading them: from the
  // data chunk's size, or from the length of a regular file when the size
  // was left open. A stream with its size left open is known only at its end.
  bool FrameCountKnown() const { return frameCountKnown_; }
  // The frames the data holds, when FrameCountKnown(); else 0.
  std::uint64_t FrameCount() const { return frameCount_; }
  std::uint64_t FramesRead() const { return framesRead_; }
  // The offset of the first sample byte in the input, behind the data
  // chunk's header; 0 when not open.
  std::int64_t DataStart() const { return dataStart_; }
  // Why the last Open or Read failed, as a Status: the code it returned
  // (FileError, or InvalidArgument for a null name or file and for 16-bit
  // reads of wider samples) and a one-line reason; success after a success.
  Status LastStatus() const { return fault_.empty() ? Status() : Status(faultCode_, fault_); }
  // Deprecated, kept for one release: LastStatus().reason(), the reason alone.
  const std::string& Fault() const { return fault_; }

 private:
  RiffStatus Refuse(std::string why);
  RiffStatus ReadHeader();
  RiffStatus TakeFormat(const unsigned char* body, std::size_t size);
  RiffStatus TakeEncoding(const unsigned char* body, std::size_t size);
  RiffStatus TakeLayout(std::uint16_t bits);
  void MakeG711Tables();
  // Reads exactly count bytes of the header, naming what was being read
  // when the input ends or fails.
  RiffStatus HeaderBytes(void* out, std::size_t count, FourCC chunk);
  RiffStatus SkipBytes(std::uint64_t count, FourCC chunk);
  // The next frames as raw bytes, at most maxFrames of them, into `into`
  // (room for maxFrames frames; a partial frame at the end of the input may
  // land behind the whole ones); the number of whole frames in `frames`.
  RiffStatus Fill(unsigned char* into, std::size_t maxFrames, std::size_t& frames);
  template <typename T>
  RiffStatus ReadAs(T* out, std::size_t maxFrames, std::size_t& framesRead);

  FileSystem* fileSystem_;
  std::unique_ptr<File> file_;
  WaveFormat format_;
  std::uint64_t remaining_ = 0;  // data bytes left; UINT64_MAX: up to the end of the input
  bool frameCountKnown_ = false;
  std::uint64_t frameCount_ = 0;
  std::uint64_t framesRead_ = 0;
  std::int64_t dataStart_ = 0;   // the first sample byte's offset in the input
  std::uint64_t dataSize_ = 0;   // the data chunk's bytes; UINT64_MAX: up to the end
  std::uint64_t ds64Data_ = 0;   // an RF64 file's data size, from its ds64 chunk
  bool haveDs64_ = false;
  std::string fault_;
  StatusCode faultCode_ = StatusCode::FileError;
  std::vector<unsigned char> raw_;
  float table_[256] = {};  // G.711: code to value
  std::int16_t linear_[256] = {};  // G.711: code to 16-bit value
};

}  // namespace dialwav
