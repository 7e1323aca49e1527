// SPDX-License-Identifier: MIT
// The touch-tone (DTMF) synthesizer: a dial string translated once into a
// schedule of tone and silence segments, sampled at any time afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "dialwav/synth/step_tables.h"
#include "dialwav/synth/synth_export.h"
#include "dialwav/synth/synthesizer.h"

namespace dialwav {

// One entry of the schedule. A segment is a tone when omegaHigh > 0.1.
struct ToneSegment {
  double omegaHigh;  // rad/s of the high-group tone; 0 when silent
  double omegaLow;   // rad/s of the low-group tone; 0 when silent
  double endTime;    // absolute end time in s (the duration, fresh from DecodeKey)
};

class DIALWAV_SYNTH_EXPORT KWM_TouchToneSynth : public Synthesizer {
 public:
  // The most segments one schedule holds: the most three-double records that
  // stay within 65535 bytes. Each key takes two segments, each comma one.
  static constexpr int kMaxSegments = 65535 / static_cast<int>(sizeof(ToneSegment));

  // How many segments the schedule of a dial string takes (two for each key,
  // one for each comma), and whether that fits within kMaxSegments. A library
  // user checks this before constructing: the constructor ends the process
  // for a dial string that does not fit.
  static std::size_t SegmentsNeeded(const char* dialString);
  static bool Fits(const char* dialString) {
    return SegmentsNeeded(dialString) <= static_cast<std::size_t>(kMaxSegments);
  }

  // Digits, '*' and '#' sound as keys, letters on the key that carries them
  // (Q and Z on none), ',' is a pause; everything else is skipped. Every
  // tone is followed by a gap of silence. amplitude is the peak of the two-tone
  // sum; offset is added to every value inside the schedule. When the
  // schedule cannot be built the process ends with status 1 and a message.
  KWM_TouchToneSynth(const char* dialString, double toneDuration, double gapDuration,
                     double pauseDuration, double amplitude, double offset);
  ~KWM_TouchToneSynth() override;
  KWM_TouchToneSynth(const KWM_TouchToneSynth&) = delete;
  KWM_TouchToneSynth& operator=(const KWM_TouchToneSynth&) = delete;

  // out[0] is the signal, out[1] is 0.0. Times outside the schedule give 0.0.
  void Sample(double t, double* out) override;
  int NumChannels() override { return 1; }
  // Whole segments at a time: silence as one value, tones in tight loops.
  bool SampleBlock(FrameClock& clock, std::size_t frames, double* out) override;
  // The same, as 16-bit samples straight from the tone loops (channel 1 is 0).
  PcmBlock SampleBlockPcm16(FrameClock& clock, std::size_t frames, int channels,
                            std::int16_t* out) override;

  // The end time of the last segment (gap after the last key included);
  // 0 for an empty schedule.
  double TotalDuration() const { return totalTime; }

  // Decodes one character of a dial string: 1 with out filled (endTime holds
  // the duration) when it is dialable, 0 with out untouched otherwise.
  int DecodeKey(int ch, ToneSegment* out) const;

  // The schedule, in time order.
  int SegmentCount() const { return segmentCount; }
  const ToneSegment* Segments() const { return segments.get(); }

 private:
  double totalTime = 0.0;
  double toneDuration;
  double gapDuration;
  double pauseDuration;
  double amplitude;  // peak of each of the two sine components
  double dcOffset;
  // The values of a tone segment at the next n frames, into out[i * MaxChannels].
  void ToneValues(const ToneSegment& s, FrameClock& clock, std::size_t n, double* out) const;
  // Their samples, into out[i * channels].
  void ToneSamples(const ToneSegment& s, FrameClock& clock, std::size_t n, int channels,
                   std::int16_t* out);
  // The runs of a block in time order: sink.Constant(value, n) for frames of
  // one value, sink.Tone(segment, n) for frames of a tone segment.
  template <typename Sink>
  void Walk(FrameClock& clock, std::size_t frames, Sink& sink);

  std::int16_t segmentCount = 0;
  std::unique_ptr<ToneSegment[]> segments;
  double lastTime = 1e10;  // after any time that is sampled
  std::int16_t cursor = 0;
  detail::StepTables tables;
};

}  // namespace dialwav
