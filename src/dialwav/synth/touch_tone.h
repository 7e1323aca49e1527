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
#include "dialwav/status.h"

namespace dialwav {

// One entry of the schedule. A segment is a tone when omegaHigh > 0.1.
struct ToneSegment {
  double omegaHigh;  // rad/s of the high-group tone; 0 when silent
  double omegaLow;   // rad/s of the low-group tone; 0 when silent
  double endTime;    // absolute end time in s (the duration, fresh from DecodeKey)
};

// Everything that shapes a touch-tone signal besides the dial string, with
// the values of the command's fixed output: 120 ms tones, 70 ms gaps, 1 s
// pauses, each tone of the pair at a peak of 15000, no offset, and A to D
// dialled on the keys that carry those letters.
struct TouchToneSettings {
  double toneDuration = 0.12;   // s of each key's tone
  double gapDuration = 0.07;    // s of silence after each tone
  double pauseDuration = 1.0;   // s of silence for each comma
  double lowLevel = 15000.0;    // peak of the low-group (row) tone
  double highLevel = 15000.0;   // peak of the high-group (column) tone
  double offset = 0.0;          // added to every value inside the schedule
  bool fourthColumn = false;    // upper-case A, B, C, D sound the 1633 Hz column
};

class DIALWAV_SYNTH_EXPORT KWM_TouchToneSynth : public Synthesizer {
 public:
  // The most segments one schedule holds: the most three-double records that
  // stay within 65535 bytes. Each key takes two segments, each comma one.
  static constexpr int kMaxSegments = 65535 / static_cast<int>(sizeof(ToneSegment));

  // How many segments the schedule of a dial string takes (two for each key,
  // one for each comma), and whether that fits within kMaxSegments. Here
  // and in the constructors a null dial string is taken as an empty one.
  // A dial string that does not fit gives a synthesizer with an empty
  // schedule (silent, TotalDuration 0) whose BuildStatus says why; Create
  // reports it instead of making one.
  static std::size_t SegmentsNeeded(const char* dialString);
  static bool Fits(const char* dialString) {
    return SegmentsNeeded(dialString) <= static_cast<std::size_t>(kMaxSegments);
  }

  // Digits, '*' and '#' sound as keys, letters on the key that carries them
  // (Q and Z on none), ',' is a pause; everything else is skipped. Every
  // tone is followed by a gap of silence. amplitude is the peak of the two-tone
  // sum; offset is added to every value inside the schedule.
  KWM_TouchToneSynth(const char* dialString, double toneDuration, double gapDuration,
                     double pauseDuration, double amplitude, double offset);
  // The same from one settings value. With equal levels the values are those
  // of the constructor above with amplitude = 2 * level; with unequal ones
  // each value is sin(high) * highLevel + sin(low) * lowLevel + offset. With
  // fourthColumn, upper-case A to D are the keys of the fourth column (rows
  // 697 to 941 Hz, column 1633 Hz); lower-case a to d stay letters.
  KWM_TouchToneSynth(const char* dialString, const TouchToneSettings& settings);
  // A synthesizer for the dial string, or InvalidArgument with the reason
  // ("dial string too long: 2732 segments, at most 2730") and out null.
  [[nodiscard]] static Status Create(const char* dialString, const TouchToneSettings& settings,
                                     std::unique_ptr<KWM_TouchToneSynth>& out);
  ~KWM_TouchToneSynth() override;
  // Success, or why the schedule could not be built (it is then empty).
  const Status& BuildStatus() const { return built; }
  KWM_TouchToneSynth(const KWM_TouchToneSynth&) = delete;
  KWM_TouchToneSynth& operator=(const KWM_TouchToneSynth&) = delete;

  // out[0] is the signal, out[1] is 0.0. Times outside the schedule give 0.0.
  void Sample(double t, double* out) override;
  int NumChannels() override { return 1; }
  // Whole segments at a time: silence as one value, tones in tight loops.
  bool SampleBlock(FrameClock& clock, std::size_t frames, double* out) override;
  // The same, as 16-bit samples straight from the tone loops (channel 1 is 0).
  PcmBlock SampleBlockPcm16(FrameClock& clock, std::size_t frames, int channels, bool clip,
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
  // Unequal levels: the peaks of the high and the low component.
  bool twisted = false;
  bool fourthColumn = false;
  double highAmplitude = 0.0;
  double lowAmplitude = 0.0;
  // Builds the schedule (both constructors).
  void Build(const char* dialString);
  double ToneValue(const ToneSegment& s, double t) const;
  // The values of a tone segment at the next n frames, into out[i * MaxChannels].
  void ToneValues(const ToneSegment& s, FrameClock& clock, std::size_t n, double* out) const;
  // Their samples, into out[i * channels].
  void ToneSamples(const ToneSegment& s, FrameClock& clock, std::size_t n, int channels,
                   bool clip, std::int16_t* out);
  // The runs of a block in time order: sink.Constant(value, n) for frames of
  // one value, sink.Tone(segment, n) for frames of a tone segment.
  template <typename Sink>
  void Walk(FrameClock& clock, std::size_t frames, Sink& sink);

  std::int16_t segmentCount = 0;
  std::unique_ptr<ToneSegment[]> segments;
  double lastTime = 1e10;  // after any time that is sampled
  std::int16_t cursor = 0;
  Status built;
  SineStepTables tables;
};

}  // namespace dialwav
