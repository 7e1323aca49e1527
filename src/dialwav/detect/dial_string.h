// SPDX-License-Identifier: MIT
// The dial string that heard keys spell: the keys, and a comma for every
// second of silence before, between and after them.
#pragma once

#include <string>
#include <vector>

#include "dialwav/detect/detect_export.h"
#include "dialwav/detect/dtmf_tone.h"

namespace dialwav {

// Spells the dial string key by key, as the keys arrive in time order:
// before the first key, between two keys and after the last, the silence
// gives one comma per second that it lasts, rounded to nearest.
class DIALWAV_DETECT_EXPORT DialStringWriter {
 public:
  // The commas of the silence before the key, then the key.
  std::string Key(const DtmfTone& tone);
  // The commas of the silence behind the last key up to the end of the
  // input, duration seconds from its start.
  std::string End(double duration);

 private:
  double silentFrom_ = 0.0;
};

// The whole dial string of the keys; a file without keys gives its whole
// length in commas.
DIALWAV_DETECT_EXPORT std::string DialString(const std::vector<DtmfTone>& tones, double duration);

}  // namespace dialwav
