// SPDX-License-Identifier: MIT
// One key that the touch-tone detector heard.
#pragma once

namespace dialwav {

struct DtmfTone {
  char key;      // '0'-'9', '*', '#' or 'A'-'D'
  double start;  // seconds from the first sample
  double end;    // seconds from the first sample
  double level;  // power of the two tones together, in dB relative to a full-scale sine
};

}  // namespace dialwav
