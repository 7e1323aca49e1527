// SPDX-License-Identifier: MIT
#include "dialwav/detect/dtmf_detector_settings.h"

#include <cstdio>
#include <string>

namespace dialwav {
namespace {

// "minimum tone of 5 ms; 10 to 1000 ms are taken", or success.
Status InRange(const char* what, double value, double low, double high, const char* unit) {
  // Both bounds are within the range. A NaN fails the comparisons and so is refused.
  if (value >= low && value <= high) return Status::Success();
  char text[160];
  // %g drops trailing zeros, so 10.0 reads "10"; snprintf cuts what would overrun the buffer.
  std::snprintf(text, sizeof text, "%s of %g %s; %g to %g %s are taken", what, value, unit, low,
                high, unit);
  return Status::InvalidArgument(text);
}

}  // namespace

Status DtmfDetectorSettings::Validate() const {
  // The order of the rows decides which setting is named when several are out of range: with
  // minToneMs 5 and minPauseMs 1, only the minimum tone is reported.
  const struct {
    const char* what;
    double value, low, high;
    const char* unit;
  } ranges[] = {
      {"minimum tone", minToneMs, 10, 1000, "ms"},
      {"minimum pause", minPauseMs, 5, 1000, "ms"},
      {"frequency tolerance", tolerancePercent, 0.5, 5, "%"},
      {"forward twist", forwardTwistDb, 0, 20, "dB"},
      {"reverse twist", reverseTwistDb, 0, 20, "dB"},
      {"minimum level", minLevelDbfs, -90, 0, "dBFS"},
  };
  for (const auto& r : ranges) {
    Status s = InRange(r.what, r.value, r.low, r.high, r.unit);
    if (!s.ok()) return s;
  }
  return Status::Success();
}

}  // namespace dialwav
