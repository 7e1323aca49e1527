// SPDX-License-Identifier: MIT
#include "dialwav/synth/touch_tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/dtmf.h"

namespace dialwav {
namespace {

// Tests for the touch-tone synthesizer: a dial string becomes a list of segments with two angular
// frequencies and an end time, and Sample looks a time up in that list to compute the signal. The
// first tests check the list itself and the decoding of single characters, the next ones the
// sampled values, and the last ones the length limit and the settings. Most build their
// synthesizer through Driver, so the expected numbers below rest on its durations and level.
constexpr double kTwoPi = 2.0 * 3.141592653589793;

// Fixes a 0.12 s tone, a 0.07 s gap, a 1 s pause and a level of 30000, which the two sines share
// at 15000 apiece. A key therefore takes 0.19 s and a comma 1 s.
KWM_TouchToneSynth Driver(const char* dial, double offset = 0.0) {
  return KWM_TouchToneSynth(dial, 0.12, 0.07, 1.0, 30000.0, offset);
}

// Frequencies are in hertz here, while ToneSegment holds radians per second; a pair of zeros
// stands for a gap or a pause.
struct Seg {
  double highHz, lowHz, endTime;
};

void ExpectSchedule(const KWM_TouchToneSynth& synth, const std::vector<Seg>& expected) {
  // ASSERT leaves this helper at once, so the loop below cannot index past the built segments; the
  // calling test still goes on.
  ASSERT_EQ(synth.SegmentCount(), static_cast<int>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const ToneSegment& s = synth.Segments()[i];
    EXPECT_DOUBLE_EQ(s.omegaHigh, expected[i].highHz * kTwoPi) << "segment " << i;
    EXPECT_DOUBLE_EQ(s.omegaLow, expected[i].lowHz * kTwoPi) << "segment " << i;
    EXPECT_NEAR(s.endTime, expected[i].endTime, 1e-12) << "segment " << i;
  }
  // Compared exactly, because the total is the last stored end time itself and not a second
  // computation.
  EXPECT_EQ(synth.TotalDuration(),
            expected.empty() ? 0.0 : synth.Segments()[expected.size() - 1].endTime);
}

TEST(TouchToneSchedule, WorkedExamples) {
  // A key adds two segments, tone and gap, and a comma adds one: 0.12, 0.19, then 0.19 + 1 = 1.19,
  // then 1.31 and 1.38.
  ExpectSchedule(Driver("1,2"),
                 {{1209, 697, 0.12}, {0, 0, 0.19}, {0, 0, 1.19}, {1336, 697, 1.31}, {0, 0, 1.38}});
  EXPECT_EQ(Driver("1,2").TotalDuration(), 1.3800000000000001);
  ExpectSchedule(Driver("5A"), {{1336, 770, 0.12}, {0, 0, 0.19}, {1336, 697, 0.31}, {0, 0, 0.38}});
  ExpectSchedule(Driver(",,"), {{0, 0, 1.0}, {0, 0, 2.0}});
  ExpectSchedule(Driver(",1"), {{0, 0, 1.0}, {1209, 697, 1.12}, {0, 0, 1.19}});
  // A comma right after a key: its gap, then the pause.
  ExpectSchedule(Driver("1,"), {{1209, 697, 0.12}, {0, 0, 0.19}, {0, 0, 1.19}});
}

TEST(TouchToneSchedule, EndTimesAreARunningSum) {
  // Ten keys: the accumulated end time, not 10 x 0.19.
  EXPECT_EQ(Driver("5551234567").TotalDuration(), 1.8999999999999997);
}

TEST(TouchToneSchedule, NonDialableCharactersAreSkipped) {
  const KWM_TouchToneSynth plain = Driver("5551234567");
  const KWM_TouchToneSynth dressed = Driver("(555) 123-4567");
  ASSERT_EQ(dressed.SegmentCount(), 20);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(dressed.Segments()[i].omegaHigh, plain.Segments()[i].omegaHigh);
    EXPECT_EQ(dressed.Segments()[i].omegaLow, plain.Segments()[i].omegaLow);
    EXPECT_EQ(dressed.Segments()[i].endTime, plain.Segments()[i].endTime);
  }
  std::string high;
  // The counter is an int so that the loop can pass 0xFF and end; the cast then yields the same
  // byte in a plain char.
  for (int b = 0x80; b <= 0xFF; ++b) high += static_cast<char>(b);
  for (const std::string& dial : {std::string(), std::string("-( )"), std::string("qQzZ"),
                                  std::string(" +./!\t\x01"), high}) {
    KWM_TouchToneSynth synth = Driver(dial.c_str());
    EXPECT_EQ(synth.SegmentCount(), 0) << dial;
    EXPECT_EQ(synth.TotalDuration(), 0.0);
    // Filled with 7 so that a zero afterwards proves that Sample wrote it.
    double out[MaxChannels] = {7, 7};
    for (double t : {-1.0, 0.0, 0.05, 1.0}) {
      synth.Sample(t, out);
      EXPECT_EQ(out[0], 0.0);
    }
  }
}

// Every character and the frequencies it dials (0 when it dials nothing).
TEST(TouchToneSchedule, KeypadAndLetters) {
  struct Case {
    char ch;
    double highHz, lowHz;
  };
  std::vector<Case> cases = {{'1', 1209, 697}, {'2', 1336, 697}, {'3', 1477, 697}, {'4', 1209, 770},
                             {'5', 1336, 770}, {'6', 1477, 770}, {'7', 1209, 852}, {'8', 1336, 852},
                             {'9', 1477, 852}, {'*', 1209, 941}, {'0', 1336, 941}, {'#', 1477, 941},
                             {'q', 0, 0},      {'Q', 0, 0},      {'z', 0, 0},      {'Z', 0, 0},
                             {'-', 0, 0},      {'@', 0, 0}};
  const char* letters[] = {"ABC", "DEF", "GHI", "JKL", "MNO", "PRS", "TUV", "WXY"};
  // Copies of the entries for '2' to '9', in step with letters. References into cases would dangle
  // once push_back makes the vector grow.
  const Case keys[] = {cases[1], cases[2], cases[3], cases[4],
                       cases[5], cases[6], cases[7], cases[8]};
  for (int k = 0; k < 8; ++k) {
    for (const char* l = letters[k]; *l; ++l) {
      cases.push_back({*l, keys[k].highHz, keys[k].lowHz});
      cases.push_back({static_cast<char>(*l - 'A' + 'a'), keys[k].highHz, keys[k].lowHz});
    }
  }
  KWM_TouchToneSynth synth = Driver("");
  for (const Case& c : cases) {
    // The -1 values show whether DecodeKey wrote to the segment; a refused character must leave
    // them.
    ToneSegment seg{-1, -1, -1};
    const int accepted = synth.DecodeKey(static_cast<unsigned char>(c.ch), &seg);
    if (c.highHz == 0) {
      EXPECT_EQ(accepted, 0) << c.ch;
      EXPECT_EQ(seg.omegaHigh, -1) << "left untouched: " << c.ch;
    } else {
      EXPECT_EQ(accepted, 1) << c.ch;
      // Exact equality holds although kTwoPi is grouped differently elsewhere, since doubling a
      // double loses nothing.
      EXPECT_EQ(seg.omegaHigh, c.highHz * 2.0 * 3.141592653589793) << c.ch;
      EXPECT_EQ(seg.omegaLow, c.lowHz * 2.0 * 3.141592653589793) << c.ch;
      // DecodeKey puts the segment's own length in endTime, 0.12 for a key and 1.0 for a comma; in
      // Segments() the same field counts from the start of the schedule.
      EXPECT_EQ(seg.endTime, 0.12) << c.ch;
    }
  }
  ToneSegment pause{};
  EXPECT_EQ(synth.DecodeKey(',', &pause), 1);
  EXPECT_EQ(pause.omegaHigh, 0.0);
  EXPECT_EQ(pause.endTime, 1.0);
  // Signed bytes, as a plain char of 0x80..0xFF would pass them, are no letters either.
  EXPECT_EQ(synth.DecodeKey(-61, &pause), 0);
}

TEST(TouchToneSample, WorkedValues) {
  KWM_TouchToneSynth synth = Driver("5A");
  EXPECT_EQ(synth.NumChannels(), 1);
  struct Case {
    double t, value, tolerance;
  };
  // The phase runs from time zero, not from the start of the segment. At 0.05, 1336 Hz has made
  // 66.8 cycles and 770 Hz 38.5, so sin(0.8 cycle) + 0 = -0.95106, times 15000. At 0.25, inside
  // the A, 334 and 174.25 cycles give 0 + 1.
  const Case cases[] = {{-0.01, 0.0, 0.0}, {0.05, -14265.85, 0.01}, {0.12, 22389.18, 0.01},
                        {0.15, 0.0, 0.0},  {0.25, 15000.0, 0.01},   {0.38, 0.0, 0.0},
                        {0.39, 0.0, 0.0}};
  std::vector<double> ascending;
  for (const Case& c : cases) {
    double out[MaxChannels] = {1, 1};
    synth.Sample(c.t, out);
    EXPECT_NEAR(out[0], c.value, c.tolerance) << "t=" << c.t;
    // The synthesizer has one channel, yet Sample must also clear the second slot, which was set
    // to 1.
    EXPECT_EQ(out[1], 0.0);
    ascending.push_back(out[0]);
  }
  // Backwards in time gives the same values.
  for (int i = static_cast<int>(std::size(cases)) - 1; i >= 0; --i) {
    double out[MaxChannels];
    synth.Sample(cases[i].t, out);
    EXPECT_EQ(out[0], ascending[static_cast<std::size_t>(i)]) << "t=" << cases[i].t;
  }
}

TEST(TouchToneSample, OffsetInsideTheScheduleOnly) {
  KWM_TouchToneSynth synth = Driver("5,", 100.0);
  double out[MaxChannels];
  // The last time is the end of the schedule, which still belongs to it and so carries the offset.
  for (double t : {0.15, 0.19, 0.5, 1.19}) {
    synth.Sample(t, out);
    EXPECT_EQ(out[0], 100.0) << "silence at t=" << t;
  }
  for (double t : {-0.5, -1e-9, 1.1900001, 5.0}) {
    synth.Sample(t, out);
    EXPECT_EQ(out[0], 0.0) << "outside at t=" << t;
  }
}

TEST(TouchToneSample, SegmentOwnsItsEndTime) {
  KWM_TouchToneSynth synth = Driver("1");
  const double end = synth.Segments()[0].endTime;
  double out[MaxChannels];
  synth.Sample(end, out);
  // Same order of operations as the synthesizer's, as the next check is exact.
  const double expected = (std::sin(1209 * kTwoPi * end) + std::sin(697 * kTwoPi * end)) * 15000.0;
  EXPECT_EQ(out[0], expected);
  EXPECT_NE(out[0], 0.0);
}

TEST(TouchToneSample, EachToneCarriesExactlyItsKeyAndGapsAreSilent) {
  const std::string dial = "123456789*0#";
  KWM_TouchToneSynth synth = Driver(dial.c_str());
  const double rate = 22050;
  double begin = 0;
  std::string heard;
  for (int i = 0; i < synth.SegmentCount(); ++i) {
    const double end = synth.Segments()[i].endTime;
    std::vector<double> block;
    double out[MaxChannels];
    double peak = 0;
    // Starts one step late because the time begin still belongs to the segment before.
    for (double t = begin + 1 / rate; t < end; t += 1 / rate) {
      synth.Sample(t, out);
      block.push_back(out[0]);
      peak = std::max(peak, std::fabs(out[0]));
    }
    EXPECT_LE(peak, 30000.0);
    const char key = testing::DetectKey(block.data(), block.size(), rate);
    // Without commas in the dial string, tones have even indexes and gaps odd ones.
    if (i % 2 == 1) {
      EXPECT_EQ(peak, 0.0) << "gap " << i;
    } else {
      heard += key;
    }
    begin = end;
  }
  EXPECT_EQ(heard, dial);
}

TEST(TouchToneLimits, LongestScheduleIsBuilt) {
  const std::string commas(KWM_TouchToneSynth::kMaxSegments, ',');
  EXPECT_EQ(KWM_TouchToneSynth::kMaxSegments, 2730);
  KWM_TouchToneSynth synth = Driver(commas.c_str());
  EXPECT_EQ(synth.SegmentCount(), 2730);
  EXPECT_EQ(synth.TotalDuration(), 2730.0);
}

// A dial string that does not fit is reported, never the end of the
// process: the constructor leaves a silent synthesizer that says why, and
// Create makes none.
TEST(TouchToneLimits, TooLongADialStringIsReported) {
  struct Case {
    std::string dial;
    const char* reason;
  };
  // Just over the limit both ways: 1365 keys would fill 2730 segments exactly, one more needs
  // 2732. The reason names the full need, not the count at which building stopped.
  const Case cases[] = {
      {std::string(1366, '5'), "dial string too long: 2732 segments, at most 2730"},
      {std::string(2731, ','), "dial string too long: 2731 segments, at most 2730"},
  };
  for (const Case& c : cases) {
    KWM_TouchToneSynth synth = Driver(c.dial.c_str());
    EXPECT_EQ(synth.BuildStatus().code(), StatusCode::InvalidArgument);
    EXPECT_EQ(synth.BuildStatus().reason(), c.reason);
    EXPECT_EQ(synth.SegmentCount(), 0);
    EXPECT_EQ(synth.TotalDuration(), 0.0);
    double out[MaxChannels] = {1, 1};
    // A time that would fall in the first tone or pause had the schedule been built.
    synth.Sample(0.01, out);
    EXPECT_EQ(out[0], 0.0);

    std::unique_ptr<KWM_TouchToneSynth> made;
    const Status status = KWM_TouchToneSynth::Create(c.dial.c_str(), TouchToneSettings{}, made);
    EXPECT_EQ(status.reason(), c.reason);
    EXPECT_EQ(made, nullptr);
  }
  std::unique_ptr<KWM_TouchToneSynth> made;
  ASSERT_TRUE(KWM_TouchToneSynth::Create("5,5", TouchToneSettings{}, made).ok());
  ASSERT_NE(made, nullptr);
  // Two for each 5 and one for the comma.
  EXPECT_EQ(made->SegmentCount(), 5);
  EXPECT_TRUE(made->BuildStatus().ok());
}

}  // namespace
}  // namespace dialwav

namespace dialwav {
namespace {

// Upper-case A to D on the fourth column with the option, on their letters'
// keys without it; lower case always on the letters' keys.
TEST(TouchToneSettings, FourthColumn) {
  constexpr double kTwoPi = 2.0 * 3.141592653589793;
  TouchToneSettings settings;
  settings.fourthColumn = true;
  const KWM_TouchToneSynth column("ABCDabcd", settings);
  const KWM_TouchToneSynth letters("ABCD", TouchToneSettings{});
  const double rows[4] = {697, 770, 852, 941};
  ASSERT_EQ(column.SegmentCount(), 16);
  // Tones sit at even indexes, so the four upper-case letters take 0 to 6 and the lower-case ones
  // 8 to 14.
  for (int k = 0; k < 4; ++k) {
    EXPECT_DOUBLE_EQ(column.Segments()[2 * k].omegaHigh, 1633 * kTwoPi) << k;
    EXPECT_DOUBLE_EQ(column.Segments()[2 * k].omegaLow, rows[k] * kTwoPi) << k;
    // a, b, c on key 2 (697 / 1336 Hz), d on key 3 (697 / 1477 Hz).
    EXPECT_DOUBLE_EQ(column.Segments()[8 + 2 * k].omegaHigh, (k < 3 ? 1336 : 1477) * kTwoPi) << k;
    EXPECT_DOUBLE_EQ(letters.Segments()[2 * k].omegaHigh, (k < 3 ? 1336 : 1477) * kTwoPi) << k;
  }
}

// Unequal levels: each component at its own peak, by the formula.
TEST(TouchToneSettings, TwoLevels) {
  TouchToneSettings settings;
  settings.lowLevel = 1000.0;
  settings.highLevel = 2000.0;
  settings.toneDuration = 0.05;
  settings.gapDuration = 0.03;
  KWM_TouchToneSynth synth("1", settings);
  EXPECT_DOUBLE_EQ(synth.TotalDuration(), 0.08);
  // These times lie inside the 0.05 s tone; later ones would meet the gap.
  for (double t : {0.001, 0.0123, 0.04}) {
    double v[MaxChannels];
    synth.Sample(t, v);
    const double expected = std::sin(1209 * 2.0 * 3.141592653589793 * t) * 2000.0 +
                            std::sin(697 * 2.0 * 3.141592653589793 * t) * 1000.0;
    EXPECT_DOUBLE_EQ(v[0], expected) << t;
  }
}

}  // namespace
}  // namespace dialwav
