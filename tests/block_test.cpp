// SPDX-License-Identifier: MIT
// The block path against the frame-by-frame one: SampleBlock of every
// synthesizer gives the samples that Sample gives, leaves the search where
// Sample calls leave it, and calls a user's Sample exactly as the loop did.
#include <gtest/gtest.h>

#include <algorithm>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "dialwav/render/render.h"
#include "dialwav/synth/fast_sine.h"
#include "dialwav/synth/touch_tone.h"
#include "dialwav/synth/waveforms.h"

namespace dialwav {
namespace {

struct Pcm {
  std::int16_t left, right;
  bool operator==(const Pcm&) const = default;
};

// Frames from start on, by Sample and t = t + dt; with clip, each value held
// within the 16-bit range before it is truncated.
std::vector<Pcm> ByFrames(Synthesizer& s, double start, double dt, std::size_t n,
                          bool clip = false) {
  std::vector<Pcm> out;
  double t = start;
  double v[MaxChannels];
  const auto convert = [clip](double x) {
    if (!clip) return ToPcm16(x);
    if (x != x) return std::int16_t{0};
    return static_cast<std::int16_t>(std::trunc(std::clamp(x, -32768.0, 32767.0)));
  };
  for (std::size_t i = 0; i < n; ++i, t = t + dt) {
    s.Sample(t, v);
    out.push_back({convert(v[0]), convert(v[1])});
  }
  return out;
}

// The same frames by SampleBlock, in blocks of random sizes.
std::vector<Pcm> ByBlocks(Synthesizer& s, double start, double dt, std::size_t n,
                          std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<Pcm> out;
  FrameClock clock(start, dt);
  std::vector<double> v;
  while (out.size() < n) {
    const std::size_t m = std::min<std::size_t>(n - out.size(), 1 + rng() % 3000);
    v.assign(m * MaxChannels, std::numeric_limits<double>::quiet_NaN());
    const bool constant = s.SampleBlock(clock, m, v.data());
    for (std::size_t i = 0; i < m; ++i) {
      const double* f = v.data() + (constant ? 0 : i * MaxChannels);
      out.push_back({ToPcm16(f[0]), ToPcm16(f[1])});
    }
  }
  return out;
}

// The same frames by SampleBlockPcm16 in blocks of random sizes, channels
// samples a frame (a second channel of a one-channel synthesizer is its
// filler, 0); empty when the synthesizer does not offer it, which must leave
// the clock where it was.
std::vector<Pcm> ByPcmBlocks(Synthesizer& s, double start, double dt, std::size_t n,
                             std::uint64_t seed, int channels, bool clip = false) {
  std::mt19937_64 rng(seed);
  std::vector<Pcm> out;
  FrameClock clock(start, dt);
  std::vector<std::int16_t> v;
  while (out.size() < n) {
    const std::size_t m = std::min<std::size_t>(n - out.size(), 1 + rng() % 3000);
    v.assign(m * static_cast<std::size_t>(channels), -12345);
    const double before = clock.Time();
    const PcmBlock got = s.SampleBlockPcm16(clock, m, channels, clip, v.data());
    if (got == PcmBlock::NotOffered) {
      EXPECT_EQ(clock.Time(), before);
      return {};
    }
    for (std::size_t i = 0; i < m; ++i) {
      const std::int16_t* f = v.data() + (got == PcmBlock::OneFrame ? 0 : i * channels);
      out.push_back({f[0], channels == 2 ? f[1] : std::int16_t{0}});
    }
  }
  return out;
}

struct Made {
  std::vector<std::unique_ptr<Waveform>> waves;
  std::unique_ptr<Synthesizer> synth;
};

Made Tones(const char* dial, double tone = 0.12, double gap = 0.07, double pause = 1.0,
           double amplitude = 30000.0, double offset = 0.0) {
  Made m;
  m.synth = std::make_unique<KWM_TouchToneSynth>(dial, tone, gap, pause, amplitude, offset);
  return m;
}

Made Tones(const char* dial, const TouchToneSettings& settings) {
  Made m;
  m.synth = std::make_unique<KWM_TouchToneSynth>(dial, settings);
  return m;
}

TouchToneSettings Twisted(double low, double high, double offset = 0.0) {
  TouchToneSettings s;
  s.lowLevel = low;
  s.highLevel = high;
  s.offset = offset;
  s.fourthColumn = true;
  return s;
}

// A waveform of the user's own: the block path must call its Value.
class Square final : public Waveform {
 public:
  double Value(double t) const override { return std::sin(3000 * t) < 0 ? -9000.5 : 9000.5; }
};

// A SineWave with another Value: must not be taken for a plain sine.
class Louder final : public SineWave {
 public:
  Louder() : SineWave(440, 1000, 0) {}
  double Value(double t) const override { return 20 * SineWave::Value(t); }
};

Made Sines(int kind) {
  Made m;
  m.waves.push_back(std::make_unique<SineWave>(440, 12000, 0));
  m.waves.push_back(std::make_unique<SineWave>(1336, 31000, 1.5));
  m.waves.push_back(std::make_unique<Square>());
  m.waves.push_back(std::make_unique<Louder>());
  m.waves.push_back(std::make_unique<SineWave>(11025, 30000, 0));  // near the zeros
  m.waves.push_back(std::make_unique<SineWave>(5512.5, 1, 0));     // on the boundaries
  switch (kind) {
    case 0:
      m.synth = std::make_unique<MonoSynthesizer>(*m.waves[0]);
      break;
    case 1:
      m.synth = std::make_unique<StereoSynthesizer>(*m.waves[0], *m.waves[1]);
      break;
    case 2:
      m.synth = std::make_unique<MonoSynthesizer>(*m.waves[2]);
      break;
    case 3:
      m.synth = std::make_unique<StereoSynthesizer>(*m.waves[1], *m.waves[3]);
      break;
    case 4:
      m.synth = std::make_unique<StereoSynthesizer>(*m.waves[4], *m.waves[5]);
      break;
    default:
      m.synth = std::make_unique<MonoSynthesizer>(*m.waves[3]);
      break;
  }
  return m;
}

TEST(BlockPath, SamplesEqualFrameByFrame) {
  struct Case {
    const char* name;
    Made (*make)();
    double start;
    std::uint32_t rate;
    std::size_t frames;
  };
  const Case cases[] = {
      {"key", [] { return Tones("5"); }, 0.0, 22050, 5000},
      {"flowers", [] { return Tones("1-800-FLOWERS, *#"); }, 0.0, 22050, 80000},
      {"pauses", [] { return Tones(",,9,#,"); }, 0.0, 8000, 50000},
      {"before the start", [] { return Tones("1,2"); }, -0.3, 44100, 80000},
      {"past the end", [] { return Tones("12"); }, 0.3, 48000, 20000},
      {"offset", [] { return Tones("5A", 0.12, 0.07, 1.0, 20000, 100); }, 0.0, 22050, 10000},
      {"wrapping", [] { return Tones("#0*", 0.12, 0.07, 1.0, 90000, -7.5); }, 0.0, 22050, 15000},
      {"empty", [] { return Tones(""); }, -0.01, 22050, 1000},
      // Negative durations: end times that go back, where only an exact
      // replay of the forward search gives the same segments.
      {"times going back", [] { return Tones("1,2,3", 0.05, -0.02, -0.04); }, -0.1, 8000, 3000},
      {"zero durations", [] { return Tones("1,,2", 0.0, 0.0, 0.1); }, 0.0, 8000, 2000},
      {"late", [] { return Tones(",,,,,,,,,,1"); }, 9.99, 96000, 30000},
      // Binary fractions: frames fall exactly on the end times.
      {"exact end times", [] { return Tones("1,2#", 0.125, 0.0625, 0.5); }, 0.0, 8192, 20000},
      {"twisted", [] { return Tones("1A5D#", Twisted(12000.5, 15107.3)); }, 0.0, 8000, 9000},
      {"twisted loud", [] { return Tones("0B*", Twisted(32767, 29000, 3.5)); }, 0.0, 44100, 30000},
      {"twisted back", [] { return Tones("C,9", Twisted(900, 100)); }, -0.2, 22050, 40000},
      {"mono sine", [] { return Sines(0); }, 0.0, 44100, 50000},
      {"stereo sine", [] { return Sines(1); }, -2.0, 44100, 50000},
      {"user waveform", [] { return Sines(2); }, 0.0, 22050, 5000},
      {"derived sine", [] { return Sines(3); }, 0.0, 22050, 5000},
      {"boundaries", [] { return Sines(4); }, 0.0, 22050, 50000},
      {"huge times", [] { return Sines(1); }, 4e7, 44100, 5000},
      {"derived mono", [] { return Sines(5); }, 0.0, 8000, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double dt = 1.0 / c.rate;
    Made frames = c.make(), blocks = c.make();
    const auto expected = ByFrames(*frames.synth, c.start, dt, c.frames);
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      Made again = c.make();
      ASSERT_EQ(ByBlocks(*again.synth, c.start, dt, c.frames, seed), expected) << seed;
    }
    // The 16-bit samples straight from the loops, in one and two channels
    // (not for classes other than the library's).
    std::vector<Pcm> mono = expected;
    for (Pcm& p : mono) p.right = 0;
    const std::string name = c.name;
    const bool offered = name != "user waveform" && name != "derived sine" && name != "derived mono";
    for (int channels = 1; channels <= 2; ++channels) {
      Made again = c.make();
      const auto got = ByPcmBlocks(*again.synth, c.start, dt, c.frames, 5 + channels, channels);
      if (!offered) {
        EXPECT_TRUE(got.empty());
        continue;
      }
      ASSERT_EQ(got, channels == 2 ? expected : mono) << channels;
      // Afterwards it samples on as one that took the frames one by one.
      const double end = c.start + c.frames * dt;
      double a[MaxChannels], b[MaxChannels];
      for (double t : {end - 0.05, end + 0.05}) {
        frames.synth->Sample(t, a);
        again.synth->Sample(t, b);
        EXPECT_EQ(ToPcm16(a[0]), ToPcm16(b[0])) << t;
      }
    }
    // Clipped, in two channels: the frames' values held within the 16-bit
    // range (the wrapping and loud cases go beyond it).
    if (offered) {
      Made framesAgain = c.make(), again = c.make();
      const auto clipped = ByFrames(*framesAgain.synth, c.start, dt, c.frames, true);
      EXPECT_EQ(ByPcmBlocks(*again.synth, c.start, dt, c.frames, 11, 2, true), clipped);
    }
    // After the frames, both objects continue alike: forward, then back.
    ASSERT_EQ(ByBlocks(*blocks.synth, c.start, dt, c.frames, 9), expected);
    const double end = c.start + c.frames * dt;
    for (double t : {end, end + 0.05, end - 0.05, c.start, end + 1.0}) {
      double a[MaxChannels], b[MaxChannels];
      frames.synth->Sample(t, a);
      blocks.synth->Sample(t, b);
      EXPECT_EQ(ToPcm16(a[0]), ToPcm16(b[0])) << t;
      EXPECT_EQ(ToPcm16(a[1]), ToPcm16(b[1])) << t;
    }
  }
}

// The settings value at its defaults is the command's fixed synthesizer,
// value for value, frame by frame and in blocks.
TEST(BlockPath, DefaultSettingsAreTheFixedSynthesizer) {
  const char* dial = "123456789*0#,ABCD";
  Made fixed = Tones(dial), settled = Tones(dial, TouchToneSettings{});
  const double dt = 1.0 / 22050;
  EXPECT_EQ(ByBlocks(*settled.synth, 0.0, dt, 80000, 5), ByFrames(*fixed.synth, 0.0, dt, 80000));
  for (double t = 0.0; t < 3.5; t += 0.0123) {
    double a[MaxChannels], b[MaxChannels];
    fixed.synth->Sample(t, a);
    settled.synth->Sample(t, b);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(a[0]), std::bit_cast<std::uint64_t>(b[0])) << t;
  }
}

TEST(BlockPath, TimeGoingBackRestartsTheSearch) {
  Made frames = Tones("123,456"), blocks = Tones("123,456");
  for (double start : {1.5, 0.2, 1.0, 0.0}) {
    ASSERT_EQ(ByBlocks(*blocks.synth, start, 1.0 / 22050, 8000, 7),
              ByFrames(*frames.synth, start, 1.0 / 22050, 8000))
        << start;
  }
}

TEST(BlockPath, NotANumberAndTheSearchThatFollows) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Made frames = Tones("5,5"), blocks = Tones("5,5");
  // Blocks after a NaN block restart the search, as Sample does.
  double v[4 * MaxChannels];
  FrameClock bad(nan, 1.0 / 22050);
  blocks.synth->SampleBlock(bad, 4, v);
  for (int i = 0; i < 4; ++i) frames.synth->Sample(nan, v);
  EXPECT_EQ(ByBlocks(*blocks.synth, 0.1, 1.0 / 22050, 30000, 4),
            ByFrames(*frames.synth, 0.1, 1.0 / 22050, 30000));
}

// A synthesizer that only implements Sample sees the calls of the plain loop.
TEST(BlockPath, DefaultCallsSampleOncePerFrameInOrder) {
  class Probe final : public Synthesizer {
   public:
    void Sample(double t, double* out) override {
      times.push_back(t);
      out[0] = t;
      out[1] = -t;
    }
    int NumChannels() override { return 2; }
    std::vector<double> times;
  } probe;
  FrameClock clock(0.25, 1.0 / 22050);
  std::vector<double> out(700 * MaxChannels);
  EXPECT_FALSE(probe.SampleBlock(clock, 700, out.data()));
  ASSERT_EQ(probe.times.size(), 700u);
  double t = 0.25;
  for (std::size_t i = 0; i < 700; ++i, t = t + 1.0 / 22050) {
    ASSERT_EQ(probe.times[i], t);
    ASSERT_EQ(out[i * MaxChannels], t);
    ASSERT_EQ(out[i * MaxChannels + 1], -t);
  }
  EXPECT_EQ(clock.Time(), t);
}

TEST(BlockPath, SilenceIsOneValue) {
  Made tones = Tones(",,5");
  FrameClock clock(0.0, 1.0 / 22050);
  std::vector<double> out(4096 * MaxChannels, -1.0);
  EXPECT_TRUE(tones.synth->SampleBlock(clock, 4096, out.data()));
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[1], 0.0);
  clock = FrameClock(1.95, 1.0 / 22050);  // the pause ends at 2.0, a tone follows
  EXPECT_FALSE(tones.synth->SampleBlock(clock, 4096, out.data()));
}

// Classes derived from the library's synthesizers may sample otherwise: the
// 16-bit path is not offered to them, and the rendering takes SampleBlock.
TEST(BlockPath, SixteenBitPathOnlyForTheLibrarysOwnClasses) {
  class Shifted final : public KWM_TouchToneSynth {
   public:
    Shifted() : KWM_TouchToneSynth("5", 0.12, 0.07, 1.0, 30000.0, 0.0) {}
    void Sample(double t, double* out) override {
      KWM_TouchToneSynth::Sample(t, out);
      out[0] += 0.5;
    }
  } shifted;
  FrameClock clock(0.0, 1.0 / 22050);
  std::int16_t out[64];
  EXPECT_EQ(shifted.SampleBlockPcm16(clock, 32, 1, false, out), PcmBlock::NotOffered);
  EXPECT_EQ(clock.Time(), 0.0);
  // A copy makes its own tables and samples as the original does.
  const SineWave wave(440, 12000, 0);
  MonoSynthesizer first(wave);
  FrameClock a(1.0, 1.0 / 44100), b(1.0, 1.0 / 44100);
  std::vector<std::int16_t> x(2000), y(2000);
  ASSERT_EQ(first.SampleBlockPcm16(a, 1000, 2, false, x.data()), PcmBlock::Frames);
  MonoSynthesizer second = first;
  first = second;
  ASSERT_EQ(second.SampleBlockPcm16(b, 1000, 2, false, y.data()), PcmBlock::Frames);
  EXPECT_EQ(x, y);
}

TEST(FastSine, WithinItsBoundOfTheLibrarySine) {
#ifdef __MINGW32__
  // Its sin reduces the argument with the x87 unit's 66-bit pi: some 100 ulps
  // off near 1e7, far from the 1-ulp bound that the guard assumes.
  GTEST_SKIP() << "MinGW-w64's std::sin is not within one ulp for large arguments";
#endif
  using namespace detail;
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> any(-kFastSineLimit, kFastSineLimit);
  std::uniform_real_distribution<double> small(-8.0, 8.0);
  std::uniform_real_distribution<double> nudge(-1e-7, 1e-7);
  double worst = 0.0;
  for (int i = 0; i < 3000000; ++i) {
    double x;
    switch (i % 4) {
      case 0:
        x = any(rng);
        break;
      case 1:
        x = small(rng);
        break;
      case 2:  // next to a multiple of pi/2, where the reduction cancels most
        x = static_cast<double>(rng() % 21000000) * 1.5707963267948966 + nudge(rng);
        break;
      default:  // the range's ends
        x = std::nextafter(kFastSineLimit, 0.0) - static_cast<double>(rng() % 1000);
        if (rng() % 2) x = -x;
        break;
    }
    const double d = std::fabs(FastSin(x) - std::sin(x));
    if (d > worst) worst = d;
    ASSERT_LE(d, kSineDifference) << x;
    ASSERT_LE(std::fabs(FastCos(x) - std::cos(x)), kSineDifference) << x;
  }
  EXPECT_GT(worst, 0.0);
  EXPECT_TRUE(FastSineInRange(kFastSineLimit));
  EXPECT_FALSE(FastSineInRange(std::nextafter(kFastSineLimit, INFINITY)));
  EXPECT_FALSE(FastSineInRange(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_TRUE(NearInteger(3.0 + 1e-12, 1e-9));
  EXPECT_TRUE(NearInteger(-7.0 - 1e-12, 1e-9));
  EXPECT_FALSE(NearInteger(3.5, 1e-9));
  EXPECT_TRUE(NearInteger(std::numeric_limits<double>::infinity(), 1e-9));
  EXPECT_TRUE(NearInteger(std::numeric_limits<double>::quiet_NaN(), 1e-9));
  EXPECT_TRUE(NearInteger(0x1p51, 1e-9));
}

// The premise of the stepped sine's guard: every frame that passes its tests
// lies within kSteppedSineDifference of std::sin, for the tones and sines the
// synthesizers ask for (the times of FrameClock, the steps of its binades,
// chunks anywhere in the first hour) and for arbitrary steps and phases; and the
// tests pass for nearly every frame.
TEST(SteppedSine, WithinItsBoundOfTheLibrarySine) {
#ifdef __MINGW32__
  GTEST_SKIP() << "MinGW-w64's std::sin is not within one ulp for large arguments";
#endif
  using namespace detail;
  std::mt19937_64 rng(11);
  const double hz[] = {697, 770, 852, 941, 1209, 1336, 1477, 440, 660, 11025, 1, 0.01, 19999.5};
  const std::uint32_t rates[] = {8000, 11025, 22050, 44100, 48000, 96000, 1000, 8192, 12345};
  std::uniform_real_distribution<double> start(0.0, 3000.0);
  std::uniform_real_distribution<double> phases(-100.0, 100.0);
  SineStepCache cache;
  double worst = 0.0;
  long frames = 0, passed = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    const double omega = 6.283185307179586 * hz[rng() % std::size(hz)];
    const double dt = 1.0 / rates[rng() % std::size(rates)];
    const double phase = trial % 2 == 0 ? 0.0 : phases(rng);
    const double t0 = trial % 5 == 0 ? static_cast<double>(rng() % 2000) * dt : start(rng);
    FrameClock clock(t0, dt);
    double step = 0.0;
    const std::size_t n = SineSteps::kFrames;
    if (!clock.Regular(n, &step)) continue;
    const SineSteps* steps = cache.For(omega * step);
    ASSERT_NE(steps, nullptr);
    const double base = clock.Time();
    const SteppedSine s = MakeSteppedSine(steps, omega * base - phase);
    const double last = base + static_cast<double>(n - 1) * step;
    if (!ChunkExact(s, omega * base - phase, omega * last - phase)) continue;
    for (std::size_t i = 0; i < n; ++i) {
      const double x = omega * (base + static_cast<double>(i) * step) - phase;
      std::uint64_t bad = 0;
      const double y = SteppedSin(s, s.offset, s.sinOf, s.cosOf, i, x, bad);
      ++frames;
      if (bad != 0) continue;
      ++passed;
      const double d = std::fabs(y - std::sin(x));
      if (d > worst) worst = d;
      ASSERT_LE(d, kSteppedSineDifference) << x << " " << omega << " " << step;
    }
  }
  EXPECT_GT(frames, 500000);
  EXPECT_GT(passed, frames - frames / 100);
  EXPECT_GT(worst, 0.0);

  // Arbitrary anchors and steps: x_i = a + D_i + a residual of a few ulps.
  for (int trial = 0; trial < 20000; ++trial) {
    const double delta = std::ldexp(std::uniform_real_distribution<double>(1.0, 2.0)(rng),
                                    static_cast<int>(rng() % 30) - 20);
    const SineSteps* steps = cache.For(delta);
    const double a = std::uniform_real_distribution<double>(-0x1p24, 0x1p24)(rng);
    const SteppedSine s = MakeSteppedSine(steps, a);
    const std::size_t i = rng() % SineSteps::kFrames;
    double x = a + steps->offset[i];
    for (int k = static_cast<int>(rng() % 9) - 4; k != 0; k += k > 0 ? -1 : 1) {
      x = std::nextafter(x, k > 0 ? INFINITY : -INFINITY);
    }
    if (!ChunkExact(s, x, x)) continue;
    std::uint64_t bad = 0;
    const double y = SteppedSin(s, s.offset, s.sinOf, s.cosOf, i, x, bad);
    if (bad != 0) continue;
    ASSERT_LE(std::fabs(y - std::sin(x)), kSteppedSineDifference) << a << " " << x;
  }

  // Anchors that cannot serve: out of FastSin's range, not a number, no table.
  for (double a : {std::nextafter(kFastSineLimit, INFINITY), -1e300,
                   std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_FALSE(ChunkExact(MakeSteppedSine(cache.For(0.1), a), a, a)) << a;
  }
  EXPECT_FALSE(ChunkExact(MakeSteppedSine(nullptr, 1.0), 1.0, 1.0));
  EXPECT_TRUE(std::isnan(cache.For(0x1p20)->offset[1])) << "a table out of FastSin's range";
}

}  // namespace
}  // namespace dialwav
