// SPDX-License-Identifier: MIT
// The detector's front end and tone analysis on their own: what the band at
// 8 kHz holds for inputs at other rates, and what the windows of a tone
// pair say.
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "dialwav/detect/front_end.h"
#include "dialwav/detect/tone_analysis.h"
#include "dialwav/detect/window_record.h"
#include "support/dtmf.h"

namespace dialwav::detect {
namespace {

constexpr double kTwoPi = 2.0 * 3.14159265358979323846;

// The front end's 8 kHz output for 16-bit samples, in pieces of 1000.
std::vector<double> Band(std::uint32_t rate, const std::vector<std::int16_t>& in) {
  FrontEnd front(rate);
  std::vector<double> out;
  for (std::size_t at = 0; at < in.size(); at += 1000) {
    const std::span<const float> band = front.Take(in.data() + at, std::min<std::size_t>(1000, in.size() - at));
    out.insert(out.end(), band.begin(), band.end());
  }
  return out;
}

// A tone of 1000 Hz in the band keeps its level, within 0.1 %, at every
// rate; one at 6000 Hz, which would fold onto 2000 Hz at 8 kHz, is 59 dB
// down or more; output sample n stands for the input time n / 8000 s.
TEST(FrontEnd, PassesTheBandAndStopsWhatWouldFold) {
  for (std::uint32_t rate : {8000u, 11025u, 16000u, 22050u, 44100u, 48000u, 96000u, 192000u}) {
    const auto n = static_cast<std::size_t>(rate);  // one second
    std::vector<std::int16_t> pass(n), fold(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / rate;
      pass[i] = static_cast<std::int16_t>(std::lround(10000.0 * std::sin(kTwoPi * 1000.0 * t)));
      fold[i] = static_cast<std::int16_t>(std::lround(10000.0 * std::sin(kTwoPi * 6000.0 * t)));
    }
    const std::vector<double> a = Band(rate, pass);
    ASSERT_GE(a.size(), 7000u) << rate;
    // The middle half second: 500 whole cycles of 1000 Hz.
    const double* mid = a.data() + 2000;
    const double full = std::pow(10000.0 * 4000 / 2.0, 2);
    EXPECT_NEAR(std::sqrt(testing::GoertzelPower(mid, 4000, 1000.0, 8000.0) / full), 1.0, 1e-3)
        << rate;
    // The phase: the sine's zero crossings where the input's are.
    EXPECT_NEAR(a[2000] / 10000.0, std::sin(kTwoPi * 1000.0 * 0.25), 0.01) << rate;
    EXPECT_NEAR(a[2002] / 10000.0, std::sin(kTwoPi * 1000.0 * (2002 / 8000.0)), 0.01) << rate;
    if (rate < 16000) continue;  // 6000 Hz is not below half the rate
    const std::vector<double> b = Band(rate, fold);
    const double folded = testing::GoertzelPower(b.data() + 2000, 4000, 2000.0, 8000.0) / full;
    EXPECT_LT(10.0 * std::log10(folded), -59.0) << rate;
  }
}

// 8 kHz input passes as it is.
TEST(FrontEnd, TakesEightKilohertzAsItIs) {
  std::vector<std::int16_t> in(5000);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::int16_t>(i * 7919 % 65536 - 32768);
  const std::vector<double> out = Band(8000, in);
  ASSERT_EQ(out.size(), in.size());
  for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], in[i]) << i;
}

class Windows final : public WindowSink {
 public:
  bool KeyUnderWay() const override { return underWay; }
  void Take(const WindowRecord& w) override { kept.push_back(w); }
  std::vector<WindowRecord> kept;
  bool underWay = false;
};

// The windows inside a tone pair carry its key, lie flat, near nominal, at
// the tones' power; silence hands no window over while no key is under way.
TEST(ToneAnalysis, WindowsOfATonePair) {
  const double amplitude = 10000.0;
  for (int row = 0; row < kGroupSize; ++row) {
    for (int column = 0; column < kGroupSize; ++column) {
      std::vector<float> x(8000, 0.0f);
      for (std::size_t i = 2000; i < 3600; ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        x[i] = static_cast<float>(amplitude * (std::sin(kTwoPi * kLowHz[row] * t) +
                                               std::sin(kTwoPi * kHighHz[column] * t)));
      }
      ToneAnalysis analysis(1e3, 0.05);
      Windows sink;
      analysis.Take(x.data(), x.size(), sink);
      const std::string where = std::string("key ") + kKeys[row][column];
      int inside = 0;
      for (const WindowRecord& w : sink.kept) {
        // Windows of blocks 64 to 111 hold the tone over all their 16 ms
        // and the 4 ms before (the window one block earlier).
        ASSERT_GE(w.index, 60) << where;  // silence before: nothing
        ASSERT_LE(w.index, 116) << where;
        if (w.index < 68 || w.index > 111) continue;
        ++inside;
        EXPECT_EQ(w.row, row) << where << ", window " << w.index;
        EXPECT_EQ(w.column, column) << where << ", window " << w.index;
        EXPECT_TRUE(w.flat && w.lowSteady && w.highSteady && !w.weak) << where;
        EXPECT_LT(std::fabs(w.lowOffset), 0.01) << where;
        EXPECT_LT(std::fabs(w.highOffset), 0.01) << where;
        const double power = amplitude * amplitude / 2.0;
        // Within 0.6 dB: the other group's tone leaks in and beats.
        EXPECT_NEAR(w.lowPower / power, 1.0, 0.15) << where << ", window " << w.index;
        EXPECT_NEAR(w.highPower / power, 1.0, 0.15) << where << ", window " << w.index;
      }
      EXPECT_EQ(inside, 44) << where;
    }
  }
}

// A key under another sound: a louder neighbour in its group, or more power
// elsewhere in the band than the tones hold. Its windows are carried as weak
// while the tones stand 2 dB above the neighbour (once a key is under way),
// and while they hold 45 % of the band where both lie within 0.5 % of
// nominal; otherwise refused.
TEST(ToneAnalysis, WindowsOfATonePairUnderAnotherSound) {
  struct Case {
    const char* what;
    double offset;            // of both tones, relative
    double otherHz, otherDb;  // the other sound, against each tone
    bool underWay;            // what the sink says of a key
    bool carried, weak;
  };
  const Case cases[] = {
      {"alone, 1 % off", 0.01, 0, -200, false, true, false},
      {"a neighbour 4 dB below", 0, 852, -4, true, true, true},
      {"a neighbour 4 dB below, no key under way", 0, 852, -4, false, false, false},
      {"a neighbour as loud", 0, 852, 0, true, false, false},
      {"55 % of the band", 0, 2200, 2.14, false, true, true},
      {"55 % of the band, 1 % off", 0.01, 2200, 2.14, false, false, false},
      {"35 % of the band", 0, 2200, 5.69, false, false, false},
  };
  const double amplitude = 5000.0;
  for (const Case& c : cases) {
    std::vector<float> x(8000, 0.0f);
    const double other = amplitude * std::pow(10.0, c.otherDb / 20.0);
    for (std::size_t i = 2000; i < 3600; ++i) {
      const double t = static_cast<double>(i) / 8000.0;
      x[i] = static_cast<float>(amplitude * (std::sin(kTwoPi * kLowHz[1] * (1 + c.offset) * t) +
                                             std::sin(kTwoPi * kHighHz[1] * (1 + c.offset) * t)) +
                                other * std::sin(kTwoPi * c.otherHz * t));
    }
    ToneAnalysis analysis(1e3, 0.05);
    Windows sink;
    sink.underWay = c.underWay;
    analysis.Take(x.data(), x.size(), sink);
    int carried = 0, weak = 0, inside = 0;
    for (const WindowRecord& w : sink.kept) {
      if (w.index < 68 || w.index > 111) continue;  // wholly inside the tones
      ++inside;
      if (w.row != 1 || w.column != 1) continue;
      ++carried;
      if (w.weak) ++weak;
    }
    EXPECT_EQ(inside, 44) << c.what;
    EXPECT_EQ(carried, c.carried ? inside : 0) << c.what;
    EXPECT_EQ(weak, c.weak ? carried : 0) << c.what;
  }
}

}  // namespace
}  // namespace dialwav::detect
