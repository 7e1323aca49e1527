// SPDX-License-Identifier: MIT
// ITU-T G.711 companding: mu-law and A-law bytes to and from 16-bit linear
// samples.
#pragma once

#include <cstdint>

#include "dialwav/riff/riff_export.h"

namespace dialwav {

DIALWAV_RIFF_EXPORT std::uint8_t LinearToUlaw(std::int16_t sample);
DIALWAV_RIFF_EXPORT std::uint8_t LinearToAlaw(std::int16_t sample);
DIALWAV_RIFF_EXPORT std::int16_t UlawToLinear(std::uint8_t code);
DIALWAV_RIFF_EXPORT std::int16_t AlawToLinear(std::uint8_t code);

}  // namespace dialwav
