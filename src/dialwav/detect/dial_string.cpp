// SPDX-License-Identifier: MIT
#include "dialwav/detect/dial_string.h"

#include <algorithm>
#include <cmath>

namespace dialwav {

std::string DialStringWriter::Key(const DtmfTone& tone) {
  std::string text = End(tone.start);
  text += tone.key;
  // A key that ends inside an earlier, longer one must not move this back, or sounding time would
  // give commas.
  silentFrom_ = std::max(silentFrom_, tone.end);
  return text;
}

std::string DialStringWriter::End(double duration) {
  std::string text;
  // A gap of 1.6 s gives floor(2.1) = 2 commas; a negative one, from overlapping keys, gives none.
  const double commas = std::floor(duration - silentFrom_ + 0.5);
  for (double i = 0; i < commas; ++i) text += ',';
  return text;
}

std::string DialString(const std::vector<DtmfTone>& tones, double duration) {
  DialStringWriter writer;
  std::string text;
  for (const DtmfTone& t : tones) text += writer.Key(t);
  return text + writer.End(duration);
}

}  // namespace dialwav
