// SPDX-License-Identifier: MIT
// Talk-off: speech and music must give no key. Speech comes from espeak-ng,
// generated at test time when it is installed, and from the recorded voice
// prompts and music on hold of Debian's telephony sound packages when they
// are installed; music is also generated here, as instrument-like notes (a
// fundamental with harmonics) in chords and in two-note intervals right
// around the keypad frequencies, and sweeps. Keys with recorded speech under
// them must still be heard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "dialwav/detect/dtmf_detector.h"
#include "dialwav/detect/wave_decode.h"
#include "support/signals.h"
#include "support/temp_dir.h"
#include "dialwav/riff/wave_stream.h"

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

// A sine at 3000 Hz, outside both groups, at 0.8 of a tone's amplitude:
// windows of a key under it hold about 76 % of the band, between the weak
// and the full share, as a key under loud speech does.
void AddCompanion(Signal& s, double start, double duration) {
  s.AddSine(start, duration, 3000.0, 8000.0);
}

TEST(TalkOff, UnderLoudSoundTheHighToneVouchesForALongKey) {
  // Weak windows throughout; the low tone glides by 1.4 % (as when a voice's
  // harmonic beats with it), the high tone holds still: heard. A voice's two
  // harmonics glide alike, and that is refused.
  struct Case {
    double highGlide;
    const char* keys;
  };
  for (const Case& c : {Case{0.0, "1"}, Case{0.014, ""}}) {
    Signal s(8000, 0.3);
    AddSweep(s, 0.1, 0.1, 697.0 * 0.993, 697.0 * 1.007, 10000.0);
    AddSweep(s, 0.1, 0.1, 1209.0 * (1 - c.highGlide / 2), 1209.0 * (1 + c.highGlide / 2), 10000.0);
    AddCompanion(s, 0.1, 0.1);
    EXPECT_EQ(Keys(Detect(s.Pcm(), 8000)), c.keys) << c.highGlide;
  }
}

TEST(TalkOff, AFullShareKeyOffFrequencyMidSoundMustNotMoveAsAVoice) {
  // A key 1.5 % off whose first and last 30 ms lie under loud sound (weak
  // windows) and whose middle is clear. Its tones held still, or one of them
  // pulled by the sound: heard. Both gliding the same way, as two harmonics
  // of a voice's pitch do through a syllable: refused, although the clear
  // middle alone drifts by less than 1 %.
  struct Case {
    double lowGlide, highGlide;
    const char* keys;
  };
  for (const Case& c : {Case{0.0, 0.0, "5"}, Case{0.016, 0.0, "5"}, Case{0.016, 0.016, ""}}) {
    Signal s(8000, 0.3);
    AddSweep(s, 0.1, 0.1, 770.0 * (1.015 - c.lowGlide / 2), 770.0 * (1.015 + c.lowGlide / 2),
             10000.0);
    AddSweep(s, 0.1, 0.1, 1336.0 * (1.015 - c.highGlide / 2), 1336.0 * (1.015 + c.highGlide / 2),
             10000.0);
    AddCompanion(s, 0.1, 0.03);
    AddCompanion(s, 0.17, 0.03);
    EXPECT_EQ(Keys(Detect(s.Pcm(), 8000)), c.keys) << c.lowGlide << " " << c.highGlide;
  }
}

TEST(TalkOff, AShortSteadyRunMustBeginOrEndAsAKeyDoes) {
  // A pair held for 28 ms under loud sound (weak windows throughout), still
  // in level and frequency. Switched on and off as a key is: heard. Swelling
  // in and fading out by 20 dB over 20 ms each, as a vowel's harmonics do:
  // refused.
  struct Case {
    double ramp;
    const char* keys;
  };
  for (const Case& c : {Case{0.0, "1"}, Case{0.02, ""}}) {
    Signal s(8000, 0.4);
    const double start = 0.1, hold = 0.028;
    for (std::size_t i = 0; i < s.values.size(); ++i) {
      const double t = static_cast<double>(i) / s.rate;
      const double in = t - start, out = t - (start + c.ramp + hold);
      double db = 0;
      if (in < 0 || out >= c.ramp) continue;
      if (in < c.ramp) db = -20.0 * (1 - in / c.ramp);
      if (out >= 0) db = -20.0 * out / c.ramp;
      s.values[i] += 10000.0 * std::pow(10.0, db / 20) *
                     (std::sin(2 * 3.141592653589793 * 697.0 * t) +
                      std::sin(2 * 3.141592653589793 * 1209.0 * t));
    }
    AddCompanion(s, 0.0, 0.4);
    EXPECT_EQ(Keys(Detect(s.Pcm(), 8000)), c.keys) << c.ramp;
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

// The recorded WAVE files under the folders of Debian's packages of voice
// prompts (asterisk-core-sounds-*-wav) and music on hold
// (asterisk-moh-opsound-wav), in a fixed order: sorted, with "/" between
// folders on every system, so that every host picks the same speech.
std::vector<std::string> RecordedFiles() {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  for (const char* root : {"/usr/share/asterisk/sounds", "/usr/share/asterisk/moh"}) {
    std::error_code error;
    fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink,
                                        error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (it->path().extension() == ".wav" && it->is_regular_file(error)) {
        files.push_back(it->path().generic_string());  // "/" on every system
      }
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

constexpr char kRecordingsMissing[] =
    "no recorded speech or music installed (apt-get install asterisk-core-sounds-en-wav "
    "asterisk-moh-opsound-wav)";

TEST(TalkOff, RecordedSpeechAndMusic) {
  const std::vector<std::string> files = RecordedFiles();
  if (files.empty()) GTEST_SKIP() << kRecordingsMissing;
  double seconds = 0;
  int decoded = 0;
  for (const std::string& file : files) {
    const DecodedWave wave = DecodeWaveFile(file.c_str());
    if (wave.fault != DecodedWave::Fault::None) continue;  // an encoding not read here
    ++decoded;
    seconds += wave.Duration();
    EXPECT_EQ(Keys(wave.tones), "") << file;
  }
  ASSERT_GT(decoded, 0);
  std::printf("%d recordings, %.1f minutes, decoded\n", decoded, seconds / 60);
}

// One voice's 8 kHz 16-bit mono recordings, joined in name order, from
// second skip on for the given length.
bool RecordedSpeech(const std::vector<std::string>& files, const char* voice, double skip,
                    double seconds, Signal& out) {
  std::vector<double> joined;
  const std::string folder = std::string("/sounds/") + voice + "/";
  for (const std::string& file : files) {
    if (file.find(folder) == std::string::npos) continue;
    WaveStream in;
    if (in.BeginReadChunks(file.c_str()) != RiffStatus::Ok || in.SampleRate() != 8000 ||
        in.BitsPerSample() != 16 || in.ChannelCount() != 1) {
      continue;
    }
    std::vector<std::int16_t> samples(in.SampleCount());
    if (!samples.empty() &&
        in.GetRaw16(samples.data(), static_cast<std::uint32_t>(samples.size())) != RiffStatus::Ok) {
      continue;
    }
    joined.insert(joined.end(), samples.begin(), samples.end());
    if (static_cast<double>(joined.size()) >= (skip + seconds) * 8000) break;
  }
  if (static_cast<double>(joined.size()) < (skip + seconds) * 8000) return false;
  joined.erase(joined.begin(), joined.begin() + static_cast<std::ptrdiff_t>(skip * 8000));
  joined.resize(static_cast<std::size_t>(seconds * 8000));
  out = Signal(8000, seconds);
  out.values = joined;
  return true;
}

// The active level of speech: the mean power of its 20 ms frames that lie
// within 30 dB of the loudest (pauses do not count).
double ActivePower(const Signal& s) {
  std::vector<double> frames;
  for (double at = 0; at + 0.02 <= s.values.size() / s.rate; at += 0.02) {
    frames.push_back(s.Power(at, 0.02));
  }
  const double loudest = *std::max_element(frames.begin(), frames.end());
  double sum = 0;
  int count = 0;
  for (double p : frames) {
    if (p >= loudest / 1000) {
      sum += p;
      ++count;
    }
  }
  return sum / count;
}

// Keys above recorded speech (the speech's active level against the keys'
// mean power over their tones), in five languages: never a wrong key; 12 dB
// above it at least 99 % of the keys heard in every voice, 8 dB above it at
// least 96.5 % in every voice and 99 % over all of them (99.4 % now, the
// Italian male voice lowest with 97.8 %). The detector's thresholds were
// chosen on each voice's first 300 s; the English voice is taken there and,
// like the others, on prompts after them.
TEST(TalkOff, KeysOverRecordedSpeech) {
  struct Voice {
    const char* folder;
    double skip;
  };
  const Voice voices[] = {{"en_US_f_Allison", 0},    {"en_US_f_Allison", 300},
                          {"fr_CA_f_June", 300},     {"es_MX_f_Allison", 300},
                          {"it_IT_m_Carlo", 300},    {"ru_RU_f_IvrvoiceRU", 300}};
  const char keys[] = "0123456789*#ABCD";
  const std::vector<std::string> files = RecordedFiles();
  std::size_t sentAt8 = 0, foundAt8 = 0;
  for (const Voice& v : voices) {
    Signal speech(8000, 1);
    if (!RecordedSpeech(files, v.folder, v.skip, 120.0, speech)) continue;
    const double speechPower = ActivePower(speech);
    struct Case {
      double aboveDb, share;
    };
    for (const Case& c : {Case{12.0, 0.99}, Case{8.0, 0.965}}) {
      std::string sent;
      Signal tones(8000, speech.values.size() / 8000.0);
      for (double at = 0.1; at + 0.1 < speech.values.size() / 8000.0; at += 0.2) {
        const char key = keys[sent.size() % 16];
        tones.AddKey(key, at, 0.07);
        sent += key;
      }
      double tonePower = 0;
      for (std::size_t i = 0; i < sent.size(); ++i) tonePower += tones.Power(0.1 + 0.2 * i, 0.07);
      tonePower /= static_cast<double>(sent.size());
      const double gain = std::sqrt(tonePower / std::pow(10.0, c.aboveDb / 10) / speechPower);
      for (std::size_t i = 0; i < tones.values.size(); ++i) {
        tones.values[i] += gain * speech.values[i];
      }
      const std::string heard = Keys(Detect(tones.Pcm(), 8000));
      // Keys heard in order, by longest common subsequence.
      std::vector<std::size_t> row(heard.size() + 1, 0);
      for (char a : sent) {
        std::size_t previous = 0;
        for (std::size_t j = 0; j < heard.size(); ++j) {
          const std::size_t now = row[j + 1];
          row[j + 1] = a == heard[j] ? previous + 1 : std::max(row[j + 1], row[j]);
          previous = now;
        }
      }
      const std::size_t found = row[heard.size()];
      EXPECT_EQ(found, heard.size()) << "wrong keys at " << c.aboveDb << " dB, " << v.folder;
      EXPECT_GE(static_cast<double>(found), c.share * static_cast<double>(sent.size()))
          << found << " of " << sent.size() << " at " << c.aboveDb << " dB, " << v.folder;
      if (c.aboveDb == 8.0) {
        sentAt8 += sent.size();
        foundAt8 += found;
      }
      std::printf("%s from %.0f s: %zu of %zu keys over speech %.0f dB below them\n", v.folder,
                  v.skip, found, sent.size(), c.aboveDb);
    }
  }
  if (sentAt8 == 0) GTEST_SKIP() << kRecordingsMissing;
  EXPECT_GE(static_cast<double>(foundAt8), 0.99 * static_cast<double>(sentAt8))
      << foundAt8 << " of " << sentAt8;
}

}  // namespace
}  // namespace dialwav
