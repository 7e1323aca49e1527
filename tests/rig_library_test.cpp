// SPDX-License-Identifier: MIT
// The library side of the test-rig features: the sequence of synthesizers,
// the call-progress table, and DecodeWave's channel and prompt settings.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "dialwav/detect/wave_decode.h"
#include "dialwav/render/render.h"
#include "dialwav/synth/call_progress.h"
#include "dialwav/synth/touch_tone.h"
#include "support/temp_dir.h"

namespace dialwav {
namespace {

// A synthesizer whose value is the time it is asked for.
class Clock final : public Synthesizer {
 public:
  void Sample(double t, double* out) override {
    out[0] = t;
    out[1] = t;
  }
  int NumChannels() override { return 1; }
};

TEST(SequenceSynth, EachPartSeesTheTimeSinceItsStart) {
  Clock a, b, c;
  SequenceSynth sequence({{&a, 1.5}, {&b, 0.0}, {&c, 2.0}});
  const struct {
    double t, value;
  } cases[] = {{0.0, 0.0}, {1.0, 1.0}, {1.5, 0.0}, {2.0, 0.5}, {3.5, 2.0}, {10.0, 8.5}};
  for (const auto& k : cases) {
    double out[MaxChannels] = {-1, -1};
    sequence.Sample(k.t, out);
    EXPECT_EQ(out[0], k.value) << k.t;  // an empty part is passed over
  }
}

TEST(CallProgress, EveryRegionHasEveryToneWithinTheTelephoneBand) {
  for (const ToneRegion region : {ToneRegion::Us, ToneRegion::Uk, ToneRegion::De, ToneRegion::Fr}) {
    for (int tone = 0; tone <= static_cast<int>(ProgressTone::Sit); ++tone) {
      const ProgressToneSpec& figures = ProgressToneOf(region, static_cast<ProgressTone>(tone));
      EXPECT_EQ(figures.region, region);
      EXPECT_EQ(static_cast<int>(figures.tone), tone);
      ASSERT_FALSE(figures.first.empty());
      for (const CadenceStep& s : figures.first) {
        for (int i = 0; i < 2; ++i) {
          if (s.hz[i] == 0) continue;
          EXPECT_GE(s.hz[i], 300.0);
          EXPECT_LE(s.hz[i], 3400.0);
          EXPECT_LE(s.dbm0[i], -8.0);
        }
      }
      // Only dial tone is continuous.
      EXPECT_EQ(figures.later.empty(), static_cast<ProgressTone>(tone) == ProgressTone::Dial);
    }
  }
  // Before its start a tone is silent.
  CallProgressSynth dial(ProgressToneOf(ToneRegion::De, ProgressTone::Dial), kUlawFullScaleDbm0);
  double out[MaxChannels];
  dial.Sample(-0.001, out);
  EXPECT_EQ(out[0], 0.0);
}

TEST(CallProgress, DecibelRatioIsThePowerOfTen) {
  for (const double db : {-60.0, -16.17, -6.0, 0.0, 3.17, 10.0}) {
    // Six squarings multiply the series' rounding by 64: still far below
    // what a level is set to.
    EXPECT_NEAR(DecibelRatio(db), std::pow(10.0, db / 20.0), 1e-12 * std::pow(10.0, db / 20.0))
        << db;
  }
}

// Two keys at once in two channels, or only in the second one.
class Stereo final : public Synthesizer {
 public:
  Stereo(const char* left, const char* right)
      : left_(left, 0.1, 0.1, 1.0, 20000.0, 0.0), right_(right, 0.1, 0.1, 1.0, 20000.0, 0.0) {}
  void Sample(double t, double* out) override {
    double l[MaxChannels], r[MaxChannels];
    left_.Sample(t, l);
    right_.Sample(t, r);
    out[0] = l[0];
    out[1] = r[0];
  }
  int NumChannels() override { return 2; }

 private:
  KWM_TouchToneSynth left_, right_;
};

std::vector<DtmfTone> Decode(const std::string& file, const DecodeSettings& settings,
                             DecodedWave* result = nullptr) {
  WaveReader reader;
  EXPECT_EQ(reader.Open(file.c_str()), RiffStatus::Ok);
  std::vector<DtmfTone> tones;
  const DecodedWave wave =
      DecodeWave(reader, [&tones](const DtmfTone& t) { tones.push_back(t); }, settings);
  if (result != nullptr) *result = wave;
  return tones;
}

TEST(DecodeSettings, OneChannelAndPromptReading) {
  testing::TempDir dir;
  const std::string file = dir.File("two.wav");
  Stereo synth("12,", "1,9");
  ASSERT_EQ(RenderToWaveFile(synth, file.c_str(), 0.0, 2.5, 16, 2, 16000), RiffStatus::Ok);
  const auto keys = [](const std::vector<DtmfTone>& tones) {
    std::string text;
    for (const DtmfTone& t : tones) {
      text += t.key;
      text += static_cast<char>('0' + t.channel);
    }
    return text;
  };
  const std::vector<DtmfTone> all = Decode(file, {});
  EXPECT_EQ(keys(all), "102091");  // the 1 of both channels once, as channel 0
  DecodeSettings prompt;
  prompt.promptSeconds = 0.1;
  const std::vector<DtmfTone> prompted = Decode(file, prompt);
  ASSERT_EQ(keys(prompted), keys(all));
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(prompted[i].start, all[i].start) << i;  // the same detectors' decisions
    EXPECT_EQ(prompted[i].end, all[i].end) << i;
    EXPECT_EQ(prompted[i].level, all[i].level) << i;
  }
  DecodeSettings right;
  right.channel = 1;
  EXPECT_EQ(keys(Decode(file, right)), "1191");
  DecodeSettings missing;
  missing.channel = 2;
  DecodedWave wave;
  EXPECT_TRUE(Decode(file, missing, &wave).empty());
  EXPECT_EQ(wave.fault, DecodedWave::Fault::Refused);
  EXPECT_EQ(wave.reason, "no channel 2 in an input of 2 channels");
}

}  // namespace
}  // namespace dialwav
