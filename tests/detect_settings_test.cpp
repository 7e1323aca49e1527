// SPDX-License-Identifier: MIT
// The detector's settings: their ranges and reasons, the status of a
// detector that cannot hear, and each setting moving its own limit alone.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dialwav/detect/dtmf_detector.h"
#include "dialwav/detect/key_decisions.h"
#include "dialwav/detect/wave_decode.h"
#include "support/memory_files.h"
#include "support/wave_bytes.h"
#include "support/signals.h"

namespace dialwav {
namespace {

using testing::Keys;
using testing::Signal;

// Runs a whole signal through one detector in a single Process call and returns the keys as a
// string. The rates used here are whole numbers, so the cast to an integer loses nothing. Finish
// has to come before TakeTones, as it marks the end of the input.
std::string KeysOf(const Signal& s, const DtmfDetectorSettings& settings) {
  DtmfDetector detector(static_cast<std::uint32_t>(s.rate), settings);
  const std::vector<std::int16_t> pcm = s.Pcm();
  detector.Process(pcm.data(), pcm.size());
  detector.Finish();
  return Keys(detector.TakeTones());
}

// Starts from the defaults and changes one field at a time, so each verdict depends on that field
// alone.
TEST(DtmfDetectorSettings, RangesAndReasons) {
  EXPECT_TRUE(DtmfDetectorSettings{}.Validate().ok());
  struct Case {
    // A pointer to member lets one loop write a different setting for each row.
    double DtmfDetectorSettings::*field;
    double low, high;
    // The text is compared in full, so it also pins how the value is printed: 10 - 0.01 has to
    // appear as 9.99.
    const char* reasonBelow;  // for low - 0.01
  };
  const Case cases[] = {
      {&DtmfDetectorSettings::minToneMs, 10, 1000,
       "minimum tone of 9.99 ms; 10 to 1000 ms are taken"},
      {&DtmfDetectorSettings::minPauseMs, 5, 1000,
       "minimum pause of 4.99 ms; 5 to 1000 ms are taken"},
      {&DtmfDetectorSettings::tolerancePercent, 0.5, 5,
       "frequency tolerance of 0.49 %; 0.5 to 5 % are taken"},
      {&DtmfDetectorSettings::forwardTwistDb, 0, 20,
       "forward twist of -0.01 dB; 0 to 20 dB are taken"},
      {&DtmfDetectorSettings::reverseTwistDb, 0, 20,
       "reverse twist of -0.01 dB; 0 to 20 dB are taken"},
      {&DtmfDetectorSettings::minLevelDbfs, -90, 0,
       "minimum level of -90.01 dBFS; -90 to 0 dBFS are taken"},
  };
  for (const Case& c : cases) {
    // Both ends of a range belong to it.
    for (double v : {c.low, c.high}) {
      DtmfDetectorSettings s;
      s.*c.field = v;
      EXPECT_TRUE(s.Validate().ok()) << v;
    }
    DtmfDetectorSettings s;
    s.*c.field = c.low - 0.01;
    const Status below = s.Validate();
    EXPECT_EQ(below.code(), StatusCode::InvalidArgument);
    EXPECT_EQ(below.reason(), c.reasonBelow);
    // NaN needs its own check because every ordered comparison with it is false: a test for "below
    // low or above high" would let it pass.
    for (double v : {c.high + 0.01, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()}) {
      s.*c.field = v;
      EXPECT_FALSE(s.Validate().ok()) << c.reasonBelow << " / " << v;
    }
  }
}

// A detector that cannot hear says why, and takes nothing.
TEST(DtmfDetectorSettings, StatusOfADetectorThatCannotHear) {
  // One key '5' of 100 ms at 8 kHz. These same samples go to every detector below, whatever rate
  // it was told.
  Signal s(8000, 0.5);
  s.AddKey('5', 0.1, 0.1);
  const std::vector<std::int16_t> pcm = s.Pcm();
  DtmfDetectorSettings narrow;
  narrow.tolerancePercent = 9;
  struct Case {
    std::uint32_t rate;
    StatusCode code;
    DtmfDetectorSettings settings;
    const char* reason;
  };
  // The refused rates lie 1 Hz outside each end of the range, and the tolerance of 9 % lies above
  // its limit of 5 %.
  const Case cases[] = {
      {8000, StatusCode::Ok, {}, ""},
      {7999, StatusCode::Unsupported, {}, "sample rate of 7999 Hz; 8000 to 768000 Hz are decoded"},
      {768001, StatusCode::Unsupported, {},
       "sample rate of 768001 Hz; 8000 to 768000 Hz are decoded"},
      {8000, StatusCode::InvalidArgument, narrow,
       "frequency tolerance of 9 %; 0.5 to 5 % are taken"},
  };
  for (const Case& c : cases) {
    DtmfDetector detector(c.rate, c.settings);
    EXPECT_EQ(detector.status().code(), c.code) << c.reason;
    EXPECT_EQ(detector.status().reason(), c.reason);
    // The static check has to give the same code and reason as the constructed detector's status.
    const Status checked = DtmfDetector::Check(c.rate, c.settings);
    EXPECT_EQ(checked.code(), c.code);
    EXPECT_EQ(checked.reason(), c.reason);
    detector.Process(pcm.data(), pcm.size());
    detector.Finish();
    // The Ok row shows that the samples do hold a key, so an empty result in the other rows comes
    // from the refusal.
    EXPECT_EQ(Keys(detector.TakeTones()), c.code == StatusCode::Ok ? "5" : "") << c.reason;
  }
}

// The defaults are the detector's own limits, counted in windows.
TEST(DtmfDetectorSettings, DefaultsAreTheDetectorsLimits) {
  // The comparisons are exact, so the conversion from the settings' units has to land on the
  // constants themselves. The minimum level is read from the settings, not from these limits.
  const detect::DecisionLimits l = detect::DecisionLimits::From(DtmfDetectorSettings{});
  EXPECT_EQ(l.minHits, DtmfDetector::kMinHits);
  EXPECT_EQ(l.minFlatWindows, DtmfDetector::kMinFlatWindows);
  EXPECT_EQ(l.minSteadyWindows, DtmfDetector::kMinSteadyWindows);
  EXPECT_EQ(l.endMisses, DtmfDetector::kEndMisses);
  EXPECT_EQ(l.sagWindows, DtmfDetector::kSagWindows);
  EXPECT_EQ(l.toneDeviation, DtmfDetector::kToneDeviation);
  EXPECT_EQ(l.steadyDeviation, DtmfDetector::kSteadyDeviation);
  EXPECT_EQ(l.minTwistDb, DtmfDetector::kMinTwistDb);
  EXPECT_EQ(l.maxTwistDb, DtmfDetector::kMaxTwistDb);
  EXPECT_EQ(DtmfDetectorSettings{}.minLevelDbfs, DtmfDetector::kMinToneDbfs);
}

// Each setting refuses the keys of its own case and leaves the others'
// cases as the defaults hear them, at 8 kHz and at 44.1 kHz.
TEST(DtmfDetectorSettings, EachMovesOnlyItsOwnLimit) {
  struct Case {
    const char* what;
    double DtmfDetectorSettings::*field;
    double value;
    // Tone and gap are in seconds, offset is a fraction of the frequency (0.015 is 1.5 %), and
    // amplitude is in 16-bit units.
    double tone, gap, offset, twistDb, amplitude;
    const char* keys;       // dialled
    const char* withValue;  // heard with the setting
  };
  // About 103.6 in 16-bit units.
  const double quiet = 32768.0 * std::pow(10.0, -50.0 / 20.0);  // -50 dBFS a tone
  // Each value is strict enough to hit its own row and loose enough to spare the rest: a minimum
  // tone of 45 ms refuses the 30 ms tones but not the 60 ms ones elsewhere. Too short a pause
  // refuses nothing; it joins the four presses of 5 into one. The amplitude of 10000 is about -10
  // dBFS, well above the -40 dBFS limit.
  const Case cases[] = {
      {"30 ms tones", &DtmfDetectorSettings::minToneMs, 45, 0.03, 0.06, 0, 0, 10000, "1234", ""},
      {"25 ms pauses", &DtmfDetectorSettings::minPauseMs, 40, 0.06, 0.025, 0, 0, 10000, "5555",
       "5"},
      {"1.5 % off", &DtmfDetectorSettings::tolerancePercent, 1, 0.06, 0.06, 0.015, 0, 10000,
       "6789", ""},
      {"twist +4 dB", &DtmfDetectorSettings::forwardTwistDb, 2, 0.06, 0.06, 0, 4, 10000, "*0#D",
       ""},
      {"twist -8 dB", &DtmfDetectorSettings::reverseTwistDb, 6, 0.06, 0.06, 0, -8, 10000, "ABC0",
       ""},
      {"tones at -50 dBFS", &DtmfDetectorSettings::minLevelDbfs, -40, 0.06, 0.06, 0, 0, quiet,
       "2580", ""},
  };
  for (double rate : {8000.0, 44100.0}) {
    std::vector<Signal> signals;
    for (const Case& c : cases) {
      const std::size_t n = std::char_traits<char>::length(c.keys);
      // For the first row this is 0.1 + 4 * 0.09 = 0.46 s, with keys starting at 0.05, 0.14, 0.23
      // and 0.32 s.
      Signal s(rate, 0.1 + n * (c.tone + c.gap));
      for (std::size_t i = 0; i < n; ++i) {
        s.AddKey(c.keys[i], 0.05 + i * (c.tone + c.gap), c.tone, c.amplitude, c.offset, c.offset,
                 c.twistDb);
      }
      // The defaults must hear every key first; otherwise an empty result under a stricter setting
      // would prove nothing.
      EXPECT_EQ(KeysOf(s, {}), c.keys) << c.what << " at " << rate;
      signals.push_back(s);
    }
    // Every setting meets every signal, and signals[k] was made from cases[k], so the two must
    // stay in the same order.
    for (const Case& setting : cases) {
      DtmfDetectorSettings s;
      s.*setting.field = setting.value;
      for (std::size_t k = 0; k < signals.size(); ++k) {
        // Comparing addresses works because setting is a reference into cases, not a copy.
        const bool own = &cases[k] == &setting;
        EXPECT_EQ(KeysOf(signals[k], s), own ? setting.withValue : cases[k].keys)
            << cases[k].what << " at " << rate << " Hz, with the setting of " << setting.what;
      }
    }
  }
}

// DecodeWave with the detectors' settings: they move its limits, and settings out of range
// or a rate the detector does not take are its status, with no key.
TEST(DtmfDetectorSettings, DecodeWaveTakesThemAndReportsAStatus) {
  auto decode = [](std::uint32_t rate, const DtmfDetectorSettings& settings,
                   std::string& keys) {
    Signal s(rate, 0.6);
    // The '7' lasts 100 ms and the '#' 30 ms, so a minimum tone between the two separates them.
    s.AddKey('7', 0.1, 0.1).AddKey('#', 0.3, 0.03);
    testing::WaveLayout layout;
    layout.rate = rate;
    std::vector<double> values;
    // The signal holds 16-bit units, while the encoder is given values with full scale at 1.0.
    for (double v : s.values) values.push_back(v / 32768.0);
    const testing::Bytes file =
        testing::WaveFile(layout, testing::EncodeSamples(SampleEncoding::Pcm, 16, values));
    WaveReader reader;
    EXPECT_EQ(reader.Open(testing::PipeOf(file)), RiffStatus::Ok);
    // Cleared on each call, so keys from an earlier decode cannot hide that a refused one
    // delivered none.
    keys.clear();
    DecodeSettings decode;
    decode.detector = settings;
    return DecodeWave(reader, [&keys](const DtmfTone& t) { keys += t.key; }, decode);
  };
  std::string keys;
  EXPECT_TRUE(decode(8000, {}, keys).status.ok());
  EXPECT_EQ(keys, "7#");
  DtmfDetectorSettings longer;
  // 60 ms drops the 30 ms '#' and keeps the 100 ms '7'.
  longer.minToneMs = 60;
  EXPECT_TRUE(decode(8000, longer, keys).status.ok());
  EXPECT_EQ(keys, "7");
  DtmfDetectorSettings wrong;
  wrong.minLevelDbfs = 3;
  // The file itself is the one decoded above; only the level of 3 dBFS, above the limit of 0,
  // causes the refusal.
  const DecodedWave refused = decode(8000, wrong, keys);
  EXPECT_EQ(refused.status.code(), StatusCode::InvalidArgument);
  EXPECT_EQ(refused.status.reason(), "minimum level of 3 dBFS; -90 to 0 dBFS are taken");
  EXPECT_EQ(refused.fault, DecodedWave::Fault::InvalidSettings);
  EXPECT_EQ(keys, "");
  // The reader still has to open a 7000 Hz file with Ok; the refusal comes from DecodeWave, with a
  // fault distinct from that for settings.
  const DecodedWave slow = decode(7000, {}, keys);
  EXPECT_EQ(slow.status.code(), StatusCode::Unsupported);
  EXPECT_EQ(slow.status.reason(), "sample rate of 7000 Hz; 8000 to 768000 Hz are decoded");
  EXPECT_EQ(slow.fault, DecodedWave::Fault::RateUnsupported);
  EXPECT_EQ(keys, "");
}

}  // namespace
}  // namespace dialwav
