// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "dialwav/riff/g711.h"

namespace dialwav {
namespace {

// Known codes and their reconstruction values on the 16-bit scale.
TEST(G711, KnownValues) {
  struct Case {
    std::int16_t linear;
    std::uint8_t ulaw;
    std::uint8_t alaw;
  };
  const Case cases[] = {
      {0, 0xFF, 0xD5},       {-1, 0x7F, 0x55},      {32767, 0x80, 0xAA},
      {-32768, 0x00, 0x2A},  {1000, 0xCE, 0xFA},    {-1000, 0x4E, 0x7A},
      {8, 0xFE, 0xD5},       {16, 0xFD, 0xD4},      {256, 0xE7, 0xC5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LinearToUlaw(c.linear), c.ulaw) << c.linear;
    EXPECT_EQ(LinearToAlaw(c.linear), c.alaw) << c.linear;
  }
  EXPECT_EQ(UlawToLinear(0xFF), 0);
  EXPECT_EQ(UlawToLinear(0x7F), 0);
  EXPECT_EQ(UlawToLinear(0x80), 32124);
  EXPECT_EQ(UlawToLinear(0x00), -32124);
  EXPECT_EQ(UlawToLinear(0xFE), 8);
  EXPECT_EQ(AlawToLinear(0xD5), 8);
  EXPECT_EQ(AlawToLinear(0x55), -8);
  EXPECT_EQ(AlawToLinear(0xAA), 32256);
  EXPECT_EQ(AlawToLinear(0x2A), -32256);
  EXPECT_EQ(AlawToLinear(0xD4), 24);
}

// The segments of the standard's tables, as 16-bit reconstruction values: the
// mu-law segment s has 16 levels of step 8 << s starting at ((33 << s) - 33) * 4
// plus half a step (segment 0 starts at 0); A-law segments 0 and 1 have a step
// of 16, segment s > 1 a step of 8 << s, each starting at its decision value
// 0, 256, 512, 1024, ... plus half a step.
TEST(G711, SegmentTables) {
  for (int segment = 0; segment < 8; ++segment) {
    for (int step_index = 0; step_index < 16; ++step_index) {
      const int ulaw_code = 0x80 | ((7 - segment) << 4) | (15 - step_index);
      const int ulaw_expected = 4 * (((2 * step_index + 33) << segment) - 33);
      EXPECT_EQ(UlawToLinear(static_cast<std::uint8_t>(ulaw_code)), ulaw_expected)
          << segment << ' ' << step_index;
      EXPECT_EQ(UlawToLinear(static_cast<std::uint8_t>(ulaw_code & 0x7F)), -ulaw_expected);

      const int alaw_code = (0x80 | (segment << 4) | step_index) ^ 0x55;
      const int alaw_step = segment < 2 ? 16 : 8 << segment;
      const int alaw_start = segment == 0 ? 0 : 128 << segment;
      const int alaw_expected = alaw_start + alaw_step * step_index + alaw_step / 2;
      EXPECT_EQ(AlawToLinear(static_cast<std::uint8_t>(alaw_code)), alaw_expected)
          << segment << ' ' << step_index;
      EXPECT_EQ(AlawToLinear(static_cast<std::uint8_t>(alaw_code & 0x7F)), -alaw_expected);
    }
  }
}

// Every code decodes to a value that encodes to the same code (mu-law's
// negative zero 0x7F decodes to 0, whose code is 0xFF).
TEST(G711, DecodeEncodeRoundTripsAllCodes) {
  for (int code = 0; code < 256; ++code) {
    const auto c = static_cast<std::uint8_t>(code);
    EXPECT_EQ(LinearToAlaw(AlawToLinear(c)), c) << code;
    EXPECT_EQ(LinearToUlaw(UlawToLinear(c)), code == 0x7F ? 0xFF : c) << code;
  }
}

// Over every 16-bit sample: the encoders are monotonic, symmetric about -1/2
// (x and -x-1 differ only in the sign bit), and the reconstruction lies
// within half a step of the sample (or at the end of the top segment).
TEST(G711, EveryLinearSample) {
  int previous_ulaw = std::numeric_limits<int>::min();
  int previous_alaw = std::numeric_limits<int>::min();
  for (int x = std::numeric_limits<std::int16_t>::min(); x <= std::numeric_limits<std::int16_t>::max();
       ++x) {
    const auto sample = static_cast<std::int16_t>(x);
    const std::uint8_t u = LinearToUlaw(sample);
    const std::uint8_t a = LinearToAlaw(sample);
    const int ud = UlawToLinear(u);
    const int ad = AlawToLinear(a);
    ASSERT_GE(ud, previous_ulaw) << x;
    ASSERT_GE(ad, previous_alaw) << x;
    previous_ulaw = ud;
    previous_alaw = ad;
    const auto mirror = static_cast<std::int16_t>(-x - 1);
    ASSERT_EQ(LinearToUlaw(mirror), u ^ 0x80) << x;
    ASSERT_EQ(LinearToAlaw(mirror), a ^ 0x80) << x;
    const int magnitude = x < 0 ? -x - 1 : x;
    if (magnitude < 32124) {  // below both top reconstruction values
      const int ulaw_segment = (7 - ((u & 0x7F) >> 4));
      const int alaw_segment = ((a ^ 0x55) & 0x70) >> 4;
      const int ulaw_half = 4 << ulaw_segment;
      const int alaw_half = alaw_segment < 2 ? 8 : 4 << alaw_segment;
      ASSERT_LE(std::abs(ud - x), ulaw_half + 4) << x;
      ASSERT_LE(std::abs(ad - x), alaw_half + 1) << x;
    }
  }
}

}  // namespace
}  // namespace dialwav
