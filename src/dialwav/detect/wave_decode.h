// SPDX-License-Identifier: MIT
// The keys of a whole WAVE file, and the dial string they spell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dialwav/detect/detect_export.h"
#include "dialwav/detect/dtmf_detector.h"
#include "dialwav/riff/file_io.h"
#include "dialwav/riff/wave_stream.h"

namespace dialwav {

struct DecodedWave {
  enum class Fault {
    None,
    Refused,          // BeginReadChunks did not take the file; see refusal
    RateUnsupported,  // the sample rate is outside what DtmfDetector::SupportsRate takes
    ReadError,        // the samples could not be read
  };
  Fault fault = Fault::None;
  WaveRefusal refusal;
  std::uint32_t sampleRate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bitsPerSample = 0;
  std::uint32_t frames = 0;
  // Keys heard in either channel, in time order; a key heard in both
  // channels at once counts once.
  std::vector<DtmfTone> tones;

  double Duration() const { return sampleRate ? static_cast<double>(frames) / sampleRate : 0.0; }
};

// Opens the file with WaveStream::BeginReadChunks and runs a detector over
// each channel.
DIALWAV_DETECT_EXPORT DecodedWave DecodeWaveFile(const char* name, FileSystem& fileSystem = NativeFileSystem());

// The keys in the dial-string alphabet. Before the first key, between two
// keys and after the last, the silence gives one comma per second that it
// lasts, rounded to nearest; a file without keys gives its whole length so.
DIALWAV_DETECT_EXPORT std::string DialString(const std::vector<DtmfTone>& tones, double duration);

}  // namespace dialwav
