// SPDX-License-Identifier: MIT
// The synthesizer interface: an object that yields the value of each of its
// output channels as a function of time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dialwav/synth/frame_clock.h"
#include "dialwav/synth/synth_export.h"

namespace dialwav {

// The largest number of channels any synthesizer produces, and the size of
// every Sample output array.
inline constexpr int MaxChannels = 2;

// What Synthesizer::SampleBlockPcm16 did.
enum class PcmBlock {
  NotOffered,  // nothing: the synthesizer has no such path (use SampleBlock)
  Frames,      // every frame's samples were written
  OneFrame,    // every frame has the samples of the first; only those were written
};

// The polymorphic root of the synthesizers; it holds no data.
class DIALWAV_SYNTH_EXPORT SoundObject {
 public:
  SoundObject() = default;
  virtual ~SoundObject() = default;
  SoundObject(const SoundObject&) = default;
  SoundObject& operator=(const SoundObject&) = default;
};

class DIALWAV_SYNTH_EXPORT Synthesizer : public SoundObject {
 public:
  ~Synthesizer() override = default;

  // Writes every entry of out (MaxChannels doubles, owned by the caller):
  // entry c below NumChannels() receives channel c's value at time t (in
  // seconds) in PCM units, unclipped (16-bit full scale is -32768..32767);
  // the entries after them a filler that the synthesizer defines. Times may
  // come in any order; Sample may update search state inside the object.
  virtual void Sample(double t, double* out) = 0;
  // How many leading entries of out carry channels: 1 or 2.
  virtual int NumChannels() = 0;

  // Samples `frames` frames at the clock's times, its current frame first,
  // and moves the clock past them: frame i's MaxChannels entries go to
  // out[i * MaxChannels] on, with the values that Sample gives at those times
  // in that order, and the search state ends as those Sample calls leave it.
  // Returns true when every frame has the values of the first; then only the
  // first frame's entries need be written. This default calls Sample once
  // per frame, in time order, and returns false; synthesizers override it
  // with faster loops that give the same values. Entries that a Sample
  // leaves unwritten (against its contract) hold 0.0, never earlier memory.
  virtual bool SampleBlock(FrameClock& clock, std::size_t frames, double* out) {
    for (std::size_t i = 0; i < frames; ++i) {
      double* frame = out + i * MaxChannels;
      for (int c = 0; c < MaxChannels; ++c) frame[c] = 0.0;
      Sample(clock.Time(), frame);
      clock.Advance();
    }
    return false;
  }

  // The 16-bit samples of what SampleBlock gives, without the doubles: for
  // each of `frames` frames the samples of its first `channels` (1 or 2)
  // entries, each as ToPcm16 (render.h) converts it or, with clip, held
  // within -32768..32767 first and then truncated toward zero, into
  // out[i * channels + c]; the clock and the search state move as
  // SampleBlock moves them. The default offers nothing (NotOffered, nothing
  // sampled, the clock unmoved), so that the rendering loop calls
  // SampleBlock; the library's synthesizers offer it for their own classes
  // (not for classes derived from them, which may sample otherwise).
  virtual PcmBlock SampleBlockPcm16(FrameClock& clock, std::size_t frames, int channels,
                                    bool clip, std::int16_t* out) {
    (void)clock;
    (void)frames;
    (void)channels;
    (void)clip;
    (void)out;
    return PcmBlock::NotOffered;
  }
};

}  // namespace dialwav
