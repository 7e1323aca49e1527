// SPDX-License-Identifier: MIT
// The key decisions on made-up sequences of windows, without any signal:
// how many windows make a key, where it begins and ends, its level, the
// pause that parts two presses, the frequency and twist limits.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "dialwav/detect/key_decisions.h"

namespace dialwav::detect {
namespace {

constexpr double kPower = 1e6;  // each tone's, in 16-bit units

// A window inside a steady tone pair of the key at (row, column), its
// tones offset relative to nominal and the high one twistDb above the low.
WindowRecord KeyWindow(std::int64_t index, int row, int column, double offset = 0.0,
                       double twistDb = 0.0) {
  WindowRecord w;
  w.index = index;
  w.row = row;
  w.column = column;
  for (int k = 0; k < kGroupSize; ++k) {
    w.lowPowers[k] = 1.0;
    w.highPowers[k] = 1.0;
  }
  w.lowPower = w.lowPowers[row] = kPower;
  w.highPower = w.highPowers[column] = kPower * std::pow(10.0, twistDb / 10.0);
  // The phase advance over one block of a tone offset off hz.
  auto advance = [offset](double hz) {
    return std::polar(1.0, 2.0 * kPi * offset * hz * kBlockLength / kInternalRate);
  };
  w.lowAdvance = advance(kLowHz[row]);
  w.highAdvance = advance(kHighHz[column]);
  w.lowOffset = w.highOffset = offset;
  w.lowSteady = w.highSteady = w.flat = true;
  w.share = 0.99;
  return w;
}

// A window without any tone.
WindowRecord Empty(std::int64_t index) {
  WindowRecord w;
  w.index = index;
  return w;
}

struct Piece {
  int windows;  // of the key, or empty when key is 0
  char key;
};

// The keys of windows from index 10 on: pieces of a key's windows and of
// empty ones, then enough empty ones to end any run.
std::vector<DtmfTone> Decide(const std::vector<Piece>& pieces, const DecisionLimits& limits = {},
                             double offset = 0.0, double twistDb = 0.0) {
  KeyDecisions decisions(limits);
  std::int64_t index = 10;
  for (const Piece& p : pieces) {
    for (int i = 0; i < p.windows; ++i, ++index) {
      if (p.key == 0) {
        decisions.Take(Empty(index));
        continue;
      }
      int row = 0, column = 0;
      for (int r = 0; r < kGroupSize; ++r) {
        for (int c = 0; c < kGroupSize; ++c) {
          if (kKeys[r][c] == p.key) row = r, column = c;
        }
      }
      decisions.Take(KeyWindow(index, row, column, offset, twistDb));
    }
  }
  for (int i = 0; i < 40; ++i, ++index) decisions.Take(Empty(index));
  decisions.Finish();
  return decisions.Tones();
}

std::string Keys(const std::vector<DtmfTone>& tones) {
  std::string keys;
  for (const DtmfTone& t : tones) keys += t.key;
  return keys;
}

// A key's first window stands for no advance; the minimum of flat windows
// counts the others: 5 windows make a key, 4 do not, and a limit of 2
// windows takes 3.
TEST(KeyDecisions, WindowsThatMakeAKey) {
  EXPECT_EQ(Keys(Decide({{4, '5'}})), "");
  EXPECT_EQ(Keys(Decide({{5, '5'}})), "5");
  DecisionLimits two;
  two.minHits = two.minFlatWindows = 2;
  EXPECT_EQ(Keys(Decide({{2, '5'}}, two)), "");
  EXPECT_EQ(Keys(Decide({{3, '5'}}, two)), "5");
}

// A key reaches from its first window's first block to its last window's
// last one; its level is that of its two tones together.
TEST(KeyDecisions, StartEndAndLevel) {
  const std::vector<DtmfTone> tones = Decide({{3, 0}, {8, '#'}});
  ASSERT_EQ(tones.size(), 1u);
  EXPECT_EQ(tones[0].key, '#');
  EXPECT_DOUBLE_EQ(tones[0].start, (13 - 3) * 0.004);
  EXPECT_DOUBLE_EQ(tones[0].end, (13 + 8) * 0.004);
  EXPECT_NEAR(tones[0].level, 10.0 * std::log10(2 * kPower / kFullScalePower), 1e-9);
}

// Windows without the key: fewer than the end's misses join two presses of
// one key, as many part them; a longer limit joins them again. Another key
// right after a key is a key of its own.
TEST(KeyDecisions, PausesBetweenPresses) {
  EXPECT_EQ(Keys(Decide({{8, '1'}, {3, 0}, {8, '1'}})), "1");
  EXPECT_EQ(Keys(Decide({{8, '1'}, {5, 0}, {8, '1'}})), "11");
  DecisionLimits longer;
  longer.endMisses = longer.sagWindows = 10;
  EXPECT_EQ(Keys(Decide({{8, '1'}, {5, 0}, {8, '1'}}, longer)), "1");
  EXPECT_EQ(Keys(Decide({{8, '1'}, {8, '2'}, {8, '3'}})), "123");
}

// The run's frequency and twist against the limits.
TEST(KeyDecisions, FrequencyAndTwistLimits) {
  struct Case {
    double offset, twistDb;
    bool key;
  };
  const Case cases[] = {
      {0.015, 0, true},  {-0.019, 0, true}, {0.021, 0, false}, {-0.03, 0, false},
      {0, 5.9, true},    {0, 6.1, false},   {0, -9.9, true},   {0, -10.1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Keys(Decide({{8, '9'}}, {}, c.offset, c.twistDb)), c.key ? "9" : "")
        << c.offset << " " << c.twistDb;
  }
  DecisionLimits wide;
  wide.toneDeviation = 0.04;
  wide.minTwistDb = -12;
  wide.maxTwistDb = 8;
  EXPECT_EQ(Keys(Decide({{8, '9'}}, wide, -0.03, 0)), "9");
  EXPECT_EQ(Keys(Decide({{8, '9'}}, wide, 0, 7.5)), "9");
  EXPECT_EQ(Keys(Decide({{8, '9'}}, wide, 0, -11.5)), "9");
}

// Faint windows of one key (speech or music in a gap, 60 dB under the
// keys), then a loud key whose tones leak into every other filter 30 dB
// below them, that is far above the faint run's level: the loud key is
// heard, whether it shares a tone with the faint run or not, right after it
// or after a gap, and also after a faint run long enough to be a key itself.
TEST(KeyDecisions, FaintRunBeforeALoudKey) {
  struct Case {
    int faintWindows;
    int gap;
    int keyWindows;
    char faint;
    char key;
    const char* keys;
  };
  const Case cases[] = {
      {1, 0, 8, '1', '5', "5"}, {2, 0, 6, '1', '5', "5"},  {1, 0, 8, '4', '5', "5"},
      {2, 2, 8, '6', '5', "5"}, {2, 3, 6, '1', '9', "9"},  {2, 0, 6, '8', '5', "5"},
      {8, 2, 8, '1', '5', "15"}, {8, 0, 8, '2', '5', "25"},
  };
  constexpr double kFaint = 1.0, kLoud = 1e6, kLeak = 1e3;
  for (const Case& c : cases) {
    KeyDecisions decisions;
    std::int64_t index = 10;
    auto take = [&decisions, &index](char key, double power, double leak) {
      int row = 0, column = 0;
      for (int r = 0; r < kGroupSize; ++r) {
        for (int k = 0; k < kGroupSize; ++k) {
          if (kKeys[r][k] == key) row = r, column = k;
        }
      }
      WindowRecord w = KeyWindow(index++, row, column);
      for (int k = 0; k < kGroupSize; ++k) w.lowPowers[k] = w.highPowers[k] = leak;
      w.lowPower = w.lowPowers[row] = power;
      w.highPower = w.highPowers[column] = power;
      decisions.Take(w);
    };
    for (int i = 0; i < c.faintWindows; ++i) take(c.faint, kFaint, kFaint * 1e-3);
    for (int i = 0; i < c.gap; ++i) decisions.Take(Empty(index++));
    for (int i = 0; i < c.keyWindows; ++i) take(c.key, kLoud, kLeak);
    for (int i = 0; i < 40; ++i) decisions.Take(Empty(index++));
    decisions.Finish();
    EXPECT_EQ(Keys(decisions.Tones()), c.keys)
        << c.faintWindows << " of " << c.faint << ", " << c.gap << " empty, then " << c.key;
  }
}

// A window in which the run's tones are still the strongest, although no
// longer a key's (a dropout, or a sound over the key for a moment), holds the
// run: the key is one key, and its windows on either side count together.
TEST(KeyDecisions, DropoutHoldsTheKey) {
  for (int held : {1, 3, 6, 12}) {
    KeyDecisions decisions;
    std::int64_t index = 10;
    for (int i = 0; i < 3; ++i) decisions.Take(KeyWindow(index++, 1, 1));
    for (int i = 0; i < held; ++i) {
      WindowRecord w = KeyWindow(index++, 1, 1);
      w.row = w.column = -1;  // refused, for its share say
      w.lowPowers[1] = w.highPowers[1] = kPower / 3;
      decisions.Take(w);
    }
    for (int i = 0; i < 3; ++i) decisions.Take(KeyWindow(index++, 1, 1));
    for (int i = 0; i < 40; ++i) decisions.Take(Empty(index++));
    decisions.Finish();
    EXPECT_EQ(Keys(decisions.Tones()), "5") << held;
  }
}

// A key begins or ends as an oscillator switched on or off does: around the
// run, a tone that was there before it and stays after it at its level
// shows no edge. The high tone's edge, on either side, makes a key near
// nominal (sound below 1 kHz may fill the low tone's filter); a pair more
// than 1 % off must show both tones switching at once on one side.
TEST(KeyDecisions, EveryKeyBeginsOrEndsAsAnOscillator) {
  struct Case {
    double offset;
    bool lowBefore, highBefore, lowAfter, highAfter;  // the tone held there
    bool key;
  };
  const Case cases[] = {
      {0.0, false, false, false, false, true},  {0.012, false, false, false, false, true},
      {0.0, true, false, true, false, true},    {0.012, true, false, true, false, false},
      {0.0, false, true, false, true, false},   {0.0, true, true, true, true, false},
      {0.012, true, true, false, false, true},  {0.012, false, false, true, true, true},
      {0.0, true, false, false, true, true},    {0.012, true, false, false, true, false},
      {0.0, false, true, true, false, true},    {0.0, true, true, true, false, true},
  };
  for (const Case& c : cases) {
    KeyDecisions decisions;
    std::int64_t index = 10;
    auto around = [&decisions, &index](bool low, bool high) {
      for (int i = 0; i < 10; ++i) {
        WindowRecord w = Empty(index++);
        for (int k = 0; k < kGroupSize; ++k) w.lowPowers[k] = w.highPowers[k] = 1.0;
        if (low) w.lowPowers[1] = kPower;
        if (high) w.highPowers[1] = kPower;
        decisions.Take(w);
      }
    };
    around(c.lowBefore, c.highBefore);
    for (int i = 0; i < 8; ++i) decisions.Take(KeyWindow(index++, 1, 1, c.offset));
    around(c.lowAfter, c.highAfter);
    for (int i = 0; i < 40; ++i) decisions.Take(Empty(index++));
    decisions.Finish();
    EXPECT_EQ(Keys(decisions.Tones()), c.key ? "5" : "")
        << c.lowBefore << c.highBefore << " " << c.lowAfter << c.highAfter << " off " << c.offset;
  }
}

// Over the whole run, a filter's blocks add up in phase when they hold one
// steady tone, and largely cancel when a neighbour a quarter turn per block
// away (62.5 Hz) is louder than the tone. A pair more than 1 % off nominal
// needs one pure filter (music may fill the low one); both impure, as a
// chord's two notes with their neighbours are, make no key. Near nominal
// the purity is not asked (a line's echo takes some of it).
TEST(KeyDecisions, APairOffNominalHoldsOnePureToneOverTheRun) {
  struct Case {
    double offset;
    double lowNeighbour, highNeighbour;  // amplitude against the tone's
    bool key;
  };
  const Case cases[] = {
      {0.012, 0.0, 0.0, true}, {0.012, 1.5, 0.0, true}, {0.012, 0.0, 1.5, true},
      {0.012, 0.5, 0.5, true}, {0.012, 1.5, 1.5, false}, {0.0, 1.5, 1.5, true},
  };
  for (const Case& c : cases) {
    KeyDecisions decisions;
    std::int64_t index = 10;
    const double amplitude = std::sqrt(kPower);
    for (int i = 0; i < 12; ++i, ++index) {
      WindowRecord w = KeyWindow(index, 0, 0, c.offset);
      const auto k = static_cast<double>(i);
      const std::complex<double> neighbour = std::polar(1.0, kPi / 2.0 * k);
      w.lowBlock = amplitude * std::pow(w.lowAdvance, k) * (1.0 + c.lowNeighbour * neighbour);
      w.highBlock = amplitude * std::pow(w.highAdvance, k) * (1.0 + c.highNeighbour * neighbour);
      decisions.Take(w);
    }
    for (int i = 0; i < 40; ++i) decisions.Take(Empty(index++));
    decisions.Finish();
    EXPECT_EQ(Keys(decisions.Tones()), c.key ? "1" : "")
        << c.offset << " " << c.lowNeighbour << " " << c.highNeighbour;
  }
}

// Amid weak windows a run must be steady, on one flat window more than a
// key needs; or on as many as a key needs when its tones last 45 ms,
// measured in time from the windows' amplitudes: the sound around a key
// may break the flatness of one of its windows, not its length. The
// windows here have no taper, so each lasts one block of 4 ms.
TEST(KeyDecisions, ASteadyRunCountsItsFlatWindowsOrItsDuration) {
  struct Case {
    int flat, unflat;  // windows with the key, within 2 dB of the one before or not
    bool key;
  };
  const Case cases[] = {
      {5, 0, true},    // 6 windows: 5 flat ones after the first
      {4, 0, false},   // 20 ms on 4 flat windows
      {4, 7, true},    // 48 ms on 4 flat windows
      {4, 6, false},   // 44 ms
      {3, 12, false},  // fewer flat windows than a key needs, however long
  };
  for (const Case& c : cases) {
    KeyDecisions decisions;
    std::int64_t index = 10;
    for (int i = 0; i < 10; ++i) decisions.Take(Empty(index++));
    auto weak = [&index](bool flat) {
      WindowRecord w = KeyWindow(index++, 1, 1);
      w.weak = true;
      w.share = 0.7;
      w.flat = flat;
      return w;
    };
    decisions.Take(weak(true));  // the first: no advance of its own to count
    for (int i = 0; i < c.unflat; ++i) decisions.Take(weak(false));
    for (int i = 0; i < c.flat; ++i) decisions.Take(weak(true));
    for (int i = 0; i < 40; ++i) decisions.Take(Empty(index++));
    decisions.Finish();
    EXPECT_EQ(Keys(decisions.Tones()), c.key ? "5" : "") << c.flat << " flat, " << c.unflat << " not";
  }
}

}  // namespace
}  // namespace dialwav::detect
