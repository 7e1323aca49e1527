// SPDX-License-Identifier: MIT
// Sun/NeXT .au files and headerless samples read through WaveReader: the
// input is seen as the WAVE stream it amounts to (a WAVE header made from
// the .au header or from the form given, then the samples in WAVE's byte
// order), so that one reader normalises every container. Front to back, so
// pipes and standard input read as well as files.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "dialwav/riff/file_io.h"
#include "dialwav/riff/riff_export.h"
#include "dialwav/riff/wave_reader.h"
#include "dialwav/status.h"

namespace dialwav {

// The form of headerless samples, as in WAVE: little-endian, 8-bit PCM
// unsigned, the channels of a frame side by side.
struct RawFormat {
  SampleEncoding encoding = SampleEncoding::Pcm;
  std::uint16_t bits = 16;  // 8, 16, 24, 32 (PCM), 32, 64 (float), 8 (G.711)
  std::uint32_t sampleRate = 8000;
  std::uint16_t channels = 1;
};

// ENCODING:RATE[:CHANNELS], ENCODING one of pcm8, pcm16, pcm24, pcm32,
// float32, float64, ulaw, alaw; RATE 8000 to 768000; CHANNELS 1 to 8 (1
// when left out). InvalidArgument naming what is wrong otherwise.
[[nodiscard]] DIALWAV_RIFF_EXPORT Status ParseRawFormat(std::string_view text, RawFormat& out);

// The input as a WAVE stream for WaveReader::Open. With raw, the input is
// headerless samples of that form. Without, an input that begins with
// ".snd" is read as an .au file (encodings 1 mu-law, 2, 3, 4, 5 8- to
// 32-bit linear, 6 and 7 float, 27 A-law; 1 to 8 channels; a data size of
// all ones runs to the end); any other input passes unchanged, for
// WaveReader to read or refuse. FileError or Unsupported with the reason
// for an .au header that cannot be read or taken.
[[nodiscard]] DIALWAV_RIFF_EXPORT Status OpenAsWave(std::unique_ptr<File> input,
                                                    const RawFormat* raw,
                                                    std::unique_ptr<File>& wave);

}  // namespace dialwav
