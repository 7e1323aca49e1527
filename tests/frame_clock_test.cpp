// SPDX-License-Identifier: MIT
// The closed-form clock against the plain loop `t = t + dt`, step for step.
#include "dialwav/synth/frame_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace dialwav {
namespace {

// Walks the plain loop and the clock side by side over [start, end], in
// jumps of random length; at every jump the times must be equal, and the
// frame counts for bounds at and just below a frame's time exact.
void Compare(double start, double dt, double end, std::uint64_t seed, std::uint64_t maxJump) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<std::uint64_t> jump(0, maxJump);
  FrameClock clock(start, dt);
  double plain = start;
  std::uint64_t frames = 0;
  std::vector<double> times;
  while (plain <= end) {
    const std::uint64_t n = rng() % 8 == 0 ? rng() % 3 : jump(rng);
    const std::uint64_t probe = n == 0 ? 0 : rng() % n;
    const bool fill = rng() % 10 == 0;
    if (fill) {
      times.resize(n);
      clock.Fill(times.data(), n);
    }
    double atProbe = plain;
    for (std::uint64_t j = 0; j < n; ++j) {
      if (j == probe) atProbe = plain;
      if (fill && times[j] != plain) {
        FAIL() << "Fill at frame " << frames + j << " from " << start << " by " << dt;
      }
      plain = plain + dt;
    }
    frames += n;
    if (!fill) {
      FrameClock before = clock;
      clock.Skip(n);
      if (n > 0) {
        ASSERT_EQ(before.CountNotAfter(atProbe, UINT64_MAX), probe + 1) << before.Time();
        ASSERT_EQ(before.CountNotAfter(std::nextafter(atProbe, -INFINITY), UINT64_MAX), probe);
        ASSERT_EQ(before.CountNotAfter(atProbe, probe), probe);
      }
    }
    ASSERT_EQ(clock.Time(), plain) << "frame " << frames << " from " << start << " by " << dt;
  }
}

// The frame count of the plain loop.
std::uint64_t PlainCount(double start, double dt, double end) {
  std::uint64_t n = 0;
  for (double t = start; t <= end; t = t + dt) ++n;
  return n;
}

TEST(FrameClock, LongestDialStringAtCommonRates) {
  // 2730 pauses of 1 s: the longest schedule the touch-tone synthesizer holds.
  for (std::uint32_t rate : {8000u, 22050u, 44100u, 48000u, 96000u}) {
    const double dt = 1.0 / rate;
    SCOPED_TRACE(rate);
    EXPECT_EQ(FrameClock(0.0, dt).CountNotAfter(2730.0, UINT64_MAX), PlainCount(0.0, dt, 2730.0));
    Compare(0.0, dt, 2730.0, rate, 5000);
  }
}

TEST(FrameClock, RandomStartsAndSteps) {
  std::mt19937_64 rng(2024);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 300; ++i) {
    double start;
    switch (i % 4) {
      case 0:  // anywhere from 1e-6 to 1e7 s, either sign
        start = std::pow(10.0, -6 + 13 * unit(rng)) * (rng() % 2 ? 1 : -1);
        break;
      case 1:  // just below a binade's edge
        start = std::nextafter(std::ldexp(1.0, static_cast<int>(rng() % 40) - 10), 0.0);
        for (int k = static_cast<int>(rng() % 50); k > 0; --k) start = std::nextafter(start, 0.0);
        break;
      case 2:  // a little before zero, crossing it
        start = -unit(rng) * 0.01;
        break;
      default:  // a whole number of seconds
        start = static_cast<double>(rng() % 5000);
        break;
    }
    const double dt = i % 3 == 0 ? std::pow(10.0, -7 + 5 * unit(rng))
                                 : 1.0 / static_cast<double>(1 + rng() % 200000);
    const std::uint64_t steps = 20000;
    const double end = start + dt * steps;
    SCOPED_TRACE(::testing::Message() << "start " << start << " dt " << dt);
    EXPECT_EQ(FrameClock(start, dt).CountNotAfter(end, UINT64_MAX), PlainCount(start, dt, end));
    Compare(start, dt, end, static_cast<std::uint64_t>(i), 700);
  }
}

TEST(FrameClock, PlainStepsAtTheExceptions) {
  const double inf = std::numeric_limits<double>::infinity();
  const double dt = 1.0 / 22050;
  for (double start : {0.0, -0.0, 4.9e-324, -4.9e-324, 2.2e-308, -dt, -2 * dt, 2 * dt}) {
    SCOPED_TRACE(start);
    Compare(start, dt, start + 0.01, 1, 50);
  }
  // Steps that no longer move the time: every later frame has the same time.
  for (double start : {0x1p53, 1e300, inf, -inf}) {
    FrameClock clock(start, dt);
    EXPECT_EQ(start + dt, start);
    EXPECT_EQ(clock.CountNotAfter(inf, 1000), 1000u) << start;
    clock.Skip(12345);
    EXPECT_EQ(clock.Time(), start);
  }
  FrameClock nan(std::numeric_limits<double>::quiet_NaN(), dt);
  EXPECT_EQ(nan.CountNotAfter(inf, 1000), 0u);
  EXPECT_EQ(FrameClock(0.0, dt).CountNotAfter(std::numeric_limits<double>::quiet_NaN(), 10), 0u);
  EXPECT_EQ(FrameClock(1.0, dt).CountNotAfter(0.5, 10), 0u);
  EXPECT_EQ(FrameClock(1.0, dt).CountNotAfter(1.0, 10), 1u);
  // The start time plus k dt is not the k-th time.
  FrameClock clock(0.0, dt);
  clock.Skip(22050);
  EXPECT_NE(clock.Time(), 22050 * dt);
  EXPECT_EQ(clock.Time(), [&] {
    double t = 0.0;
    for (int i = 0; i < 22050; ++i) t = t + dt;
    return t;
  }());
}

}  // namespace
}  // namespace dialwav
