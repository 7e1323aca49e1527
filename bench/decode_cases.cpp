// SPDX-License-Identifier: MIT
// Writes the WAVE files of the decoder comparison in the README into a
// folder, with cases.tsv listing file, property and the keys it holds:
// touch tones off frequency, with twist, short, broken, in noise, at every
// rate and width, and music that holds none. Every file is generated from
// known truth; the noise comes from a fixed seed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dialwav/riff/wave_stream.h"
#include "support/signals.h"

namespace {

using dialwav::testing::Signal;

// The order matters as truth: a file made from the whole string is listed with this same text as
// its keys, and SpeechUnderKeys cycles through it by index modulo 16.
constexpr char kAllKeys[] = "0123456789*#ABCD";

// Both are set by main before the first Write, which builds its path from folder and appends its
// row to cases.
std::FILE* cases = nullptr;
std::string folder;

// Writes frames of one or two channels at 8 or 16 bits; 8-bit samples are
// unsigned bytes around 128.
void Write(const std::string& name, const char* property, const std::string& keys,
           const std::vector<std::int16_t>& left, const std::vector<std::int16_t>* right,
           std::uint32_t rate, int bits) {
  // The row in cases.tsv is printed only after Close has succeeded, so a listed file is a finished
  // one; a failure before that ends the program with status 1. When right is given it must hold at
  // least as many samples as left, whose length sets the frame count.
  dialwav::WaveStream out;
  const std::string path = folder + "/" + name;
  const auto channels = static_cast<std::uint16_t>(right ? 2 : 1);
  if (out.BeginWrite(path.c_str(), rate, static_cast<std::int16_t>(bits), channels) !=
      dialwav::RiffStatus::Ok) {
    std::perror(path.c_str());
    std::exit(1);
  }
  for (std::size_t i = 0; i < left.size(); ++i) {
    std::int16_t frame[2] = {left[i], right ? (*right)[i] : std::int16_t{0}};
    if (bits == 8) {
      // The division truncates toward zero and keeps the result within a byte: 32767 gives 128 +
      // 127 = 255, -32768 gives 128 - 128 = 0, and anything from -255 to 255 gives 128.
      for (std::int16_t& v : frame) v = static_cast<std::int16_t>(128 + v / 256);
    }
    if (out.PutSample(frame) != dialwav::RiffStatus::Ok) std::exit(1);
  }
  if (out.Close() != dialwav::RiffStatus::Ok) std::exit(1);
  std::fprintf(cases, "%s\t%s\t%s\n", name.c_str(), property, keys.c_str());
}

// The mono 16-bit case: the rate in the header comes from the signal itself, so the two cannot
// disagree.
void Write(const std::string& name, const char* property, const std::string& keys,
           const Signal& s) {
  Write(name, property, keys, s.Pcm(), nullptr, static_cast<std::uint32_t>(s.rate), 16);
}

// The sixteen keys, tone and gap each of the given length.
Signal Keys(double rate, double tone, double gap, double offsetLow = 0, double offsetHigh = 0,
            double twistDb = 0, const char* keys = kAllKeys) {
  const std::size_t n = std::char_traits<char>::length(keys);
  // The extra 0.1 s leaves 50 ms before the first tone and 50 ms after the last gap. Sixteen keys
  // of 0.05 s tone and 0.05 s gap take 1.7 s, the last tone running from 1.55 to 1.6 s.
  Signal s(rate, 0.1 + n * (tone + gap));
  for (std::size_t i = 0; i < n; ++i) {
    s.AddKey(keys[i], 0.05 + i * (tone + gap), tone, 10000.0, offsetLow, offsetHigh, twistDb);
  }
  return s;
}

// Adds a plucked-sounding note to what the signal already holds, so that calls with the same start
// build a chord.
void AddNote(Signal& s, double start, double duration, double hz, double amplitude) {
  // Partials stop below half the rate, as higher ones would fold back to false frequencies. At
  // 8000 Hz a 1760 Hz note gets two, 1760 and 3520 Hz, since the third would be 5280 Hz.
  for (int k = 1; k <= 8 && k * hz < s.rate / 2; ++k) {
    const auto first = static_cast<std::size_t>(start * s.rate);
    const auto count = static_cast<std::size_t>(duration * s.rate);
    for (std::size_t i = 0; i < count && first + i < s.values.size(); ++i) {
      const double t = static_cast<double>(i) / s.rate;
      // A linear rise over the first 10 ms avoids a click at the start; the decay brings a 0.4 s
      // note to about 0.45 of its level by its end.
      const double envelope = std::min(1.0, t / 0.01) * std::exp(-2.0 * t);
      s.values[first + i] +=
          amplitude / k * envelope * std::sin(2 * 3.141592653589793 * k * hz * t);
    }
  }
}

double Note(int n) { return 440.0 * std::pow(2.0, n / 12.0); }

// Keys, 70 ms tones every 200 ms, over recorded voice prompts (Debian's
// asterisk-core-sounds-*-wav, when installed) 8 dB below them: the speech's
// active level (its 20 ms frames within 30 dB of the loudest) against the
// keys' mean power over their tones. pieces files of 30 s each, from the
// voice's prompts in name order joined, from second skip on.
void SpeechUnderKeys(const char* speaker, const char* name, int pieces, int skip,
                     const char* property) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  std::error_code error;
  fs::recursive_directory_iterator it(std::string("/usr/share/asterisk/sounds/") + speaker,
                                      fs::directory_options::follow_directory_symlink, error);
  // A missing folder sets error instead of throwing, so the loop is skipped, no speech is gathered
  // and the function returns further down without writing a file or a row.
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().extension() == ".wav") files.push_back(it->path().string());
  }
  // Directory iteration has no specified order; sorting makes the joined speech, and with it the
  // skipped part, repeatable.
  std::sort(files.begin(), files.end());
  std::vector<double> speech;
  for (const std::string& file : files) {
    dialwav::WaveStream in;
    if (in.BeginReadChunks(file.c_str()) != dialwav::RiffStatus::Ok || in.SampleRate() != 8000 ||
        in.BitsPerSample() != 16 || in.ChannelCount() != 1 || in.SampleCount() == 0) {
      continue;
    }
    std::vector<std::int16_t> samples(in.SampleCount());
    if (in.GetRaw16(samples.data(), in.SampleCount()) != dialwav::RiffStatus::Ok) continue;
    speech.insert(speech.end(), samples.begin(), samples.end());
    if (speech.size() >= 8000u * (skip + 30 * pieces)) break;
  }
  // With too little speech the voice is left out entirely. For 10 pieces and a skip of 300 s this
  // asks for 600 s, or 4,800,000 samples.
  if (speech.size() < 8000u * (skip + 30 * pieces)) return;
  speech.erase(speech.begin(), speech.begin() + 8000 * skip);
  Signal voice(8000, speech.size() / 8000.0);
  voice.values = speech;
  std::vector<double> frames;
  for (double at = 0; at + 0.02 <= speech.size() / 8000.0; at += 0.02) {
    frames.push_back(voice.Power(at, 0.02));
  }
  const double loudest = *std::max_element(frames.begin(), frames.end());
  double active = 0;
  int count = 0;
  for (double p : frames) {
    // Powers are compared, so a factor of 1000 is 30 dB. The loudest frame passes its own test,
    // which keeps count above zero for the division below.
    if (p >= loudest / 1000) {
      active += p;
      ++count;
    }
  }
  active /= count;
  for (int f = 0; f < pieces; ++f) {
    Signal s(8000, 30.0);
    std::string keys;
    for (double at = 0.1; at + 0.1 < 30.0; at += 0.2) {
      keys += kAllKeys[keys.size() % 16];
      s.AddKey(keys.back(), at, 0.07);
    }
    // Must be taken before speech is mixed in, as it measures the first key alone. 8 dB is a power
    // ratio of about 6.31; dividing by that and by the active speech power gives a power gain, and
    // the root turns it into a factor for samples.
    const double gain = std::sqrt(s.Power(0.1, 0.07) / std::pow(10.0, 0.8) / active);
    for (std::size_t i = 0; i < s.values.size(); ++i) {
      // Each piece takes the stretch of speech that follows the previous piece's, so no two files
      // share speech.
      s.values[i] += gain * speech[f * s.values.size() + i];
    }
    Write(std::string(name) + "_" + std::to_string(f) + ".wav", property, keys, s);
  }
}

}  // namespace

// Sets up the folder and the table, then writes the cases group by group. The folder must already
// exist, since opening cases.tsv does not create it, and an earlier table there is overwritten.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("Use:  dialwav_decode_cases folder\n", stderr);
    return 1;
  }
  folder = argv[1];
  cases = std::fopen((folder + "/cases.tsv").c_str(), "w");
  if (!cases) {
    std::perror(argv[1]);
    return 1;
  }
  const double rate = 8000;
  Write("nominal.wav", "nominal frequencies, 50 ms tones", kAllKeys, Keys(rate, 0.05, 0.05));
  // Pairs of low and high tone offsets as fractions: both shifted the same way, then in opposite
  // ways.
  const double offsets[][2] = {{0.015, 0.015}, {-0.015, -0.015}, {0.015, -0.015}, {-0.015, 0.015}};
  int i = 0;
  for (const auto& o : offsets) {
    Write("offset15_" + std::to_string(i++) + ".wav", "frequency off by 1.5 %", kAllKeys,
          Keys(rate, 0.05, 0.05, o[0], o[1]));
  }
  // Only one tone of the pair is shifted at a time, so the other stays nominal and a decoder has
  // to reject the key on a single bad tone. The expected keys are therefore empty.
  const double far[][2] = {{0.035, 0}, {-0.035, 0}, {0, 0.035}, {0, -0.035}};
  i = 0;
  for (const auto& o : far) {
    Write("offset35_" + std::to_string(i++) + ".wav", "frequency off by 3.5 % (no key)", "",
          Keys(rate, 0.05, 0.05, o[0], o[1]));
  }
  Write("twist_plus4.wav", "twist +4 dB", kAllKeys, Keys(rate, 0.05, 0.05, 0, 0, 4));
  Write("twist_minus8.wav", "twist -8 dB", kAllKeys, Keys(rate, 0.05, 0.05, 0, 0, -8));
  Write("twist_minus8_off.wav", "twist -8 dB and 1.5 % off", kAllKeys,
        Keys(rate, 0.05, 0.05, -0.015, -0.015, -8));
  Write("short40.wav", "40 ms tones, 40 ms gaps", kAllKeys, Keys(rate, 0.04, 0.04));
  // With one key repeated, only the 40 ms gaps tell ten presses from one long one.
  Write("short40_repeat.wav", "40 ms tones, 40 ms gaps", "5555555555",
        Keys(rate, 0.04, 0.04, 0, 0, 0, "5555555555"));
  {
    Signal s = Keys(rate, 0.2, 0.1, 0, 0, 0, "1593570");
    // Key k starts at 0.05 + 0.3k, and the dropout moves 10 ms later into each tone, from 70 ms in
    // the first to 130 ms in the seventh. It stays inside the 200 ms tone, so each key still
    // counts once.
    for (int k = 0; k < 7; ++k) s.Mute(0.05 + k * 0.3 + 0.07 + 0.01 * k, 0.01);
    Write("dropout10.wav", "200 ms tones with a 10 ms dropout", "1593570", s);
  }
  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    Signal s = Keys(rate, 0.05, 0.05);
    // Power is read from the first tone while the signal is still clean. 15 dB is a power ratio of
    // about 31.6, and the root turns the noise power into an amplitude.
    s.AddNoise(std::sqrt(s.Power(0.05, 0.05) / std::pow(10.0, 1.5)), seed);
    Write("noise15_" + std::to_string(seed) + ".wav", "white noise, 15 dB SNR", kAllKeys, s);
  }
  for (double r : {8000.0, 11025.0, 16000.0, 22050.0, 44100.0, 48000.0}) {
    Write("rate" + std::to_string(static_cast<int>(r)) + ".wav", "rates 8000 to 48000 Hz", kAllKeys,
          Keys(r, 0.05, 0.05));
  }
  {
    const Signal s = Keys(rate, 0.05, 0.05);
    Write("bits8.wav", "8-bit samples", kAllKeys, s.Pcm(), nullptr, 8000, 8);
    // The left channel is all zeros, so a decoder that looks only at the first channel finds
    // nothing.
    const std::vector<std::int16_t> silent(s.values.size(), 0);
    const std::vector<std::int16_t> tones = s.Pcm();
    Write("stereo_right.wav", "stereo, tones in the right channel", kAllKeys, silent, &tones, 8000,
          16);
  }
  {
    // The length has to match the loops below: 24 roots with 2 chords of 0.4 s and 64 intervals of
    // 0.3 s make 38.4 s. AddNote drops whatever would run past the end.
    Signal s(rate, 24 * 0.4 * 2 + 64 * 0.3);
    double at = 0;
    for (int root = -9; root < 15; ++root) {
      // A third of 4 semitones gives a major chord, 3 a minor one; the fifth is 7 in both.
      for (int third : {4, 3}) {
        for (int step : {0, third, 7}) AddNote(s, at, 0.4, Note(root + step), 6000.0);
        at += 0.4;
      }
    }
    // These pairs imitate the keypad's layout: the lower notes run from about 659 to 988 Hz and
    // the upper from about 1175 to 1760 Hz, around its low and high tone groups.
    for (int low = 7; low <= 14; ++low) {
      for (int high = 17; high <= 24; ++high) {
        AddNote(s, at, 0.3, Note(low), 8000.0);
        AddNote(s, at, 0.3, Note(high), 8000.0);
        at += 0.3;
      }
    }
    Write("music.wav", "talk-off: chords and intervals", "", s);
  }
  // Conditions of recordings: noise above the keypad's band, in-band noise
  // at every rate, hum, echo, speech under the keys.
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    Signal s = Keys(48000, 0.05, 0.05);
    const double inBand = s.Power(0.05, 0.05) / std::pow(10.0, 1.2);
    // White noise spreads up to 24 kHz, so only a sixth of its power falls in 0-4 kHz; the total
    // is raised sixfold to put the wanted level there.
    s.AddNoise(std::sqrt(inBand * 24000.0 / 4000.0), seed);
    Write("wide48k_" + std::to_string(seed) + ".wav",
          "48 kHz, white noise 12 dB below the keys in 0-4 kHz", kAllKeys, s);
  }
  for (double r : {8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 96000.0}) {
    for (std::uint64_t seed = 1; seed <= 2; ++seed) {
      Signal s = Keys(r, 0.05, 0.05);
      const double inBand = s.Power(0.05, 0.05) / std::pow(10.0, 1.5);
      // The same scaling for any rate: a factor of 1 at 8000 Hz and 12 at 96000 Hz, so the noise
      // within 0-4 kHz is equally strong in all files.
      s.AddNoise(std::sqrt(inBand * (r / 2.0) / 4000.0), seed);
      Write("inband" + std::to_string(static_cast<int>(r)) + "_" + std::to_string(seed) + ".wav",
            "in-band SNR 15 dB, rates 8000 to 96000 Hz", kAllKeys, s);
    }
  }
  for (double mains : {50.0, 60.0}) {
    for (double r : {8000.0, 44100.0}) {
      Signal s = Keys(r, 0.05, 0.05);
      for (int k = 1; k <= 3; ++k) s.AddSine(0.0, 2.0, k * mains, 10000.0);
      Write("hum" + std::to_string(static_cast<int>(mains)) + "_" +
                std::to_string(static_cast<int>(r)) + ".wav",
            "hum 50/60 Hz and 2nd, 3rd harmonics, each at a tone's level", kAllKeys, s);
    }
  }
  for (int ms : {10, 20, 30, 40}) {
    for (const char* keys : {kAllKeys, "5555555555"}) {
      Signal s = Keys(rate, 0.05, 0.05, 0, 0, 0, keys);
      // 8 samples per millisecond holds only because rate is 8000; 10 ms gives a lag of 80.
      const std::size_t lag = static_cast<std::size_t>(ms) * 8;
      // Runs backwards so that the sample read at i - lag is still the dry one. Going forwards
      // would echo the echoes. The last i is lag itself, which reads index 0; the factor is about
      // 0.316, or -10 dB.
      for (std::size_t i = s.values.size(); i-- > lag;) {
        s.values[i] += std::pow(10.0, -0.5) * s.values[i - lag];
      }
      // The suffix is 1 for the repeated key and 0 for the full set, which keeps the two files of
      // one delay apart.
      Write("echo" + std::to_string(ms) + "_" + std::to_string(keys[0] == '5') + ".wav",
            "echo at -10 dB, 10 to 40 ms, repeated keys too", keys, s);
    }
  }
  SpeechUnderKeys("en_US_f_Allison", "speech8", 10, 0, "recorded speech 8 dB below the keys");
  // The detector's thresholds were chosen on the first 300 s of each voice;
  // this row takes the 300 s after them, in all five languages.
  for (const char* speaker : {"en_US_f_Allison", "fr_CA_f_June", "es_MX_f_Allison",
                              "it_IT_m_Carlo", "ru_RU_f_IvrvoiceRU"}) {
    SpeechUnderKeys(speaker, speaker, 10, 300,
                    "recorded speech 8 dB below the keys, 5 languages, other prompts");
  }
  std::fclose(cases);
  return 0;
}
