// SPDX-License-Identifier: MIT
// The detector once more, built without its shortcuts for digital silence
// and in a namespace of its own, so that a test can hold the two side by
// side: whatever the shortcuts skip, the keys must come out the same, to
// the last bit.
#include "dialwav/detect/detect_export.h"
// These definitions belong to the test program, not to the library.
#undef DIALWAV_DETECT_EXPORT
#define DIALWAV_DETECT_EXPORT

#include "detect_plain.h"

#define DIALWAV_DETECT_NO_SHORTCUTS 1
#define dialwav dialwav_plain
// The library's source itself, compiled here a second time.
#include "../src/dialwav/detect/dtmf_detector.cpp"  // NOLINT(bugprone-suspicious-include)

namespace dialwav_plain_test {

std::vector<PlainTone> PlainDecode(const std::vector<std::int16_t>& samples, std::uint32_t rate,
                                   std::size_t piece) {
  dialwav::DtmfDetector detector(rate);
  for (std::size_t at = 0; at < samples.size(); at += piece) {
    detector.Process(samples.data() + at, std::min(piece, samples.size() - at));
  }
  detector.Finish();
  std::vector<PlainTone> tones;
  for (const dialwav::DtmfTone& t : detector.TakeTones()) {
    tones.push_back({t.key, t.start, t.end, t.level});
  }
  return tones;
}

}  // namespace dialwav_plain_test
