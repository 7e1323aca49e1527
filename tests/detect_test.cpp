// SPDX-License-Identifier: MIT
// The touch-tone detector against signals with known truth: the synthesizer's
// own dialling, and tone pairs off frequency, with twist, short, broken, at
// every rate, in noise, and audio that must give no key at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "dialwav/detect/dtmf_detector.h"
#include "dialwav/detect/front_end.h"
#include "dialwav/detect/kernels.h"
#include "dialwav/detect/key_decisions.h"
#include "dialwav/detect/tone_analysis.h"
#include "dialwav/detect/wave_decode.h"
#include "support/memory_files.h"
#include "support/signals.h"
#include "support/temp_dir.h"
#include "support/wave_bytes.h"
#include "dialwav/synth/touch_tone.h"

namespace dialwav {
namespace {

using testing::Detect;
using testing::Keys;
using testing::Signal;

constexpr std::uint32_t kRates[] = {8000, 11025, 16000, 22050, 44100, 48000};
constexpr char kAllKeys[] = "0123456789*#ABCD";

// The touch-tone synthesizer sampled at a rate, as the rendering loop samples
// it (times by repeated addition, values truncated).
std::vector<std::int16_t> Dial(const char* dial, std::uint32_t rate, double tone = 0.12,
                               double gap = 0.07, double pause = 1.0) {
  KWM_TouchToneSynth synth(dial, tone, gap, pause, 30000.0, 0.0);
  std::vector<std::int16_t> out;
  const double dt = 1.0 / rate;
  double values[MaxChannels];
  for (double t = 0.0; t <= synth.TotalDuration(); t = t + dt) {
    synth.Sample(t, values);
    out.push_back(static_cast<std::int16_t>(values[0]));
  }
  return out;
}

// A dial string reduced to what the decoder gives back: keys as dialled,
// letters as their digits, commas kept, everything else dropped.
std::string Reduced(const char* dial) {
  KWM_TouchToneSynth synth("", 0.12, 0.07, 1.0, 30000.0, 0.0);
  std::string keys;
  for (const char* c = dial; *c; ++c) {
    ToneSegment s{};
    if (!synth.DecodeKey(static_cast<unsigned char>(*c), &s)) continue;
    if (s.omegaHigh < 0.1) {
      keys += ',';
      continue;
    }
    for (int r = 0; r < 4; ++r) {
      for (int k = 0; k < 4; ++k) {
        if (std::fabs(s.omegaLow - 2.0 * DtmfDetector::kLowHz[r] * 3.141592653589793) < 1e-6 &&
            std::fabs(s.omegaHigh - 2.0 * DtmfDetector::kHighHz[k] * 3.141592653589793) < 1e-6) {
          keys += DtmfDetector::kKeys[r][k];
        }
      }
    }
  }
  return keys;
}

std::string Decoded(const std::vector<std::int16_t>& samples, std::uint32_t rate) {
  return DialString(Detect(samples, rate), static_cast<double>(samples.size()) / rate);
}

const char* const kDialStrings[] = {
    "5",
    "1,2",
    "0123456789*#",
    ",1",
    ",,,",
    "555-0199",
    "",
    "1-800-FLOWERS",
    "11,,1",
    "(555) 123-4567",
    "9,,,,,9",
    "##**00",
    "1,",
    "qz-()",
    "ABCDEFGHIJKLMNOPRSTUVWXY",
};

TEST(DetectRoundTrip, DialStringsAtEveryRate) {
  for (std::uint32_t rate : kRates) {
    for (const char* dial : kDialStrings) {
      EXPECT_EQ(Decoded(Dial(dial, rate), rate), Reduced(dial)) << dial << " at " << rate;
    }
  }
}

// The rates take each path of the front end: as it is, the resampler alone
// (exact phases), decimation and resampler, and a rate whose ratio has too
// many phases to keep (the nearest is taken).
TEST(DetectRoundTrip, FeedingInAnyPiecesGivesTheSameTones) {
  for (std::uint32_t rate : {8000u, 11025u, 16000u, 44100u, 44101u}) {
    const std::vector<std::int16_t> x = Dial("1,2#", rate);
    const std::vector<DtmfTone> whole = Detect(x, rate, x.size());
    ASSERT_EQ(Keys(whole), "12#") << rate;
    for (std::size_t chunk : {1u, 7u, 64u, 1000u, 5000u}) {
      const std::vector<DtmfTone> pieces = Detect(x, rate, chunk);
      ASSERT_EQ(pieces.size(), whole.size()) << chunk << " at " << rate;
      for (std::size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(pieces[i].key, whole[i].key);
        EXPECT_EQ(pieces[i].start, whole[i].start);
        EXPECT_EQ(pieces[i].end, whole[i].end);
        EXPECT_EQ(pieces[i].level, whole[i].level);
      }
    }
  }
}

TEST(DetectRoundTrip, TimesAndLevelOfTheSynthesizersTones) {
  // "1,2": key 1 from 0 to 0.12 s, key 2 from 1.19 to 1.31 s, each component
  // at 15000 of 32768: -3.8 dB together against a full-scale sine.
  const std::vector<DtmfTone> tones = Detect(Dial("1,2", 22050), 22050);
  ASSERT_EQ(Keys(tones), "12");
  const double starts[] = {0.0, 1.19}, ends[] = {0.12, 1.31};
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(tones[i].start, starts[i], 0.008);
    EXPECT_NEAR(tones[i].end, ends[i], 0.008);
    EXPECT_NEAR(tones[i].level, 10 * std::log10(2 * 15000.0 * 15000.0 / (32768.0 * 32768.0)), 0.3);
  }
}

// Every key with both tones moved: within 1.5 % it is taken, from 3.5 % on
// it is not, and no other key is reported instead.
TEST(DetectLimits, FrequencyTolerance) {
  struct Case {
    double low, high;
    bool taken;
  };
  const Case cases[] = {
      {0.0, 0.0, true},      {0.015, 0.015, true},  {-0.015, -0.015, true},  {0.015, -0.015, true},
      {-0.015, 0.015, true}, {0.035, 0.0, false},   {-0.035, 0.0, false},    {0.0, 0.035, false},
      {0.0, -0.035, false},  {0.035, 0.035, false}, {-0.035, -0.035, false}, {0.05, 0.0, false},
      {0.0, -0.06, false},
  };
  for (std::uint32_t rate : {8000u, 44100u}) {
    for (const Case& c : cases) {
      for (const char* key = kAllKeys; *key; ++key) {
        Signal s(rate, 0.3);
        s.AddKey(*key, 0.1, 0.06, 10000.0, c.low, c.high);
        const std::string keys = Keys(Detect(s.Pcm(), rate));
        EXPECT_EQ(keys, c.taken ? std::string(1, *key) : "")
            << *key << " off by " << c.low << " / " << c.high << " at " << rate;
      }
    }
  }
}

// Twist, the high group's level over the low group's: +4 dB and -8 dB are
// taken, also 1.5 % off frequency; +8 dB and -12 dB are not.
TEST(DetectLimits, Twist) {
  struct Case {
    double twistDb, offset;
    bool taken;
  };
  const Case cases[] = {
      {4.0, 0.0, true},    {-8.0, 0.0, true},   {4.0, 0.015, true}, {-8.0, -0.015, true},
      {4.0, -0.015, true}, {-8.0, 0.015, true}, {8.0, 0.0, false},  {-12.0, 0.0, false},
  };
  for (std::uint32_t rate : {8000u, 48000u}) {
    for (const Case& c : cases) {
      for (const char* key = kAllKeys; *key; ++key) {
        Signal s(rate, 0.3);
        s.AddKey(*key, 0.1, 0.06, 10000.0, c.offset, c.offset, c.twistDb);
        EXPECT_EQ(Keys(Detect(s.Pcm(), rate)), c.taken ? std::string(1, *key) : "")
            << *key << " twist " << c.twistDb << " dB, off by " << c.offset << " at " << rate;
      }
    }
  }
}

// 40 ms tones with 40 ms gaps, at every rate: every key counts, and a key
// repeated counts as often as it was dialled.
TEST(DetectLimits, FortyMillisecondTonesAndGaps) {
  const char* const dials[] = {"0123456789*#", "5555555555", "1111,1", "##00##"};
  for (std::uint32_t rate : kRates) {
    for (const char* dial : dials) {
      EXPECT_EQ(Decoded(Dial(dial, rate, 0.04, 0.04), rate), dial) << dial << " at " << rate;
    }
  }
}

// Tones of 30 ms and more are keys, tones of 20 ms and less are not, however
// they fall on the detector's blocks.
TEST(DetectLimits, ShortestTone) {
  struct Case {
    double seconds;
    bool taken;
  };
  const Case cases[] = {{0.01, false}, {0.02, false}, {0.03, true}, {0.04, true}};
  for (std::uint32_t rate : {8000u, 44100u}) {
    for (const Case& c : cases) {
      for (const char* key = kAllKeys; *key; ++key) {
        for (double start = 0.1; start < 0.104; start += 0.0011) {
          Signal s(rate, 0.3);
          s.AddKey(*key, start, c.seconds);
          EXPECT_EQ(Keys(Detect(s.Pcm(), rate)), c.taken ? std::string(1, *key) : "")
              << *key << " for " << c.seconds << " s from " << start << " at " << rate;
        }
      }
    }
  }
}

// The input counts as preceded by silence: a tone from its very first
// sample is heard or refused as the same samples after 40 ms of silence are
// (30 ms and more taken, 20 ms and less not), with the same times, at every
// path through the front end.
TEST(DetectLimits, ToneFromTheFirstSample) {
  struct Case {
    double seconds;
    bool taken;
  };
  const Case cases[] = {{0.02, false}, {0.03, true}, {0.033, true}, {0.04, true}};
  for (std::uint32_t rate : {8000u, 11025u, 16000u, 22050u, 44100u, 44101u, 48000u, 96000u,
                             192000u, 768000u}) {
    // 40 ms of silence, ten blocks: the same windows, unless 40 ms is not a
    // whole number of samples (then within a block).
    const std::size_t silence = (rate * 4 + 50) / 100;
    const double before = static_cast<double>(silence) / rate;
    const double tolerance = rate % 25 == 0 ? 1e-9 : 0.004;
    for (const Case& c : cases) {
      for (const char* key = kAllKeys; *key; ++key) {
        Signal s(rate, 0.12);
        s.AddKey(*key, 0.0, c.seconds);
        const std::vector<std::int16_t> first = s.Pcm();
        std::vector<std::int16_t> later(silence, 0);
        later.insert(later.end(), first.begin(), first.end());
        const std::vector<DtmfTone> heard = Detect(first, rate);
        const std::vector<DtmfTone> after = Detect(later, rate);
        ASSERT_EQ(Keys(heard), c.taken ? std::string(1, *key) : "")
            << *key << " for " << c.seconds << " s at " << rate;
        ASSERT_EQ(Keys(after), Keys(heard)) << *key << " for " << c.seconds << " s at " << rate;
        if (!c.taken) continue;
        // The start is the input's when the first windows reach before it.
        EXPECT_GE(heard[0].start, 0.0);
        EXPECT_NEAR(heard[0].start, std::max(0.0, after[0].start - before), tolerance)
            << *key << " at " << rate;
        EXPECT_NEAR(heard[0].end, after[0].end - before, tolerance) << *key << " at " << rate;
      }
    }
  }
}

// A dropout of up to 10 ms anywhere in a tone leaves one tone; a gap of
// 40 ms makes two.
TEST(DetectLimits, DropoutsDoNotSplitATone) {
  for (std::uint32_t rate : {8000u, 22050u, 48000u}) {
    for (double at = 0.12; at < 0.27; at += 0.0037) {
      for (double length : {0.005, 0.01}) {
        Signal s(rate, 0.5);
        s.AddKey('8', 0.1, 0.2, 10000.0, 0.015, -0.015).Mute(at, length);
        EXPECT_EQ(Keys(Detect(s.Pcm(), rate)), "8") << length << " s at " << at << ", " << rate;
      }
    }
    Signal two(rate, 0.5);
    two.AddKey('8', 0.1, 0.2).Mute(0.18, 0.04);
    EXPECT_EQ(Keys(Detect(two.Pcm(), rate)), "88") << rate;
  }
}

// White noise at 15 dB below the tones: the keys of a long string, taken
// at the band edges of frequency and twist as well, and never a wrong one.
TEST(DetectNoise, FifteenDecibelsSignalToNoise) {
  struct Case {
    double offset, twistDb;
  };
  const Case cases[] = {{0.0, 0.0}, {0.015, 4.0}, {-0.015, -8.0}, {0.015, -8.0}, {-0.015, 4.0}};
  for (std::uint32_t rate : {8000u, 22050u, 44100u}) {
    for (const Case& c : cases) {
      for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        Signal s(rate, 0.1 * 16 + 0.1);
        for (int i = 0; i < 16; ++i) {
          s.AddKey(kAllKeys[i], 0.05 + 0.1 * i, 0.05, 10000.0, c.offset, c.offset, c.twistDb);
        }
        // SNR over the tones' own stretches.
        double power = 0;
        for (int i = 0; i < 16; ++i) power += s.Power(0.05 + 0.1 * i, 0.05) / 16;
        s.AddNoise(std::sqrt(power / std::pow(10.0, 1.5)), seed);
        EXPECT_EQ(Keys(Detect(s.Pcm(), rate)), kAllKeys)
            << "off " << c.offset << " twist " << c.twistDb << " seed " << seed << " at " << rate;
      }
    }
  }
}

TEST(DetectNoise, NoiseAloneGivesNoKey) {
  for (std::uint32_t rate : {8000u, 44100u}) {
    for (double rms : {30.0, 1000.0, 10000.0}) {
      Signal s(rate, 20.0);
      s.AddNoise(rms, 7);
      EXPECT_EQ(Keys(Detect(s.Pcm(), rate)), "") << rms << " at " << rate;
    }
  }
}

// The sixteen keys, 50 ms tones with 50 ms gaps, each component at the
// amplitude given (16-bit units), with offsets and twist.
Signal AllKeys(double rate, double amplitude = 10000.0, double offset = 0.0, double twistDb = 0.0,
               const char* keys = kAllKeys, double tone = 0.05, double gap = 0.05) {
  const std::size_t n = std::char_traits<char>::length(keys);
  Signal s(rate, 0.1 + static_cast<double>(n) * (tone + gap));
  for (std::size_t i = 0; i < n; ++i) {
    s.AddKey(keys[i], 0.05 + static_cast<double>(i) * (tone + gap), tone, amplitude, offset, offset,
             twistDb);
  }
  return s;
}

// The mean power of the keys' own stretches in AllKeys.
double KeyPower(const Signal& s, std::size_t keys = 16, double tone = 0.05, double gap = 0.05) {
  double power = 0;
  for (std::size_t i = 0; i < keys; ++i) {
    power += s.Power(0.05 + static_cast<double>(i) * (tone + gap), tone);
  }
  return power / static_cast<double>(keys);
}

std::vector<float> Floats(const Signal& s) {
  std::vector<float> out(s.values.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(s.values[i] / 32768.0);
  return out;
}

// Only the keypad's band is judged: white noise over the whole band of a
// 48 or 96 kHz file, 12 dB below the keys within 0-4 kHz, costs no key.
TEST(DetectBand, NoiseAboveTheKeypadsBand) {
  for (std::uint32_t rate : {48000u, 96000u}) {
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      Signal s = AllKeys(rate);
      const double inBand = KeyPower(s) / std::pow(10.0, 1.2);
      s.AddNoise(std::sqrt(inBand * (rate / 2.0) / 4000.0), seed);
      EXPECT_EQ(Keys(Detect(s.Pcm(), rate)), kAllKeys) << "seed " << seed << " at " << rate;
    }
  }
}

// White noise 15 dB below the keys within 0-4 kHz, at every rate, at the
// band edges of frequency and with twist: every key, never a wrong one.
// (At -8 dB twist and 1.5 % off at once, 15 dB costs about one key in 200,
// alike at every rate.)
TEST(DetectBand, FifteenDecibelsInBandAtEveryRate) {
  struct Case {
    double offset, twistDb;
  };
  const Case cases[] = {{0.0, 0.0}, {0.015, 4.0}, {-0.015, 4.0}, {0.015, 0.0}, {-0.015, 0.0}};
  for (std::uint32_t rate : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u, 96000u}) {
    for (const Case& c : cases) {
      for (std::uint64_t seed = 1; seed <= 2; ++seed) {
        Signal s = AllKeys(rate, 10000.0, c.offset, c.twistDb);
        const double inBand = KeyPower(s) / std::pow(10.0, 1.5);
        s.AddNoise(std::sqrt(inBand * (rate / 2.0) / 4000.0), seed);
        EXPECT_EQ(Keys(Detect(s.Pcm(), rate)), kAllKeys)
            << "off " << c.offset << " twist " << c.twistDb << " seed " << seed << " at " << rate;
      }
    }
  }
}

// DC and mains hum at the level of one tone, with its harmonics at that
// level too: every key.
TEST(DetectBand, HumAndDc) {
  for (std::uint32_t rate : {8000u, 44100u}) {
    for (double mains : {50.0, 60.0}) {
      Signal s = AllKeys(rate);
      for (int k = 1; k <= 3; ++k) s.AddSine(0.0, 2.0, k * mains, 10000.0);
      for (double& v : s.values) v += 3000.0;
      EXPECT_EQ(Keys(Detect(s.Pcm(), rate)), kAllKeys) << mains << " Hz at " << rate;
    }
  }
}

// An echo at -10 dB, 10 to 40 ms behind: every key, and a key pressed again
// after a 50 ms gap stays two keys.
TEST(DetectBand, Echo) {
  for (std::uint32_t rate : {8000u, 48000u}) {
    for (const char* keys : {kAllKeys, "5555555555", "1122##"}) {
      for (double delay : {0.01, 0.02, 0.03, 0.04}) {
        Signal s = AllKeys(rate, 10000.0, 0.0, 0.0, keys);
        const auto lag = static_cast<std::size_t>(std::lround(delay * rate));
        for (std::size_t i = s.values.size(); i-- > lag;) {
          s.values[i] += std::pow(10.0, -0.5) * s.values[i - lag];
        }
        EXPECT_EQ(Keys(Detect(s.Pcm(), rate)), keys) << keys << " echo " << delay << " at " << rate;
      }
    }
  }
}

// Levels relative to full scale: 16-bit keys from -3 down to -45 dBFS a tone,
// float keys down to -60 dBFS and a little below; under the documented
// minimum (kMinToneDbfs) nothing. 16-bit and float input of the same sound
// give the same keys.
TEST(DetectLevels, RelativeToFullScale) {
  for (std::uint32_t rate : {8000u, 44100u}) {
    for (double dbfs : {-3.0, -20.0, -45.0}) {
      const Signal s = AllKeys(rate, 32768.0 * std::pow(10.0, dbfs / 20.0));
      EXPECT_EQ(Keys(Detect(s.Pcm(), rate)), kAllKeys) << dbfs << " dBFS at " << rate;
      EXPECT_EQ(Keys(Detect(Floats(s), rate)), kAllKeys) << dbfs << " dBFS at " << rate;
    }
    for (double dbfs : {-60.0, -66.0}) {
      const Signal s = AllKeys(rate, 32768.0 * std::pow(10.0, dbfs / 20.0));
      EXPECT_EQ(Keys(Detect(Floats(s), rate)), kAllKeys) << dbfs << " dBFS at " << rate;
    }
    const Signal quiet =
        AllKeys(rate, 32768.0 * std::pow(10.0, (DtmfDetector::kMinToneDbfs - 4.0) / 20.0));
    EXPECT_EQ(Keys(Detect(Floats(quiet), rate)), "") << rate;
  }
  // Samples that are not numbers count as silence, and absurd values do not
  // leave the filters broken: the keys after them are heard.
  for (std::uint32_t rate : {8000u, 44100u}) {
    std::vector<float> broken = Floats(AllKeys(rate, 10000.0, 0.0, 0.0, "15"));
    broken[10] = std::nanf("");
    broken[20] = INFINITY;
    broken[30] = -INFINITY;
    broken[40] = 3e38f;
    broken[41] = -3e38f;
    EXPECT_EQ(Keys(Detect(broken, rate)), "15") << rate;
  }
}

// Rates outside what the tables are made for: the detector takes nothing.
TEST(DetectRates, UnsupportedRatesHearNothing) {
  const std::vector<std::int16_t> x = Dial("5", 8000);
  for (std::uint32_t rate : {0u, 4000u, 7999u, 768001u, 4000000000u}) {
    EXPECT_FALSE(DtmfDetector::SupportsRate(rate));
    EXPECT_EQ(Keys(Detect(x, rate)), "") << rate;
  }
  EXPECT_TRUE(DtmfDetector::SupportsRate(8000));
  EXPECT_TRUE(DtmfDetector::SupportsRate(768000));
  const std::vector<std::int16_t> fast = Dial("1#", 192000);
  EXPECT_EQ(Keys(Detect(fast, 192000)), "1#");
}

// Windows on their way to the decisions, kept for a comparison.
class KeptWindows final : public detect::WindowSink {
 public:
  bool KeyUnderWay() const override { return decisions.KeyUnderWay(); }
  void Take(const detect::WindowRecord& w) override {
    windows.push_back(w);
    decisions.Take(w);
  }
  detect::KeyDecisions decisions;
  std::vector<detect::WindowRecord> windows;
};

// The front end's samples and the analysis's windows, with the shortcuts
// for digital silence or without them, for the samples handed over `piece`
// at a time and a second of silence behind them.
struct Pipeline {
  Pipeline(std::uint32_t rate, bool shortcuts)
      : analysis(DtmfDetector::kMinTonePower, DtmfDetector::kWindowDeviation, shortcuts),
        front(rate, shortcuts) {}
  void Run(const std::vector<std::int16_t>& samples, std::size_t piece) {
    std::vector<std::int16_t> all = samples;
    all.resize(all.size() + front.SampleRate(), 0);
    for (std::size_t at = 0; at < all.size(); at += piece) {
      const std::size_t n = std::min({piece, all.size() - at, detect::FrontEnd::kPiece});
      const std::span<const float> band = front.Take(all.data() + at, n);
      band8k.insert(band8k.end(), band.begin(), band.end());
      analysis.Take(band.data(), band.size(), kept);
    }
    kept.decisions.Finish();
  }
  detect::ToneAnalysis analysis;
  std::vector<float> band8k;
  detect::FrontEnd front;
  KeptWindows kept;
};

bool SameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Digital silence takes shortcuts (the front end's sums, the high-pass once
// it has come to rest, the block sums): the
// front end's samples and every window are those of units that compute
// everything, to the last bit, at every rate, whether the silence comes
// first or after keys, short or long, and however the input is cut; the
// detector, which is those units, hears the keys dialled.
TEST(DtmfDetectorSilence, ShortcutsChangeNothing) {
  struct Case {
    const char* what;
    const char* dial;
    double leadSeconds;  // digital silence before the dialling
  };
  const Case cases[] = {
      {"keys, then long silence, then keys", "12,,,,34", 0.0},
      {"silence first", "5#", 3.0},
      {"short gaps only", "0123456789", 0.0},
      {"keys after silence after keys", "9,,,*,,,,,,#", 1.5},
  };
  for (const Case& c : cases) {
    for (std::uint32_t rate : {8000u, 11025u, 44100u, 48000u}) {
      std::vector<std::int16_t> samples(static_cast<std::size_t>(c.leadSeconds * rate), 0);
      const std::vector<std::int16_t> dial = Dial(c.dial, rate);
      samples.insert(samples.end(), dial.begin(), dial.end());
      for (std::size_t piece : {std::size_t{4096}, std::size_t{999}}) {
        const std::string where = std::string(c.what) + " at " + std::to_string(rate) + " Hz, " +
                                  std::to_string(piece) + " at a time";
        Pipeline fast(rate, true), plain(rate, false);
        fast.Run(samples, piece);
        plain.Run(samples, piece);
        ASSERT_EQ(fast.band8k.size(), plain.band8k.size()) << where;
        for (std::size_t i = 0; i < fast.band8k.size(); ++i) {
          ASSERT_EQ(std::bit_cast<std::uint32_t>(fast.band8k[i]),
                    std::bit_cast<std::uint32_t>(plain.band8k[i]))
              << where << ", sample " << i;
        }
        // The plain analysis hands over every window; the one with shortcuts
        // leaves out only those too quiet for a tone while no key is under
        // way, which must then carry no key.
        const auto& all = plain.kept.windows;
        std::size_t k = 0;
        for (const detect::WindowRecord& w : fast.kept.windows) {
          while (k < all.size() && all[k].index < w.index) ASSERT_EQ(all[k++].row, -1) << where;
          ASSERT_LT(k, all.size()) << where;
          const detect::WindowRecord& p = all[k++];
          ASSERT_EQ(w.index, p.index) << where;
          EXPECT_EQ(w.row, p.row) << where << ", window " << w.index;
          EXPECT_EQ(w.column, p.column) << where << ", window " << w.index;
          EXPECT_EQ(w.flat, p.flat) << where << ", window " << w.index;
          EXPECT_EQ(w.weak, p.weak) << where << ", window " << w.index;
          for (int g = 0; g < detect::kGroupSize; ++g) {
            EXPECT_TRUE(SameBits(w.lowPowers[g], p.lowPowers[g])) << where << ", window " << w.index;
            EXPECT_TRUE(SameBits(w.highPowers[g], p.highPowers[g])) << where << ", window " << w.index;
          }
          EXPECT_TRUE(SameBits(w.lowOffset, p.lowOffset) && SameBits(w.highOffset, p.highOffset) &&
                      SameBits(w.share, p.share))
              << where << ", window " << w.index;
        }
        std::string keys;
        for (const char* d = c.dial; *d != '\0'; ++d) {
          if (*d != ',') keys += *d;
        }
        std::vector<DtmfTone> got;
        DtmfDetector detector(rate);
        for (std::size_t at = 0; at < samples.size(); at += piece) {
          detector.Process(samples.data() + at, std::min(piece, samples.size() - at));
        }
        detector.Finish();
        EXPECT_EQ(Keys(detector.TakeTones()), keys) << where;
        EXPECT_EQ(Keys(plain.kept.decisions.Tones()), keys) << where;
      }
    }
  }
}

// Float samples (1.0 full scale) are the 16-bit ones divided by 32768: the
// same tones to the last bit. Beyond full scale they clip; NaN is silence.
TEST(DtmfDetectorFloat, MatchesSixteenBitInput) {
  const std::vector<std::int16_t> dial = Dial("159#", 8000);
  std::vector<float> scaled(dial.size());
  for (std::size_t i = 0; i < dial.size(); ++i) scaled[i] = dial[i] / 32768.0f;
  DtmfDetector detector(8000);
  detector.Process(scaled.data(), 1000);  // one call across many internal runs
  detector.Process(scaled.data() + 1000, scaled.size() - 1000);
  detector.Finish();
  const std::vector<DtmfTone> fromFloat = detector.TakeTones();
  const std::vector<DtmfTone> fromInt = Detect(dial, 8000);
  ASSERT_EQ(Keys(fromFloat), "159#");
  ASSERT_EQ(fromFloat.size(), fromInt.size());
  for (std::size_t i = 0; i < fromInt.size(); ++i) {
    EXPECT_EQ(fromFloat[i].start, fromInt[i].start);
    EXPECT_EQ(fromFloat[i].end, fromInt[i].end);
    EXPECT_EQ(fromFloat[i].level, fromInt[i].level);
  }
  // Values beyond full scale, infinities and NaN are taken without harm.
  std::vector<float> odd = {std::nanf(""), INFINITY, -INFINITY, 1e30f, -1e30f, 300.0f, -500.0f,
                            0.5f / 32768};
  odd.resize(4000, 0.0f);
  DtmfDetector quiet(8000);
  quiet.Process(odd.data(), odd.size());
  quiet.Finish();
  EXPECT_TRUE(quiet.TakeTones().empty());
}

// DecodeWave hands a key over while the input is still being read: one
// channel at once, several once every channel is past it; the same key in
// two channels at once is one key, and keys leave in the order they began.
TEST(DecodeWaveStreaming, KeysLeaveBeforeTheInputEnds) {
  struct Case {
    const char* left;
    const char* right;  // null: mono
    double rightDelay;
    const char* keys;
  };
  const Case cases[] = {
      {"1,,,,,,,,2", nullptr, 0, "12"},
      {"5,,,,,,,,6", "5,,,,,,,,6", 0.02, "56"},  // the same keys, slightly apart
      {"1,,,,,,,,3", "2,,,,,,,,4", 0.05, "1234"},  // different keys overlapping
  };
  for (const Case& c : cases) {
    const std::vector<std::int16_t> left = Dial(c.left, 8000);
    std::vector<std::int16_t> right;
    if (c.right) {
      right.assign(static_cast<std::size_t>(c.rightDelay * 8000), 0);
      const std::vector<std::int16_t> r = Dial(c.right, 8000);
      right.insert(right.end(), r.begin(), r.end());
      right.resize(left.size(), 0);
    }
    const int channels = c.right ? 2 : 1;
    std::vector<double> values;
    for (std::size_t i = 0; i < left.size(); ++i) {
      values.push_back(left[i] / 32768.0);
      if (c.right) values.push_back(right[i] / 32768.0);
    }
    testing::WaveLayout layout;
    layout.channels = static_cast<std::uint16_t>(channels);
    layout.dataSize = 0xFFFFFFFF;  // a stream
    std::unique_ptr<File> pipe = testing::PipeOf(
        testing::WaveFile(layout, testing::EncodeSamples(SampleEncoding::Pcm, 16, values)));
    File* input = pipe.get();
    WaveReader reader;
    ASSERT_EQ(reader.Open(std::move(pipe)), RiffStatus::Ok) << reader.Fault();
    std::string keys;
    std::vector<std::int64_t> readWhenHeard;
    const DecodedWave wave = DecodeWave(reader, [&](const DtmfTone& t) {
      keys += t.key;
      readWhenHeard.push_back(input->Tell());
    });
    EXPECT_EQ(wave.fault, DecodedWave::Fault::None) << wave.reason;
    EXPECT_EQ(keys, c.keys) << c.left;
    EXPECT_EQ(wave.frames, left.size());
    // The first key arrived within 2 s of its end, long before the 8 s of
    // silence behind it were read.
    ASSERT_FALSE(readWhenHeard.empty());
    EXPECT_LT(readWhenHeard[0], 44 + 2 * channels * 8000 * 3) << c.left;
  }
}

// Digital silence passes the front end without its sums (its outputs are
// +0.0 to the bit): keys after silence, wherever they begin and however the
// input is cut, are the same as after silence written as -0.0, which takes
// the sums. At 8000 Hz the -0.0 reaches the high-pass, which then takes
// its sums through the long pause too, where with +0.0 it comes to rest
// and takes none (see ToneAnalysis::Settle).
TEST(DetectorSilence, KeysAfterSilenceAsIfFiltered) {
  for (std::uint32_t rate : {8000u, 11025u, 16000u, 44100u, 48000u, 96000u}) {
    Signal s(rate, 4.4);
    s.AddKey('5', 0.3, 0.06).AddKey('9', 0.4003, 0.05).AddKey('#', 0.7777, 0.07);
    s.AddKey('1', 1.2 + 3.0 / rate, 0.2, 300.0).AddKey('7', 3.9 + 5.0 / rate, 0.08);
    for (std::size_t chunk : {std::size_t{4096}, std::size_t{777}, std::size_t{1}}) {
      std::vector<float> plus(s.values.size()), minus(s.values.size());
      for (std::size_t i = 0; i < s.values.size(); ++i) {
        plus[i] = static_cast<float>(s.values[i] / 32768.0);
        minus[i] = s.values[i] == 0.0 ? -0.0f : plus[i];
      }
      const std::vector<DtmfTone> a = Detect(plus, rate, chunk), b = Detect(minus, rate, chunk);
      EXPECT_EQ(Keys(a), "59#17") << rate << " Hz, chunk " << chunk;
      ASSERT_EQ(a.size(), b.size()) << rate << " Hz, chunk " << chunk;
      for (std::size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(a[k].start, b[k].start) << rate << " Hz, chunk " << chunk << ", key " << k;
        EXPECT_EQ(a[k].end, b[k].end) << rate << " Hz, chunk " << chunk << ", key " << k;
        EXPECT_EQ(a[k].level, b[k].level) << rate << " Hz, chunk " << chunk << ", key " << k;
      }
    }
  }
}

// Keys of interleaved frames (1.0 full scale) through DecodeWave.
std::vector<DtmfTone> DecodeFrames(const std::vector<double>& frames, int channels,
                                   SampleEncoding encoding, int bits) {
  testing::WaveLayout layout;
  layout.tag = encoding == SampleEncoding::Float ? 3 : 1;
  layout.bits = static_cast<std::uint16_t>(bits);
  layout.channels = static_cast<std::uint16_t>(channels);
  WaveReader reader;
  EXPECT_EQ(reader.Open(testing::PipeOf(
                testing::WaveFile(layout, testing::EncodeSamples(encoding, bits, frames)))),
            RiffStatus::Ok)
      << reader.Fault();
  std::vector<DtmfTone> tones;
  DecodeWave(reader, [&tones](const DtmfTone& t) { tones.push_back(t); });
  return tones;
}

// Channels that hold the same samples for a while share one analysis until
// they part, at any point, mid-tone too, and in any grouping: every key is
// the one its channel's own detector gives, to the last bit (a channel
// decoded alone), the same key in several channels once.
TEST(DecodeWaveChannels, AlikeUntilTheyPart) {
  const std::vector<std::int16_t> keys = Dial("1,2,3", 8000), other = Dial("4,5,6", 8000);
  auto signal = [&](int which, std::size_t i) {
    return (which == 0 ? keys[i] : which == 1 ? other[i] : keys[i] / 7) / 32768.0;
  };
  struct Case {
    const char* what;
    // Per channel, what it holds before `part` (in samples) and from there
    // on: 0 the keys, 1 other keys, 2 the keys 17 dB down.
    int before[3], after[3];
    int channels;
    std::size_t part;
  };
  const Case cases[] = {
      {"alike throughout", {0, 0}, {0, 0}, 2, 0},
      {"part in the first tone", {0, 0}, {0, 1}, 2, 400},
      {"part in a gap", {0, 0}, {0, 1}, 2, 8000 * 3 / 2},
      {"two part together", {0, 0, 0}, {0, 1, 1}, 3, 700},
      {"all three part", {0, 0, 0}, {1, 2, 0}, 3, 4099},
      {"alike only later", {0, 1, 0}, {0, 0, 0}, 3, 2000},
  };
  for (const Case& c : cases) {
    for (int bits : {16, 32}) {
      const SampleEncoding encoding = bits == 16 ? SampleEncoding::Pcm : SampleEncoding::Float;
      std::vector<double> frames;
      std::vector<std::vector<double>> alone(static_cast<std::size_t>(c.channels));
      for (std::size_t i = 0; i < keys.size(); ++i) {
        for (int ch = 0; ch < c.channels; ++ch) {
          const double v = signal(i < c.part ? c.before[ch] : c.after[ch], i);
          frames.push_back(v);
          alone[static_cast<std::size_t>(ch)].push_back(v);
        }
      }
      // Each channel on its own, merged as DecodeWave merges the same key
      // overlapping in time.
      std::vector<DtmfTone> expected;
      for (const std::vector<double>& one : alone) {
        for (const DtmfTone& t : DecodeFrames(one, 1, encoding, bits)) {
          auto same = std::find_if(expected.begin(), expected.end(), [&t](const DtmfTone& e) {
            return e.key == t.key && e.start <= t.end && t.start <= e.end;
          });
          if (same == expected.end()) {
            expected.push_back(t);
          } else {
            same->start = std::min(same->start, t.start);
            same->end = std::max(same->end, t.end);
            same->level = std::max(same->level, t.level);
          }
        }
      }
      std::stable_sort(expected.begin(), expected.end(),
                       [](const DtmfTone& a, const DtmfTone& b) { return a.start < b.start; });
      const std::vector<DtmfTone> got = DecodeFrames(frames, c.channels, encoding, bits);
      ASSERT_EQ(got.size(), expected.size()) << c.what << ", " << bits << " bits";
      for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].key, expected[k].key) << c.what << ", " << bits << " bits, key " << k;
        EXPECT_EQ(got[k].start, expected[k].start) << c.what << ", key " << k;
        EXPECT_EQ(got[k].end, expected[k].end) << c.what << ", key " << k;
        EXPECT_EQ(got[k].level, expected[k].level) << c.what << ", key " << k;
      }
      EXPECT_GE(got.size(), 3u) << c.what;
    }
  }
}


// The 8 kHz samples and the windows of 16-bit and float samples, as the
// kernels' current form gives them.
struct FormRun {
  std::vector<float> band8k;
  std::vector<detect::WindowRecord> windows;
};
FormRun RunForm(std::uint32_t rate, const std::vector<std::int16_t>& pcm,
                const std::vector<float>& floats, std::size_t piece) {
  FormRun run;
  for (int kind = 0; kind < 2; ++kind) {
    Pipeline p(rate, true);
    const std::size_t n = kind == 0 ? pcm.size() : floats.size();
    for (std::size_t at = 0; at < n; at += piece) {
      const std::size_t m = std::min({piece, n - at, detect::FrontEnd::kPiece});
      const std::span<const float> band =
          kind == 0 ? p.front.Take(pcm.data() + at, m) : p.front.Take(floats.data() + at, m);
      run.band8k.insert(run.band8k.end(), band.begin(), band.end());
      p.analysis.Take(band.data(), band.size(), p.kept);
    }
    run.windows.insert(run.windows.end(), p.kept.windows.begin(), p.kept.windows.end());
  }
  return run;
}

// Every form of the detector's kernels (the scalar references, the vector
// form built for the baseline, for AVX and for AVX-512, where this
// processor runs them) gives the same 8 kHz samples and windows, to the
// bit, at every rate and however the input is cut, from dialling under a
// noise floor (so that no shortcut hides a sum) as 16-bit and as float
// samples (these beyond full scale and not finite in places); and
// DecodeWave the same keys, levels and times from stereo frames whose
// channels agree and then part.
TEST(DetectKernelForms, EveryFormGivesTheScalarReferencesBits) {
  using detect::KernelForm;
  const KernelForm chosen = detect::CurrentKernelForm();
  std::vector<KernelForm> forms;
  for (KernelForm f : {KernelForm::kBaseline, KernelForm::kAvx, KernelForm::kAvx512}) {
    if (detect::KernelFormAvailable(f)) forms.push_back(f);
  }
  ASSERT_TRUE(detect::KernelFormAvailable(KernelForm::kScalar));
  std::uint32_t noise = 12345;
  auto next = [&noise] {
    noise = noise * 1664525u + 1013904223u;
    return static_cast<int>(noise >> 22) - 512;  // -512 .. 511
  };
  for (std::uint32_t rate : kRates) {
    std::vector<std::int16_t> pcm = Dial("1,4#", rate, 0.06, 0.05, 0.3);
    std::vector<float> floats(pcm.size());
    for (std::size_t i = 0; i < pcm.size(); ++i) {
      pcm[i] = static_cast<std::int16_t>(std::clamp(pcm[i] + next(), -32768, 32767));
      floats[i] = static_cast<float>(pcm[i]) / 24000.0f;  // louder than full scale at the peaks
    }
    for (std::size_t i = 1000; i + 3 < floats.size(); i += 4999) {
      floats[i] = std::numeric_limits<float>::quiet_NaN();
      floats[i + 1] = std::numeric_limits<float>::infinity();
      floats[i + 2] = -std::numeric_limits<float>::infinity();
      floats[i + 3] = -0.0f;
    }
    for (std::size_t piece : {std::size_t{4096}, std::size_t{999}, std::size_t{37}}) {
      ASSERT_TRUE(detect::UseKernelForm(KernelForm::kScalar));
      const FormRun reference = RunForm(rate, pcm, floats, piece);
      for (KernelForm f : forms) {
        const std::string where = "form " + std::to_string(static_cast<int>(f)) + " at " +
                                  std::to_string(rate) + " Hz, " + std::to_string(piece) +
                                  " at a time";
        ASSERT_TRUE(detect::UseKernelForm(f));
        const FormRun run = RunForm(rate, pcm, floats, piece);
        ASSERT_EQ(run.band8k.size(), reference.band8k.size()) << where;
        for (std::size_t i = 0; i < run.band8k.size(); ++i) {
          ASSERT_EQ(std::bit_cast<std::uint32_t>(run.band8k[i]),
                    std::bit_cast<std::uint32_t>(reference.band8k[i]))
              << where << ", sample " << i;
        }
        ASSERT_EQ(run.windows.size(), reference.windows.size()) << where;
        for (std::size_t k = 0; k < run.windows.size(); ++k) {
          const detect::WindowRecord& w = run.windows[k];
          const detect::WindowRecord& p = reference.windows[k];
          ASSERT_EQ(w.index, p.index) << where;
          EXPECT_TRUE(w.row == p.row && w.column == p.column && w.flat == p.flat &&
                      w.weak == p.weak)
              << where << ", window " << w.index;
          for (int g = 0; g < detect::kGroupSize; ++g) {
            EXPECT_TRUE(SameBits(w.lowPowers[g], p.lowPowers[g]) &&
                        SameBits(w.highPowers[g], p.highPowers[g]))
                << where << ", window " << w.index;
          }
          EXPECT_TRUE(SameBits(w.lowOffset, p.lowOffset) && SameBits(w.highOffset, p.highOffset) &&
                      SameBits(w.share, p.share))
              << where << ", window " << w.index;
        }
      }
    }
  }
  // Stereo 16-bit frames: alike for the first key, then the right channel
  // takes other keys.
  const std::vector<std::int16_t> left = Dial("12", 8000), right = Dial("12,,9", 8000);
  std::vector<double> frames;
  for (std::size_t i = 0; i < right.size(); ++i) {
    frames.push_back((i < left.size() ? left[i] : 0) / 32768.0);
    frames.push_back((i < 3000 ? frames.back() * 32768.0 : right[i]) / 32768.0);
  }
  ASSERT_TRUE(detect::UseKernelForm(KernelForm::kScalar));
  const std::vector<DtmfTone> reference = DecodeFrames(frames, 2, SampleEncoding::Pcm, 16);
  EXPECT_GE(reference.size(), 3u);
  for (KernelForm f : forms) {
    ASSERT_TRUE(detect::UseKernelForm(f));
    const std::vector<DtmfTone> got = DecodeFrames(frames, 2, SampleEncoding::Pcm, 16);
    ASSERT_EQ(got.size(), reference.size()) << static_cast<int>(f);
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_TRUE(got[k].key == reference[k].key && got[k].start == reference[k].start &&
                  got[k].end == reference[k].end && SameBits(got[k].level, reference[k].level) &&
                  got[k].channel == reference[k].channel)
          << static_cast<int>(f) << ", key " << k;
    }
  }
  detect::UseKernelForm(chosen);
}

}  // namespace
}  // namespace dialwav
