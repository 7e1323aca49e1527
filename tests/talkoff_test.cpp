// SPDX-License-Identifier: MIT
// Talk-off: speech and music must give no key. Speech comes from espeak-ng,
// generated at test time when it is installed; music is generated here, as
// instrument-like notes (a fundamental with harmonics) in chords and in
// two-note intervals right around the keypad frequencies, and sweeps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "dialwav/detect/dtmf_detector.h"
#include "dialwav/detect/wave_decode.h"
#include "support/signals.h"
#include "support/temp_dir.h"

namespace dialwav {
namespace {

using testing::Detect;
using testing::Keys;
using testing::Signal;

// Equal-tempered note n semitones from A4 (440 Hz).
double Note(int n) { return 440.0 * std::pow(2.0, n / 12.0); }

// A note as an instrument plays it: harmonics falling as 1/k, up to 8 or
// what the rate allows, with an attack and a decay.
void AddNote(Signal& s, double start, double duration, double hz, double amplitude) {
  for (int k = 1; k <= 8 && k * hz < s.rate / 2; ++k) {
    const std::size_t first = static_cast<std::size_t>(start * s.rate);
    const std::size_t count = static_cast<std::size_t>(duration * s.rate);
    for (std::size_t i = 0; i < count && first + i < s.values.size(); ++i) {
      const double t = static_cast<double>(i) / s.rate;
      const double envelope = std::min(1.0, t / 0.01) * std::exp(-2.0 * t);
      s.values[first + i] +=
          amplitude / k * envelope * std::sin(2 * 3.141592653589793 * k * hz * t);
    }
  }
}

// A sine whose frequency runs from one value to another, linearly in time.
void AddSweep(Signal& s, double start, double duration, double fromHz, double toHz,
              double amplitude) {
  const std::size_t first = static_cast<std::size_t>(start * s.rate);
  const std::size_t count = static_cast<std::size_t>(duration * s.rate);
  const double rate = (toHz - fromHz) / duration;
  for (std::size_t i = 0; i < count && first + i < s.values.size(); ++i) {
    const double t = static_cast<double>(i) / s.rate;
    s.values[first + i] +=
        amplitude * std::sin(2 * 3.141592653589793 * (fromHz * t + 0.5 * rate * t * t));
  }
}

TEST(TalkOff, ChordsOfInstrumentNotes) {
  for (std::uint32_t rate : {8000u, 44100u}) {
    // Major and minor triads on every root from C4 to B5, 0.4 s each.
    Signal s(rate, 2 * 24 * 0.4);
    double at = 0;
    for (int root = -9; root < 15; ++root) {
      for (int third : {4, 3}) {
        for (int step : {0, third, 7}) AddNote(s, at, 0.4, Note(root + step), 6000.0);
        at += 0.4;
      }
    }
    EXPECT_EQ(Keys(Detect(s.Pcm(), rate)), "") << rate;
  }
}

TEST(TalkOff, IntervalsAroundTheKeypadFrequencies) {
  // Every pair of a note from E5 to B5 (659-988 Hz, the low group's range)
  // and one from D6 to A6 (1175-1760 Hz, the high group's), some of them
  // within 1.5 % of a key's pair: the harmonics tell them from a key.
  for (std::uint32_t rate : {8000u, 22050u}) {
    Signal s(rate, 8 * 8 * 0.3);
    double at = 0;
    for (int low = 7; low <= 14; ++low) {
      for (int high = 17; high <= 24; ++high) {
        AddNote(s, at, 0.3, Note(low), 8000.0);
        AddNote(s, at, 0.3, Note(high), 8000.0);
        at += 0.3;
      }
    }
    EXPECT_EQ(Keys(Detect(s.Pcm(), rate)), "") << rate;
  }
}

TEST(TalkOff, Sweeps) {
  for (std::uint32_t rate : {8000u, 48000u}) {
    Signal s(rate, 12.0);
    AddSweep(s, 0.0, 2.0, 300.0, 3400.0, 12000.0);  // one tone through both groups
    AddSweep(s, 2.0, 2.0, 3400.0, 300.0, 12000.0);
    AddSweep(s, 4.0, 2.0, 600.0, 1000.0, 8000.0);   // both groups at once,
    AddSweep(s, 4.0, 2.0, 1100.0, 1700.0, 8000.0);  // 200 and 300 Hz/s
    AddSweep(s, 6.0, 1.0, 1000.0, 600.0, 8000.0);   // and 400 and 600 Hz/s
    AddSweep(s, 6.0, 1.0, 1700.0, 1100.0, 8000.0);
    for (int i = 0; i < 8; ++i) AddSweep(s, 7.0 + 0.5 * i, 0.5, 500.0, 2500.0, 10000.0);
    EXPECT_EQ(Keys(Detect(s.Pcm(), rate)), "") << rate;
  }
}

// espeak-ng's voices, pitches and speeds over a text of digits and words.
TEST(TalkOff, SynthesizedSpeech) {
  if (std::system("command -v espeak-ng >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "espeak-ng is not installed (apt-get install espeak-ng)";
  }
  const char* text =
      "Please dial one two three four five six seven eight nine zero, then star and "
      "pound. The quick brown fox jumps over the lazy dog while the telephone rings. "
      "Seven hundred and seventy seven, nine four one, twelve oh nine, sixteen thirty three.";
  const char* voices[] = {"en", "en-us", "en+f3", "en+m7", "de", "fr", "es", "it"};
  const int pitches[] = {10, 50, 90};
  testing::TempDir dir;
  double seconds = 0;
  for (const char* voice : voices) {
    for (int pitch : pitches) {
      const std::string file = dir.File("speech.wav");
      const std::string command = std::string("espeak-ng -w '") + file + "' -v " + voice + " -p " +
                                  std::to_string(pitch) + " -s 160 \"" + text + "\"";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      const DecodedWave wave = DecodeWaveFile(file.c_str());
      ASSERT_EQ(wave.fault, DecodedWave::Fault::None) << wave.reason;
      seconds += wave.Duration();
      EXPECT_EQ(Keys(wave.tones), "") << voice << " pitch " << pitch;
    }
  }
  EXPECT_GT(seconds, 60.0);
}

}  // namespace
}  // namespace dialwav
