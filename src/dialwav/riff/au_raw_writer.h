// SPDX-License-Identifier: MIT
// Headerless sample files and Sun/NeXT .au files, written front to back with
// the number of frames known before the first one, so that the file may be
// a pipe or standard output. Raw samples keep the form they have in a WAVE
// file (little-endian, 8-bit unsigned, G.711 bytes); .au files have the
// 24-byte big-endian header (".snd", data offset 24, data size, encoding,
// rate, channels) and big-endian samples, 8-bit ones signed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "dialwav/riff/file_io.h"
#include "dialwav/riff/riff_export.h"
#include "dialwav/riff/wave_stream.h"
#include "dialwav/status.h"

namespace dialwav {

// The containers a sound can be written in.
enum class AudioContainer : std::uint8_t {
  Wave,  // RIFF/WAVE (WaveStream)
  Raw,   // the samples alone
  Au,    // Sun/NeXT .au
};

// How an encoding is stored outside WAVE: the bytes of one value and the
// .au header's encoding field.
struct SampleLayout {
  WaveEncoding encoding;
  std::uint8_t bytes;
  std::uint32_t auEncoding;
};

// The layout of an encoding; null for one that has none here.
DIALWAV_RIFF_EXPORT const SampleLayout* LayoutOf(WaveEncoding encoding);

class DIALWAV_RIFF_EXPORT AuRawWriter {
 public:
  static constexpr std::uint32_t kAuHeaderBytes = 24;
  static constexpr std::uint32_t kAuMagic = 0x2E736E64;  // ".snd"

  // The length of such a file in bytes; for Au, more than 0xFFFFFFFE bytes
  // of samples do not fit its data size field.
  static std::uint64_t FileBytes(AudioContainer container, WaveEncoding encoding,
                                 std::uint16_t channels, std::uint64_t frames);
  static bool Fits(AudioContainer container, WaveEncoding encoding, std::uint16_t channels,
                   std::uint64_t frames);

  // Takes the file (open for writing) and writes the header, if any.
  // InvalidArgument for the Wave container, 0 or more than 8 channels, a
  // rate of 0 or an encoding without a layout; FileError when the frames do
  // not fit the container or the header cannot be written.
  [[nodiscard]] Status Begin(std::unique_ptr<File> file, AudioContainer container,
                             WaveEncoding encoding, std::uint32_t sampleRate,
                             std::uint16_t channels, std::uint64_t frames);
  // frames frames of 16-bit linear values, channels side by side, stored as
  // the encoding says. FileError when more frames come than were announced
  // or the file fails.
  [[nodiscard]] Status Put(const std::int16_t* values, std::size_t frames);
  // Releases the file; FileError when it fails or the frames put are not the
  // frames announced.
  [[nodiscard]] Status Close();

  std::size_t HeaderBytes() const { return container_ == AudioContainer::Au ? kAuHeaderBytes : 0; }
  std::size_t ValueBytes() const { return layout_ != nullptr ? layout_->bytes : 0; }

 private:
  Status Failed(const char* what);

  std::unique_ptr<File> file_;
  AudioContainer container_ = AudioContainer::Raw;
  const SampleLayout* layout_ = nullptr;
  std::uint16_t channels_ = 0;
  std::uint64_t announced_ = 0, written_ = 0;
  std::vector<unsigned char> block_;
};

}  // namespace dialwav
