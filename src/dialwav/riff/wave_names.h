// SPDX-License-Identifier: MIT
// Names for what the WAVE readers find, for their refusal texts. Not installed.
#pragma once

#include <cstdint>
#include <string>

#include "dialwav/riff/riff_stream.h"

namespace dialwav::names {

// Four characters in reading order, unprintable ones as '?'.
inline std::string FourCCText(FourCC code) {
  std::string text(4, '?');
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(code >> (8 * i));
    if (c >= 0x20 && c < 0x7F) text[static_cast<std::size_t>(i)] = static_cast<char>(c);
  }
  return text;
}

// The common format tags, or null for one that is not among them.
inline const char* FormatTagName(std::uint32_t tag) {
  switch (tag) {
    case 0x0001:
      return "PCM";
    case 0x0002:
      return "Microsoft ADPCM";
    case 0x0003:
      return "IEEE float";
    case 0x0006:
      return "A-law";
    case 0x0007:
      return "mu-law";
    case 0x0011:
      return "IMA ADPCM";
    case 0x0031:
      return "GSM 6.10";
    case 0x0050:
      return "MPEG";
    case 0x0055:
      return "MPEG layer 3";
    case 0x0092:
      return "Dolby AC-3 S/PDIF";
    case 0x00FF:
      return "AAC";
    case 0x1610:
      return "MPEG-4 AAC";
    case 0xF1AC:
      return "FLAC";
    case 0xFFFE:
      return "extensible";
    default:
      return nullptr;
  }
}

}  // namespace dialwav::names
