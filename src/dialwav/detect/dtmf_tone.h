// SPDX-License-Identifier: MIT
// One key that the touch-tone detector heard.
#pragma once

#include <cstdint>

namespace dialwav {

struct DtmfTone {
  char key;      // '0'-'9', '*', '#' or 'A'-'D'
  double start;  // seconds from the first sample
  double end;    // seconds from the first sample
  double level;  // power of the two tones together, in dB relative to a full-scale sine
  // The lowest channel in which the key was heard, counted from 0 (set by
  // DecodeWave; a detector hears one channel, 0).
  std::uint16_t channel = 0;
};

}  // namespace dialwav
