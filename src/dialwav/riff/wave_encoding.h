// SPDX-License-Identifier: MIT
// How the samples of a written WAVE file are stored, and the names the
// command and the bindings give the encodings.
#pragma once

#include <cstdint>
#include <string_view>

namespace dialwav {

// The values of the first four are those of earlier releases.
enum class WaveEncoding : std::uint8_t {
  Pcm16,    // format tag 1, 16 bits signed
  Pcm8,     // format tag 1, 8 bits unsigned (128 is silence)
  Ulaw,     // format tag 7, 8 bits: ITU-T G.711 mu-law
  Alaw,     // format tag 6, 8 bits: ITU-T G.711 A-law
  Pcm24,    // format tag 1 in an extensible format chunk, 24 bits signed
  Pcm32,    // format tag 1 in an extensible format chunk, 32 bits signed
  Float32,  // format tag 3, IEEE 754 single precision
  Float64,  // format tag 3, IEEE 754 double precision
};

struct WaveEncodingName {
  WaveEncoding encoding;
  const char* name;
};

// Every encoding with its name, in the order the command lists them.
inline constexpr WaveEncodingName kWaveEncodingNames[] = {
    {WaveEncoding::Pcm16, "pcm16"},     {WaveEncoding::Pcm8, "pcm8"},
    {WaveEncoding::Pcm24, "pcm24"},     {WaveEncoding::Pcm32, "pcm32"},
    {WaveEncoding::Float32, "float32"}, {WaveEncoding::Float64, "float64"},
    {WaveEncoding::Ulaw, "ulaw"},       {WaveEncoding::Alaw, "alaw"},
};

// "pcm16", "ulaw", ...; "" for a value that is no encoding.
constexpr const char* NameOf(WaveEncoding encoding) {
  for (const WaveEncodingName& n : kWaveEncodingNames) {
    if (n.encoding == encoding) return n.name;
  }
  return "";
}

// The encoding of a name as NameOf gives it; false for any other text.
constexpr bool EncodingNamed(std::string_view name, WaveEncoding& out) {
  for (const WaveEncodingName& n : kWaveEncodingNames) {
    if (name == n.name) {
      out = n.encoding;
      return true;
    }
  }
  return false;
}

constexpr bool IsKnown(WaveEncoding e) {
  return static_cast<unsigned>(e) <= static_cast<unsigned>(WaveEncoding::Float64);
}
constexpr bool IsG711(WaveEncoding e) { return e == WaveEncoding::Ulaw || e == WaveEncoding::Alaw; }
constexpr bool IsFloat(WaveEncoding e) {
  return e == WaveEncoding::Float32 || e == WaveEncoding::Float64;
}
constexpr bool IsIntegerPcm(WaveEncoding e) { return IsKnown(e) && !IsG711(e) && !IsFloat(e); }

// The bits one sample takes in the file.
constexpr std::uint16_t BitsOf(WaveEncoding e) {
  switch (e) {
    case WaveEncoding::Pcm8:
    case WaveEncoding::Ulaw:
    case WaveEncoding::Alaw:
      return 8;
    case WaveEncoding::Pcm16:
      return 16;
    case WaveEncoding::Pcm24:
      return 24;
    case WaveEncoding::Pcm32:
    case WaveEncoding::Float32:
      return 32;
    case WaveEncoding::Float64:
      return 64;
  }
  return 0;
}

}  // namespace dialwav
