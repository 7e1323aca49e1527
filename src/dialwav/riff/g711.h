// SPDX-License-Identifier: MIT
// ITU-T G.711 companding of 16-bit linear samples: mu-law (format tag 7 in a
// WAVE file) and A-law (format tag 6). The encoders follow the ITU's reference
// arithmetic: the magnitude of a negative sample is its one's complement, so
// the decision levels lie symmetric about -1/2; mu-law keeps the top 14 bits
// of the sample and A-law the top 13. The decoders return the reconstruction
// value of a code on the same 16-bit scale (mu-law peaks at +-32124, A-law at
// +-32256).
#pragma once

#include <cstdint>

#include "dialwav/riff/riff_export.h"

namespace dialwav {

DIALWAV_RIFF_EXPORT std::uint8_t LinearToUlaw(std::int16_t sample);
DIALWAV_RIFF_EXPORT std::uint8_t LinearToAlaw(std::int16_t sample);
DIALWAV_RIFF_EXPORT std::int16_t UlawToLinear(std::uint8_t code);
DIALWAV_RIFF_EXPORT std::int16_t AlawToLinear(std::uint8_t code);

}  // namespace dialwav
