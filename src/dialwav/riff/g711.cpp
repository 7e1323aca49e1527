// SPDX-License-Identifier: MIT
#include "dialwav/riff/g711.h"

namespace dialwav {
namespace {

constexpr int kUlawBias = 0x84;
constexpr int kUlawClip = 32635;

// The segment of a magnitude: the position of its highest set bit above the
// first step, 0..7.
int Segment(int magnitude, int firstStep) {
  int segment = 0;
  for (int limit = firstStep; segment < 7 && magnitude > limit; limit = 2 * limit + 1) ++segment;
  return segment;
}

}  // namespace

std::uint8_t LinearToUlaw(std::int16_t sample) {
  int value = sample;
  const int sign = value < 0 ? 0x80 : 0x00;
  int magnitude = value < 0 ? -value : value;
  if (magnitude > kUlawClip) magnitude = kUlawClip;
  magnitude += kUlawBias;
  const int segment = Segment(magnitude >> 7, 1);
  const int mantissa = (magnitude >> (segment + 3)) & 0x0F;
  return static_cast<std::uint8_t>(~(sign | (segment << 4) | mantissa));
}

std::uint8_t LinearToAlaw(std::int16_t sample) {
  const int value = sample;
  const int sign = value >= 0 ? 0x80 : 0x00;
  // One's complement for negatives, then the 13-bit magnitude.
  const int magnitude = (value < 0 ? -value - 1 : value) >> 3;
  int code = 0x7F;  // beyond the last segment: the largest code
  for (int segment = 0, end = 0x1F; segment < 8; ++segment, end = 2 * end + 1) {
    if (magnitude <= end) {
      code = (segment << 4) | ((magnitude >> (segment < 2 ? 1 : segment)) & 0x0F);
      break;
    }
  }
  return static_cast<std::uint8_t>((sign | code) ^ 0x55);
}

std::int16_t UlawToLinear(std::uint8_t code) {
  const int u = ~code & 0xFF;
  int t = ((u & 0x0F) << 3) + kUlawBias;
  t <<= (u & 0x70) >> 4;
  return static_cast<std::int16_t>((u & 0x80) ? kUlawBias - t : t - kUlawBias);
}

std::int16_t AlawToLinear(std::uint8_t code) {
  const int a = code ^ 0x55;
  int t = (a & 0x0F) << 4;
  const int segment = (a & 0x70) >> 4;
  if (segment == 0) {
    t += 8;
  } else {
    t += 0x108;
    t <<= segment - 1;
  }
  return static_cast<std::int16_t>((a & 0x80) ? t : -t);
}

}  // namespace dialwav
