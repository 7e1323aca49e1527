// SPDX-License-Identifier: MIT
// The detector's decisions do not hinge on where the input starts: the same
// samples after a few more samples of silence, any number within one block
// of the analysis, give the same keys at times moved by as much, within a
// block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "dialwav/detect/dtmf_detector.h"
#include "support/signals.h"

namespace dialwav {
namespace {

using testing::Detect;
using testing::Keys;
using testing::Signal;

constexpr char kAllKeys[] = "0123456789*#ABCD";

// Keys of `tone` seconds with `gap` seconds between, from 50 ms on.
Signal Keyed(double rate, const char* keys, double tone, double gap, double offset = 0.0,
             double twistDb = 0.0) {
  const std::size_t n = std::char_traits<char>::length(keys);
  Signal s(rate, 0.1 + static_cast<double>(n) * (tone + gap));
  for (std::size_t i = 0; i < n; ++i) {
    s.AddKey(keys[i], 0.05 + static_cast<double>(i) * (tone + gap), tone, 10000.0, offset, offset,
             twistDb);
  }
  return s;
}

struct Case {
  const char* name;
  Signal (*make)(double rate);
  const char* keys;
};

// Signals of the decoder's own tests, with keys of 40 ms or more and away
// from the limits of frequency, twist and level.
const Case kCases[] = {
    {"all keys, 50 ms", [](double r) { return Keyed(r, kAllKeys, 0.05, 0.05); }, kAllKeys},
    {"40 ms tones and gaps", [](double r) { return Keyed(r, "0123456789*#", 0.04, 0.04); },
     "0123456789*#"},
    {"one key pressed again", [](double r) { return Keyed(r, "5555555555", 0.04, 0.04); },
     "5555555555"},
    {"1 % high, twist +3 dB", [](double r) { return Keyed(r, kAllKeys, 0.05, 0.05, 0.01, 3.0); },
     kAllKeys},
    {"1 % low, twist -6 dB", [](double r) { return Keyed(r, kAllKeys, 0.05, 0.05, -0.01, -6.0); },
     kAllKeys},
    {"noise 20 dB below",
     [](double r) {
       Signal s = Keyed(r, kAllKeys, 0.05, 0.05);
       // Each key's two components of 10000: a mean square of 1e8.
       s.AddNoise(std::sqrt(1e8 / 100.0 * (r / 2.0) / 4000.0), 3);
       return s;
     },
     kAllKeys},
    {"hum and DC",
     [](double r) {
       Signal s = Keyed(r, kAllKeys, 0.05, 0.05);
       for (int k = 1; k <= 3; ++k) s.AddSine(0.0, 2.0, k * 50.0, 10000.0);
       for (double& v : s.values) v += 3000.0;
       return s;
     },
     kAllKeys},
    {"echo -10 dB 20 ms behind",
     [](double r) {
       Signal s = Keyed(r, "1122##", 0.05, 0.05);
       const auto lag = static_cast<std::size_t>(std::lround(0.02 * r));
       for (std::size_t i = s.values.size(); i-- > lag;) {
         s.values[i] += std::pow(10.0, -0.5) * s.values[i - lag];
       }
       return s;
     },
     "1122##"},
    {"a dropout of 5 ms",
     [](double r) {
       Signal s(r, 0.4);
       s.AddKey('8', 0.1, 0.2).Mute(0.17, 0.005);
       return s;
     },
     "8"},
};

TEST(DetectOffset, ShiftWithinABlockMovesTheKeysAlone) {
  for (std::uint32_t rate : {8000u, 44100u}) {
    // One block of the analysis, 4 ms, in input samples.
    const std::size_t block = (rate * 4 + 999) / 1000;
    for (const Case& c : kCases) {
      const std::vector<std::int16_t> samples = c.make(rate).Pcm();
      const std::vector<DtmfTone> unshifted = Detect(samples, rate);
      ASSERT_EQ(Keys(unshifted), c.keys) << c.name << " at " << rate;
      for (std::size_t shift = 1; shift < block; ++shift) {
        std::vector<std::int16_t> later(shift, 0);
        later.insert(later.end(), samples.begin(), samples.end());
        const std::vector<DtmfTone> tones = Detect(later, rate);
        ASSERT_EQ(Keys(tones), c.keys) << c.name << " shifted by " << shift << " at " << rate;
        const double moved = static_cast<double>(shift) / rate;
        for (std::size_t i = 0; i < tones.size(); ++i) {
          EXPECT_NEAR(tones[i].start - moved, unshifted[i].start, 0.004 + 1e-9)
              << c.name << " key " << i << " shifted by " << shift << " at " << rate;
          EXPECT_NEAR(tones[i].end - moved, unshifted[i].end, 0.004 + 1e-9)
              << c.name << " key " << i << " shifted by " << shift << " at " << rate;
        }
      }
    }
  }
}

}  // namespace
}  // namespace dialwav
