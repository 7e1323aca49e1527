// SPDX-License-Identifier: MIT
// The keys of a whole WAVE file or stream (and, through dial_string.h, the
// dial string they spell).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dialwav/detect/detect_export.h"
#include "dialwav/detect/dial_string.h"
#include "dialwav/detect/dtmf_detector.h"
#include "dialwav/riff/file_io.h"
#include "dialwav/riff/wave_reader.h"
#include "dialwav/status.h"

namespace dialwav {

struct DecodedWave {
  // Success, or what went wrong in one line: FileError when the reader did
  // not take the file or its samples could not be read to their end,
  // Unsupported for a sample rate the detector does not take,
  // InvalidArgument for settings out of range.
  Status status;
  // Deprecated: the same as status, in the shape of earlier versions.
  enum class Fault {
    None,
    Refused,          // the reader did not take the file; see reason
    RateUnsupported,  // the sample rate is outside what DtmfDetector::SupportsRate takes
    ReadError,        // the samples could not be read to their end; see reason
    InvalidSettings,  // the settings are out of range; see status
  };
  Fault fault = Fault::None;
  std::string reason;  // deprecated: the reader's words for a refusal or a failed read
  WaveFormat format;
  std::uint64_t frames = 0;  // frames decoded
  // Keys heard in any channel, in time order; a key heard in several
  // channels at once counts once. Left empty by DecodeWave, which hands the
  // keys over as they end.
  std::vector<DtmfTone> tones;

  double Duration() const {
    return format.sampleRate ? static_cast<double>(frames) / format.sampleRate : 0.0;
  }
};

// Called with each key once it is final.
using ToneSink = std::function<void(const DtmfTone&)>;

// Decodes the frames left in an open reader, each channel with its own
// detector (channels alike since the first frame share one until they
// first differ, which gives the same keys), and hands every key to sink as
// soon as it is final: at once for one channel; with several, once every
// channel has gone 1 s past its end, so that the same key in several
// channels is merged and the keys leave in time order. Memory stays the
// same for any length of input. After a ReadError the keys before the
// failure have been handed over.
DIALWAV_DETECT_EXPORT DecodedWave DecodeWave(WaveReader& reader, const ToneSink& sink);

// How DecodeWave listens.
struct DecodeSettings {
  // The one channel listened to, counted from 0; -1: every channel. A
  // channel the input lacks hears nothing.
  int channel = -1;
  // With a value above 0, as for a live stream: the frames are read and
  // analysed in pieces of an eighth of it, and a key of several channels
  // waits 0.4 of it for the same key in the others, so that each key is
  // handed over within this much input after its end (for 0.1 s or more);
  // a copy that ends later in another channel is then not handed over
  // again (the key keeps the times of the channels that had ended).
  // 0: large reads, and a key waits 1 s for the other channels.
  double promptSeconds = 0.0;
  // The detectors' limits (see DtmfDetectorSettings); out of range, nothing
  // is decoded and the status says which.
  DtmfDetectorSettings detector;
};
DIALWAV_DETECT_EXPORT DecodedWave DecodeWave(WaveReader& reader, const ToneSink& sink,
                                             const DecodeSettings& settings);

// Opens the file with a WaveReader and decodes it, keeping the keys in tones.
DIALWAV_DETECT_EXPORT DecodedWave DecodeWaveFile(const char* name,
                                                 FileSystem& fileSystem = NativeFileSystem());

}  // namespace dialwav
