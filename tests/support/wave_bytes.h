// SPDX-License-Identifier: MIT
// WAVE files built byte by byte in the shapes that other programs write:
// any encoding, the extensible format, RF64 and BW64, chunks before the
// samples, data sizes left open.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dialwav/riff/g711.h"
#include "dialwav/riff/wave_reader.h"

namespace dialwav::testing {

using Bytes = std::vector<std::uint8_t>;

inline void Put(Bytes& b, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void PutText(Bytes& b, const char* text) { b.insert(b.end(), text, text + std::strlen(text)); }

// One chunk with its pad byte; size overrides the size field when not all ones.
inline Bytes Chunk(const char* id, const Bytes& body, std::uint64_t size = UINT64_MAX) {
  Bytes b;
  PutText(b, id);
  Put(b, size == UINT64_MAX ? body.size() : size, 4);
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() % 2) b.push_back(0);
  return b;
}

inline constexpr std::uint64_t kActualSize = UINT64_MAX;

struct WaveLayout {
  std::uint16_t tag = 1;       // wFormatTag; 0xFFFE: extensible, with subTag
  std::uint16_t subTag = 1;    // the subformat of an extensible one
  std::uint16_t channels = 1;
  std::uint32_t rate = 8000;
  std::uint16_t bits = 16;     // wBitsPerSample
  int blockAlign = -1;         // -1: channels * bytes of a sample
  std::uint16_t validBits = 0;  // extensible
  std::uint32_t channelMask = 0;
  bool cbSize = false;          // a plain format chunk of 18 bytes, as sox writes for G.711 and float
  const char* container = "RIFF";  // "RF64", "BW64": with a ds64 chunk
  std::uint64_t dataSize = kActualSize;  // the data chunk's size field (RF64: the ds64's)
  std::vector<Bytes> before;             // chunks between "fmt " and "data"
  std::vector<Bytes> after;              // chunks behind the samples
};

inline Bytes FormatBody(const WaveLayout& s) {
  Bytes f;
  const unsigned sampleBytes = (s.bits + 7u) / 8u;
  const std::uint32_t align =
      s.blockAlign >= 0 ? static_cast<std::uint32_t>(s.blockAlign) : s.channels * sampleBytes;
  Put(f, s.tag, 2);
  Put(f, s.channels, 2);
  Put(f, s.rate, 4);
  Put(f, std::uint64_t{s.rate} * align, 4);
  Put(f, align, 2);
  Put(f, s.bits, 2);
  if (s.tag == 0xFFFE) {
    Put(f, 22, 2);
    Put(f, s.validBits ? s.validBits : s.bits, 2);
    Put(f, s.channelMask, 4);
    Put(f, s.subTag, 2);
    const std::uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    f.insert(f.end(), tail, tail + 14);
  } else if (s.cbSize) {
    Put(f, 0, 2);
  }
  return f;
}

inline Bytes WaveFile(const WaveLayout& s, const Bytes& samples) {
  const bool rf64 = std::strcmp(s.container, "RIFF") != 0;
  const std::uint64_t dataSize = s.dataSize == kActualSize ? samples.size() : s.dataSize;
  Bytes chunks;
  if (rf64) {
    Bytes ds64;
    Put(ds64, 0, 8);  // RIFF size: not read
    Put(ds64, dataSize, 8);
    Put(ds64, 0, 8);  // sample count: not read
    Put(ds64, 0, 4);  // no table
    const Bytes c = Chunk("ds64", ds64);
    chunks.insert(chunks.end(), c.begin(), c.end());
  }
  const Bytes fmt = Chunk("fmt ", FormatBody(s));
  chunks.insert(chunks.end(), fmt.begin(), fmt.end());
  for (const Bytes& c : s.before) chunks.insert(chunks.end(), c.begin(), c.end());
  PutText(chunks, "data");
  Put(chunks, rf64 ? 0xFFFFFFFFu : dataSize, 4);
  chunks.insert(chunks.end(), samples.begin(), samples.end());
  if (samples.size() % 2 && !s.after.empty()) chunks.push_back(0);
  for (const Bytes& c : s.after) chunks.insert(chunks.end(), c.begin(), c.end());
  Bytes b;
  PutText(b, s.container);
  Put(b, rf64 ? 0xFFFFFFFFu : 4 + chunks.size(), 4);
  PutText(b, "WAVE");
  b.insert(b.end(), chunks.begin(), chunks.end());
  return b;
}

// Values (1.0 full scale) stored in an encoding: integers rounded and
// clipped, G.711 through the 16-bit encoders.
inline Bytes EncodeSamples(SampleEncoding encoding, int bits, const std::vector<double>& values) {
  Bytes b;
  for (const double v : values) {
    switch (encoding) {
      case SampleEncoding::Pcm: {
        const double scale = std::ldexp(1.0, bits - 1);
        const double top = scale - 1;
        const double q = std::clamp(std::nearbyint(v * scale), -scale, top);
        const auto i = static_cast<std::int64_t>(q);
        if (bits == 8) {
          b.push_back(static_cast<std::uint8_t>(i + 128));
        } else {
          Put(b, static_cast<std::uint64_t>(i), bits / 8);
        }
        break;
      }
      case SampleEncoding::Float:
        if (bits == 32) {
          const auto f = static_cast<float>(v);
          std::uint32_t u;
          std::memcpy(&u, &f, 4);
          Put(b, u, 4);
        } else {
          std::uint64_t u;
          std::memcpy(&u, &v, 8);
          Put(b, u, 8);
        }
        break;
      case SampleEncoding::Ulaw:
      case SampleEncoding::Alaw: {
        const auto s = static_cast<std::int16_t>(std::clamp(std::nearbyint(v * 32768.0), -32768.0, 32767.0));
        b.push_back(encoding == SampleEncoding::Ulaw ? LinearToUlaw(s) : LinearToAlaw(s));
        break;
      }
    }
  }
  return b;
}

}  // namespace dialwav::testing
