// SPDX-License-Identifier: MIT
#include "dialwav/synth/waveforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "dialwav/render/render.h"
#include "support/temp_dir.h"

namespace dialwav {
namespace {

// Checks waveforms first as plain functions of time, then through synthesizers that sample them
// into channel slots, and last through rendered WAV files read back from disk. Each later stage
// takes its expected values from the waveform's own Value, so the closed-form sine checks at the
// start underpin the rest. The waveforms are stack objects that the synthesizers borrow, so they
// must live as long as any synthesizer using them.
constexpr double kPi = 3.141592653589793;

TEST(SineWave, SignPhaseAndScale) {
  struct Case {
    double hz, amplitude, phase, t, value;
  };
  // Expected values follow amplitude * sin(2 * pi * hz * t - phase). At 0 Hz the time term
  // vanishes, leaving the constant -7 * sin(0.5), about -3.36, at any t.
  const Case cases[] = {
      {440, 10000, 0, 0.0, 0.0},
      {440, 10000, 0, 1.0 / 1760, 10000.0},  // a quarter period
      {1, 1, kPi / 2, 0.0, -1.0},            // the phase is subtracted: a delay
      {1, 1000, 0, -0.25, -1000.0},          // negative times like any other
      {1, 1000, 0, 0.25, 1000.0},
      {0, 7, 0.5, 123.0, -7 * std::sin(0.5)},
      {0, 7, 0.5, -4.0, -7 * std::sin(0.5)},
      {440, 0, 0.3, 0.01, 0.0},
  };
  for (const Case& c : cases) {
    const SineWave wave(c.hz, c.amplitude, c.phase);
    // The tolerance is relative above magnitude 1 and absolute below it: 1e-5 for 10000, 1e-9 for
    // an expected zero.
    EXPECT_NEAR(wave.Value(c.t), c.value, 1e-9 * std::max(1.0, std::fabs(c.value)))
        << c.hz << " Hz at t=" << c.t;
  }
  const SineWave wave(440, 1, 0);
  EXPECT_EQ(wave.Omega(), 6.283185307179586 * 440);
  EXPECT_EQ(wave.Value(0.001), std::sin(6.283185307179586 * 440 * 0.001));
}

TEST(WaveformSynths, ChannelsAndFillers) {
  const SineWave a(440, 1000, 0), b(300, 2000, 1);
  MonoSynthesizer mono(a);
  StereoSynthesizer same(a, a), two(a, b);
  EXPECT_EQ(mono.NumChannels(), 1);
  EXPECT_EQ(two.NumChannels(), 2);
  for (double t : {-0.3, 0.0, 0.0123, 2.5}) {
    double out[MaxChannels] = {0, 0};
    // A mono synthesizer must fill both slots; an unwritten second slot would stay 0 and differ
    // wherever the wave is nonzero.
    mono.Sample(t, out);
    EXPECT_EQ(out[0], a.Value(t));
    EXPECT_EQ(out[1], out[0]);
    same.Sample(t, out);
    EXPECT_EQ(out[0], out[1]);
    two.Sample(t, out);
    EXPECT_EQ(out[0], a.Value(t));
    EXPECT_EQ(out[1], b.Value(t));
  }
}

TEST(WaveformSynths, WaveformsOutliveAndServeSeveralSynths) {
  const SineWave wave(50, 100, 0);
  auto first = std::make_unique<MonoSynthesizer>(wave);
  std::unique_ptr<Synthesizer> second = std::make_unique<StereoSynthesizer>(wave, wave);
  double out1[MaxChannels], out2[MaxChannels];
  // 0.005 s is a quarter period at 50 Hz, so both synthesizers read the peak, 100.
  first->Sample(0.005, out1);
  second->Sample(0.005, out2);
  EXPECT_EQ(out1[0], out2[1]);
  first.reset();
  second.reset();  // through the base: the waveform stays
  EXPECT_NEAR(wave.Value(0.005), 100.0, 1e-9);
}

// Rendered files, read back byte for byte.
class WaveformRender : public ::testing::Test {
 protected:
  // Must be declared before path, whose initializer calls dir.File.
  testing::TempDir dir;
  std::string path = dir.File("sine.wav");
};

TEST_F(WaveformRender, MonoAndStereoFiles) {
  const SineWave left(1000, 12000, 0), right(250, -8000, 0);
  StereoSynthesizer stereo(left, right);
  MonoSynthesizer mono(left);
  const double dt = 1.0 / 8000;
  struct Case {
    Synthesizer* synth;
    std::int16_t channels;
    const Waveform* second;  // null: the file has one channel
  };
  // One channel from the stereo synthesizer keeps the left wave alone, with no mixing; two
  // channels from the mono one repeat it.
  for (const Case& c : {Case{&stereo, 2, &right}, Case{&stereo, 1, nullptr}, Case{&mono, 2, &left},
                        Case{&mono, 1, nullptr}}) {
    // The end time falls between samples (0.00995 * 8000 = 79.6), so rounding cannot change the
    // count: indices 0 to 79 give 80 frames.
    ASSERT_EQ(RenderToWaveFile(*c.synth, path.c_str(), 0.0, 0.00995, 16, c.channels, 8000),
              RiffStatus::Ok);
    const auto bytes = testing::ReadBytes(path);
    const std::size_t frameBytes = 2u * static_cast<std::size_t>(c.channels);
    ASSERT_EQ((bytes.size() - 44) % frameBytes, 0u);
    const std::size_t frames = (bytes.size() - 44) / frameBytes;
    EXPECT_EQ(frames, 80u);
    // Time is summed step by step because 1/8000 is inexact in binary and i * dt could differ in
    // the last bits, while the comparisons are exact.
    double t = 0;
    for (std::size_t i = 0; i < frames; ++i, t = t + dt) {
      EXPECT_EQ(testing::S16At(bytes, 44 + i * frameBytes), ToPcm16(left.Value(t)));
      if (c.second) {
        EXPECT_EQ(testing::S16At(bytes, 46 + i * frameBytes), ToPcm16(c.second->Value(t)));
      }
    }
  }
}

// An 8-bit file keeps the low byte of each value: a synthesizer meant for
// 8 bits supplies unsigned codes around 128.
class Centred final : public Waveform {
 public:
  // Stays within 28 to 228, so every value fits an unsigned byte.
  double Value(double t) const override {
    return 128.0 + 100.0 * std::sin(6.283185307179586 * 500 * t);
  }
};

TEST_F(WaveformRender, EightBitFiles) {
  const Centred codes;
  const SineWave signedWave(500, 100, 0);
  StereoSynthesizer synth(codes, signedWave);
  ASSERT_EQ(RenderToWaveFile(synth, path.c_str(), 0.0, 0.00205, 8, 2, 8000), RiffStatus::Ok);
  const auto bytes = testing::ReadBytes(path);
  // 0.00205 * 8000 = 16.4, hence 17 frames of two one-byte samples; stopping here on a mismatch
  // protects the indexing below.
  ASSERT_EQ(bytes.size(), 44u + 2 * 17);
  EXPECT_EQ(testing::U16At(bytes, 32), 2u);
  double t = 0;
  for (std::size_t i = 0; i < 17; ++i, t = t + 1.0 / 8000) {
    EXPECT_EQ(bytes[44 + 2 * i], static_cast<std::uint8_t>(ToPcm16(codes.Value(t))));
    EXPECT_EQ(bytes[45 + 2 * i], static_cast<std::uint8_t>(ToPcm16(signedWave.Value(t))));
  }
  EXPECT_EQ(bytes[44], 128);  // silence code at t = 0
  // About -100 at three quarters of a period (t = 0.0015): 0xFF9C or 0xFF9D, low byte kept.
  EXPECT_GE(bytes[45 + 2 * 12], 0x9C);
  EXPECT_LE(bytes[45 + 2 * 12], 0x9D);
}

}  // namespace
}  // namespace dialwav
