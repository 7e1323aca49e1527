// SPDX-License-Identifier: MIT
// The limits of the touch-tone detector that a user may set. The defaults
// are the detector's own; each setting moves only its own limit.
#pragma once

#include "dialwav/detect/detect_export.h"
#include "dialwav/status.h"

namespace dialwav {

struct DtmfDetectorSettings {
  // The shortest tone taken, in ms (10 to 1000): a key needs
  // (minToneMs - 14) / 4 analysis windows of 4 ms steps inside its tone,
  // rounded down, at least one. Tones of minToneMs + 2 ms and longer are
  // taken, tones 8 ms shorter are not.
  double minToneMs = 30.0;
  // The shortest pause between two presses of one key, in ms (5 to 1000):
  // a fall of both tones that lasts minPauseMs / 4 windows (rounded), or as
  // many windows without the key, ends the press. Pauses 4 ms longer always
  // part two presses.
  double minPauseMs = 16.0;
  // How far each tone of a key may lie off its frequency over the key, in
  // percent (0.5 to 5). With the default, 2 %, tones 1.5 % off are taken and
  // 3.5 % off refused; one window may lie 2.5 times as far off, and a key
  // amid sounds that move as a voice does must lie within half of it.
  double tolerancePercent = 2.0;
  // How far the high group's tone may be louder than the low group's
  // (forward twist), and the low group's than the high group's (reverse
  // twist), in dB (0 to 20 each).
  double forwardTwistDb = 6.0;
  double reverseTwistDb = 10.0;
  // The least level of each tone, in dB relative to a full-scale sine (-90
  // to 0).
  double minLevelDbfs = -70.0;

  // Success when every setting is within its range; otherwise
  // InvalidArgument with the first one that is not, as in "minimum tone of
  // 5 ms; 10 to 1000 ms are taken".
  [[nodiscard]] DIALWAV_DETECT_EXPORT Status Validate() const;
};

}  // namespace dialwav
