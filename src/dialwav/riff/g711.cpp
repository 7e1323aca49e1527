// SPDX-License-Identifier: MIT
#include "dialwav/riff/g711.h"

#include <bit>

namespace dialwav {

namespace {

// The magnitude the coders quantize: the sample itself when non-negative and
// its one's complement (-sample - 1) when negative.
int CodingMagnitude(int sample) { return sample < 0 ? -sample - 1 : sample; }

}  // namespace

std::uint8_t LinearToUlaw(std::int16_t sample) {
  // 14-bit magnitude plus the bias of 33 that makes the segments binary.
  int biased = (CodingMagnitude(sample) >> 2) + 33;
  if (biased > 0x1FFF) {
    biased = 0x1FFF;
  }
  // One more than the segment number 0..7: the segment doubles with each
  // bit above the sixth.
  const int segment = 1 + std::bit_width(static_cast<unsigned>(biased >> 6));
  const int high = 8 - segment;
  const int low = 0xF - ((biased >> segment) & 0xF);
  int code = (high << 4) | low;
  if (sample >= 0) {
    code |= 0x80;
  }
  return static_cast<std::uint8_t>(code);
}

std::int16_t UlawToLinear(std::uint8_t code) {
  const int inverted = ~code & 0xFF;
  const int exponent = (inverted >> 4) & 0x7;
  const int mantissa = inverted & 0xF;
  const int step = 4 << (exponent + 1);
  const int magnitude = (0x80 << exponent) + step * mantissa + step / 2 - 4 * 33;
  return static_cast<std::int16_t>(code < 0x80 ? -magnitude : magnitude);
}

std::uint8_t LinearToAlaw(std::int16_t sample) {
  // 12-bit magnitude: segment 0 and 1 share the finest step.
  int value = CodingMagnitude(sample) >> 4;
  if (value > 15) {
    // Segment 1 holds 16..31, each further one twice the range of the last.
    const int exponent = std::bit_width(static_cast<unsigned>(value)) - 4;
    value = (value >> (exponent - 1)) - 16 + (exponent << 4);
  }
  if (sample >= 0) {
    value |= 0x80;
  }
  return static_cast<std::uint8_t>(value ^ 0x55);  // the even bits go inverted on the line
}

std::int16_t AlawToLinear(std::uint8_t code) {
  const int value = (code ^ 0x55) & 0x7F;
  const int exponent = value >> 4;
  int mantissa = value & 0xF;
  if (exponent > 0) {
    mantissa += 16;
  }
  mantissa = (mantissa << 4) + 8;
  if (exponent > 1) {
    mantissa <<= exponent - 1;
  }
  return static_cast<std::int16_t>(code > 0x7F ? mantissa : -mantissa);
}

}  // namespace dialwav
