// SPDX-License-Identifier: MIT
// The synthesizer interface: an object that yields the value of each of its
// output channels as a function of time.
#pragma once

#include "dialwav/synth/synth_export.h"

namespace dialwav {

// The largest number of channels any synthesizer produces, and the size of
// every Sample output array.
inline constexpr int MaxChannels = 2;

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
};

}  // namespace dialwav
