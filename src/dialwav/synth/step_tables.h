// SPDX-License-Identifier: MIT
// The tables that the synthesizers' sample loops keep between blocks (the
// sines and cosines of a tone's step): made on first use, never shared, and
// not copied with the synthesizer (a copy makes its own). Opaque: only the
// library's loops look inside.
#pragma once

#include "dialwav/synth/synth_export.h"

namespace dialwav {

class DIALWAV_SYNTH_EXPORT SineStepTables {
 public:
  SineStepTables() = default;
  ~SineStepTables();
  SineStepTables(const SineStepTables&) noexcept {}
  // Each keeps its own tables: they depend on nothing but the steps.
  SineStepTables& operator=(const SineStepTables& other) noexcept {
    if (this == &other) return *this;
    return *this;
  }

 private:
  friend struct SineStepTablesAccess;  // the loops' way in
  void* cache = nullptr;               // owned; made on the first block
};

}  // namespace dialwav
