// SPDX-License-Identifier: MIT
// A touch-tone (DTMF) receiver that works on blocks of samples as they
// arrive, at any sample rate from 8000 to 768000 Hz. It reports each key
// once, when the key's tone has ended, with the times at which it began and
// ended. Every input is band-limited and brought to 8000 Hz (the front
// end), measured window by window (the tone analysis), and the windows
// become keys (the key decisions); doc/detector.md tells how and why. The
// limits a user may set are DtmfDetectorSettings. Every decision is on
// double-precision values computed in a fixed order, so the result does not
// depend on how the input is cut into calls, nor on the processor's vector
// instructions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "dialwav/detect/detect_export.h"
#include "dialwav/detect/dtmf_detector_settings.h"
#include "dialwav/detect/dtmf_tone.h"
#include "dialwav/status.h"

namespace dialwav {

class DIALWAV_DETECT_EXPORT DtmfDetector {
 public:
  static constexpr std::uint32_t kMinSampleRate = 8000;
  static constexpr std::uint32_t kMaxSampleRate = 768000;
  // The rate of the analysis, whatever the input's.
  static constexpr std::uint32_t kInternalRate = 8000;
  static constexpr int kGroupSize = 4;

  // The keypad: rows by low-group frequency, columns by high-group frequency.
  static constexpr double kLowHz[kGroupSize] = {697, 770, 852, 941};
  static constexpr double kHighHz[kGroupSize] = {1209, 1336, 1477, 1633};
  static constexpr char kKeys[kGroupSize][kGroupSize + 1] = {"123A", "456B", "789C", "*0#D"};

  // The front end (see doc/detector.md).
  static constexpr double kPassHz = 3400.0;
  static constexpr double kStopHz = 4600.0;
  static constexpr double kStopbandDb = 60.0;
  static constexpr double kHighPassHz = 300.0;
  // What a half-band stage passes, and keeps from folding into its output.
  static constexpr double kHalfBandEdge = kStopHz;

  // Thresholds (see doc/detector.md); the settings' defaults are those of
  // kMinToneDbfs, kToneDeviation, kMinTwistDb and kMaxTwistDb. Powers are mean squares in 16-bit
  // units (full scale 32768); ratios are of powers.
  static constexpr double kMinToneDbfs = -70.0;
  static constexpr double kMinTonePower = 32768.0 * 32768.0 / 2.0 * 1e-7;  // -70 dB
  static constexpr double kRelativePeak = 4.0;        // 6 dB
  static constexpr double kWindowDeviation = 0.05;    // 5 % in one window
  static constexpr double kEnergyShare = 0.85;        // 85 % of the window's in-band power
  // A key under speech: windows where the tones hold at least kWeakShare
  // of the power carry a run, which, when its full-share windows do not
  // make a key on their own, must be steady (see doc/detector.md).
  static constexpr double kWeakShare = 0.65;        // 65 %
  static constexpr double kSteadyLevelDb = 1.5;     // standard deviation of each tone's level
  static constexpr double kSteadyDrift = 0.0075;    // 0.75 %
  static constexpr double kSteadyDeviation = 0.01;  // 1 % from nominal
  static constexpr int kMinSteadyWindows = 5;       // flat windows
  // With this many flat windows, a steady run's high tone alone must pass
  // the level and drift tests (see doc/detector.md).
  static constexpr int kMinHighSteadyWindows = 7;
  // A steady run with fewer flat windows must begin or end as a key does:
  // both tones from within kFlatRatio (2 dB) of the run's level to beyond
  // kHoldRatio (12 dB) below it in at most kEdgeWindows windows.
  static constexpr int kMinEdgelessWindows = 10;
  static constexpr int kEdgeWindows = 3;
  // Full-share windows amid this many weak ones, with a tone more than
  // kSteadyDeviation off nominal, must not move as a voice does.
  static constexpr int kMinWeakAround = 4;
  static constexpr double kSteadyShare = 0.9;  // 90 % of the band, on average
  static constexpr double kMaxWander = 0.005;   // 0.5 %, standard deviation
  static constexpr double kHarmonicRejection = 10.0;  // 10 dB
  static constexpr double kToneDeviation = 0.02;      // 2 % over the run
  static constexpr double kMinTwistDb = -10.0;
  static constexpr double kMaxTwistDb = 6.0;
  static constexpr int kMinHits = 4;
  static constexpr int kMinFlatWindows = 4;
  static constexpr double kMaxDrift = 0.01;  // 1 %
  static constexpr int kEndMisses = 4;
  // A fall of both tones to kSagRatio (6 dB) below the run's level that
  // lasts kSagWindows windows (16 ms) and then rises again is a key pressed
  // anew: an echo or a tail of the tone can fill the gap between two presses
  // but does not join them. A dropout of 10 ms sags for at most 3 windows.
  static constexpr double kSagRatio = 4.0;
  static constexpr int kSagWindows = 4;

  // A detector for the rate with the settings. When status() is not ok (a
  // rate that SupportsRate refuses, or settings that Validate refuses), it
  // takes no input and hears nothing.
  explicit DtmfDetector(std::uint32_t sampleRate, const DtmfDetectorSettings& settings = {});
  ~DtmfDetector();
  // A copy goes on from the same state; a detector moved from may only be
  // assigned to or destroyed.
  DtmfDetector(const DtmfDetector& other);
  DtmfDetector& operator=(const DtmfDetector& other);
  DtmfDetector(DtmfDetector&& other) noexcept;
  DtmfDetector& operator=(DtmfDetector&& other) noexcept;

  static bool SupportsRate(std::uint32_t sampleRate) {
    return sampleRate >= kMinSampleRate && sampleRate <= kMaxSampleRate;
  }
  // Success when a detector for the rate with the settings hears; otherwise
  // Unsupported for the rate ("sample rate of 4000 Hz; 8000 to 768000 Hz
  // are decoded") or the settings' InvalidArgument.
  [[nodiscard]] static Status Check(std::uint32_t sampleRate,
                                    const DtmfDetectorSettings& settings = {});
  // What Check said when the detector was made.
  const Status& status() const;

  // Takes the next count samples of 16 bits (value / 32768 of full scale).
  void Process(const std::int16_t* samples, std::size_t count);
  // Takes the next count samples, 1.0 being full scale (24-bit, 32-bit and
  // float input keep their resolution). Values that are not finite count as
  // 0, values beyond +-1000 (60 dB over full scale) as +-1000.
  void Process(const float* samples, std::size_t count);
  // Ends the input: a tone still sounding ends at the last sample. Further
  // input after Finish is not taken.
  void Finish();
  // The keys whose tones have ended since the last call, in time order.
  std::vector<DtmfTone> TakeTones();

  // The rate given (kMinSampleRate when it was refused).
  std::uint32_t SampleRate() const;
  const DtmfDetectorSettings& Settings() const;
  // Samples per block at the internal rate.
  std::uint32_t BlockLength() const { return kInternalRate / 250; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace dialwav
