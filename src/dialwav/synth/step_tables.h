// SPDX-License-Identifier: MIT
// The tables that the synthesizers' sample loops keep between blocks (the
// sines and cosines of a tone's step, see fast_sine.h): made on first use,
// never shared, and not copied with the synthesizer (a copy makes its own).
#pragma once

#include "dialwav/synth/synth_export.h"

namespace dialwav::detail {

class SineStepCache;

class DIALWAV_SYNTH_EXPORT StepTables {
 public:
  StepTables() = default;
  ~StepTables();
  StepTables(const StepTables&) noexcept {}
  // Each keeps its own tables: they depend on nothing but the steps.
  StepTables& operator=(const StepTables& other) noexcept {
    if (this == &other) return *this;
    return *this;
  }
  // The cache, made on the first call; null when its memory cannot be had.
  SineStepCache* Get();

 private:
  SineStepCache* cache = nullptr;  // owned
};

}  // namespace dialwav::detail
