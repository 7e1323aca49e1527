// SPDX-License-Identifier: MIT
// Writes the decoder's regression corpus into a folder: a few hundred short
// WAVE files, each named after its case, in every encoding and at every
// rate the reader takes, of 1 to 6 channels, with keys at the detector's
// limits (length, pause, frequency, twist, level), in noise, hum and echo,
// under speech-like sounds, amid digital silence and long pauses, and in
// channels that agree and then part. Every file comes from known truth and
// fixed seeds, so the same build prints the same events for it anywhere;
// bench/regression.sh records and compares those events.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/signals.h"
#include "support/wave_bytes.h"

namespace {

using dialwav::SampleEncoding;
using dialwav::testing::Bytes;
using dialwav::testing::Prng;
using dialwav::testing::Signal;
using dialwav::testing::WaveLayout;

// Holds sixteen keys. Speech() steps through them modulo 16, so adding or removing a key means
// changing that number too.
constexpr char kAllKeys[] = "0123456789*#ABCD";
constexpr double kPi = 3.141592653589793;

// Set once by main before the first Write. The folder has to exist already, as fopen creates the
// file but not the path to it.
std::string folder;
int written = 0;

// One way of storing samples. The name becomes part of the file name, while the other fields shape
// the header and the sample bytes.
struct Encoding {
  const char* name;
  SampleEncoding encoding;
  int bits;
  std::uint16_t tag;  // 0xFFFE: extensible
  const char* container;
};

constexpr Encoding kPcm16 = {"pcm16", SampleEncoding::Pcm, 16, 1, "RIFF"};

// Channels of values in 16-bit units (full scale 32768), interleaved and
// stored in the encoding.
void Write(const std::string& name, const std::vector<Signal>& channels,
           const Encoding& e = kPcm16) {
  WaveLayout layout;
  layout.channels = static_cast<std::uint16_t>(channels.size());
  layout.rate = static_cast<std::uint32_t>(channels[0].rate);
  layout.bits = static_cast<std::uint16_t>(e.bits);
  layout.container = e.container;
  // With the extensible tag the real format moves into subTag, using the same codes that the plain
  // files carry in tag: 3 float, 7 mu-law, 6 A-law, 1 PCM.
  if (e.tag == 0xFFFE) {
    layout.tag = 0xFFFE;
    layout.subTag = e.encoding == SampleEncoding::Float  ? 3
                    : e.encoding == SampleEncoding::Ulaw ? 7
                    : e.encoding == SampleEncoding::Alaw  ? 6
                                                          : 1;
  } else {
    layout.tag = e.tag;
    // True for the float, mu-law and A-law tags, false for plain PCM.
    layout.cbSize = e.tag != 1;
  }
  std::vector<double> values;
  values.reserve(channels.size() * channels[0].values.size());
  // One pass per frame, taking a value from each channel in turn, gives the interleaved order.
  // Dividing by 32768 brings full scale to 1.0, so an amplitude of 10000 becomes about 0.305
  // whatever the encoding.
  for (std::size_t i = 0; i < channels[0].values.size(); ++i) {
    for (const Signal& c : channels) values.push_back(c.values[i] / 32768.0);
  }
  const Bytes file = dialwav::testing::WaveFile(layout, dialwav::testing::EncodeSamples(e.encoding, e.bits, values));
  const std::string path = folder + "/" + name + ".wav";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // The close is tested as well because buffered bytes may reach the disk only then, and a full
  // disk would otherwise go unnoticed. Any failure ends the run with status 1, so a partial corpus
  // does not pass for a whole one.
  if (!f || std::fwrite(file.data(), 1, file.size(), f) != file.size() || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  ++written;
}

void Write(const std::string& name, const Signal& s, const Encoding& e = kPcm16) {
  Write(name, std::vector<Signal>{s}, e);
}

// Makes a number fit for a file name: -3.5 becomes "m3p5" and 44100 stays "44100". %g keeps six
// significant digits, so values that differ only beyond those would get the same name and
// overwrite each other's file.
std::string Num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  std::string s = text;
  for (char& c : s) {
    if (c == '-') c = 'm';
    if (c == '.') c = 'p';
  }
  return s;
}

// The keys, each tone and pause of the given length, from 50 ms on.
Signal Keys(double rate, const char* keys, double tone, double gap, double amplitude = 10000.0,
            double offsetLow = 0, double offsetHigh = 0, double twistDb = 0, double lead = 0.05,
            double tail = 0.05) {
  const std::size_t n = std::char_traits<char>::length(keys);
  // The last key has its gap too, and the tail comes on top. Four keys of 0.06 s with gaps of 0.06
  // s, a lead of 0.05 s and a tail of 3 s make 3.53 s.
  Signal s(rate, lead + n * (tone + gap) + tail);
  for (std::size_t i = 0; i < n; ++i) {
    s.AddKey(keys[i], lead + i * (tone + gap), tone, amplitude, offsetLow, offsetHigh, twistDb);
  }
  return s;
}

// A voice-like sound: harmonics of a gliding, wobbling pitch under a few
// formants, in syllables that swell and fade.
Signal Voice(double rate, double seconds, double pitch, double amplitude, std::uint64_t seed) {
  Signal s(rate, seconds);
  Prng prng(seed);
  // Each harmonic keeps a running phase. The pitch changes from sample to sample, and a sine
  // computed directly from hz * t would jump with it.
  double phase[40] = {};
  double syllable = 0, length = 0.2, f0 = pitch, glide = 0;
  double formants[3] = {700, 1200, 2500};
  for (std::size_t i = 0; i < s.values.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    // A new syllable draws its length, pitch, glide and formants; the first one uses the fixed
    // values above. The order of the draws is part of the corpus: moving, adding or dropping one
    // changes all the later sound for that seed.
    if (t >= syllable + length) {
      syllable = t;
      length = 0.12 + 0.25 * prng.Uniform();
      f0 = pitch * (0.8 + 0.4 * prng.Uniform());
      glide = (prng.Uniform() - 0.5) * 0.8;
      formants[0] = 300 + 600 * prng.Uniform();
      formants[1] = 900 + 1300 * prng.Uniform();
      formants[2] = 2200 + 800 * prng.Uniform();
    }
    const double u = (t - syllable) / length;
    // Zero at both ends of the syllable, so the jumps in pitch and formants fall where nothing is
    // heard and make no click.
    const double envelope = std::sin(kPi * u);
    const double hz = f0 * (1.0 + glide * u) * (1.0 + 0.01 * std::sin(2 * kPi * 5.5 * t));
    double v = 0;
    // The bound of 40 matches the size of phase. The cap at 4000 Hz gives the voice the same
    // bandwidth at 22050 Hz as at 8000 Hz, where it is also half the rate.
    for (int k = 1; k <= 40 && k * hz < std::min(rate / 2, 4000.0); ++k) {
      phase[k - 1] += 2 * kPi * k * hz / rate;
      double gain = 0;
      // Each formant adds a resonance that is 1 at its centre and one half at 120 Hz to either
      // side, so for a formant at 700 Hz a harmonic at 820 Hz gets 0.5 from it.
      for (double f : formants) gain += 1.0 / (1.0 + std::pow((k * hz - f) / 120.0, 2));
      v += gain * std::sin(phase[k - 1]);
    }
    s.values[i] = amplitude * envelope * v / 3.0;
  }
  return s;
}

// The sum keeps the length of a: what b has beyond it is dropped, and where b is shorter the rest
// of a stays as it was.
Signal Add(Signal a, const Signal& b, double gain = 1.0) {
  for (std::size_t i = 0; i < a.values.size() && i < b.values.size(); ++i) {
    a.values[i] += gain * b.values[i];
  }
  return a;
}

void Encodings() {
  const Encoding encodings[] = {
      {"pcm8", SampleEncoding::Pcm, 8, 1, "RIFF"},
      kPcm16,
      {"pcm24", SampleEncoding::Pcm, 24, 1, "RIFF"},
      {"pcm32", SampleEncoding::Pcm, 32, 1, "RIFF"},
      {"float32", SampleEncoding::Float, 32, 3, "RIFF"},
      {"float64", SampleEncoding::Float, 64, 3, "RIFF"},
      {"mulaw", SampleEncoding::Ulaw, 8, 7, "RIFF"},
      {"alaw", SampleEncoding::Alaw, 8, 6, "RIFF"},
      {"ext_pcm16", SampleEncoding::Pcm, 16, 0xFFFE, "RIFF"},
      {"ext_pcm24", SampleEncoding::Pcm, 24, 0xFFFE, "RIFF"},
      {"ext_float32", SampleEncoding::Float, 32, 0xFFFE, "RIFF"},
      {"ext_mulaw", SampleEncoding::Ulaw, 8, 0xFFFE, "RIFF"},
      {"rf64_pcm16", SampleEncoding::Pcm, 16, 1, "RF64"},
      {"bw64_float32", SampleEncoding::Float, 32, 3, "BW64"},
  };
  for (const Encoding& e : encodings) {
    for (double rate : {8000.0, 44100.0}) {
      Write(std::string("enc_") + e.name + "_" + Num(rate), Keys(rate, kAllKeys, 0.05, 0.05), e);
      // Quiet keys with a long pause of digital silence: the encoding's own
      // zero (mu-law and A-law silence included).
      Signal quiet = Keys(rate, "159#", 0.06, 0.06, 300.0, 0, 0, 0, 0.05, 3.0);
      // An amplitude of 300 is little more than one step of 8-bit PCM, which is 256 of these
      // units.
      Write(std::string("enc_quiet_") + e.name + "_" + Num(rate), quiet, e);
    }
  }
}

void Rates() {
  for (double rate : {8000.0, 11025.0, 12000.0, 16000.0, 22050.0, 24000.0, 32000.0, 37800.0,
                      44100.0, 48000.0, 64000.0, 88200.0, 96000.0, 176400.0, 192000.0, 352800.0,
                      384000.0, 705600.0, 768000.0, 8001.0, 9600.0, 12345.0, 50000.0}) {
    Write("rate_" + Num(rate), Keys(rate, "0123456789", 0.05, 0.05));
    Signal noisy = Keys(rate, "*#AD", 0.04, 0.04);
    // White noise spreads over half the sample rate, so its amplitude grows with the root of the
    // rate to keep the same strength per hertz: 1000 at 8000 Hz, 2000 at 32000 Hz.
    noisy.AddNoise(1000.0 * std::sqrt(rate / 8000.0), static_cast<std::uint64_t>(rate));
    Write("rate_noise_" + Num(rate), noisy);
  }
  Write("rate_unsupported_7999", Keys(7999, "1", 0.1, 0.1));
}

// Each sweep varies one property and holds the others at easy values, so a changed result points
// at the limit that moved.
void Limits() {
  for (double rate : {8000.0, 48000.0}) {
    const std::string r = "_" + Num(rate);
    for (double ms : {15, 20, 22, 25, 27, 30, 32, 35, 40, 45}) {
      Write("tone" + Num(ms) + r, Keys(rate, "1234567890", ms / 1000, 0.06));
    }
    for (double ms : {10, 15, 20, 25, 30, 35, 40, 50}) {
      // The same key is repeated so that only the pause tells one press from the next; a pause
      // that is missed joins two presses into one.
      Write("pause" + Num(ms) + r, Keys(rate, "5555588888", 0.05, ms / 1000));
    }
    for (double pct : {-4.0, -3.5, -3.0, -2.5, -2.0, -1.5, -1.0, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0}) {
      Write("offlow" + Num(pct) + r, Keys(rate, "123A", 0.05, 0.05, 10000, pct / 100, 0));
      Write("offhigh" + Num(pct) + r, Keys(rate, "456B", 0.05, 0.05, 10000, 0, pct / 100));
      Write("offboth" + Num(pct) + r, Keys(rate, "789C", 0.05, 0.05, 10000, pct / 100, pct / 100));
    }
    for (double db : {-14.0, -12.0, -11.0, -10.0, -9.0, -8.0, -6.0, -4.0, 0.0, 2.0, 4.0, 5.0, 6.0,
                      7.0, 8.0, 10.0}) {
      Write("twist" + Num(db) + r, Keys(rate, "*0#D", 0.05, 0.05, 10000, 0, 0, db));
    }
    for (double dbfs : {-3.0, -20.0, -40.0, -60.0, -66.0, -68.0, -70.0, -72.0, -75.0, -80.0}) {
      // Each tone at dbfs against a full-scale sine.
      const double amplitude = 32768.0 * std::pow(10.0, dbfs / 20.0);
      // For example, -20 dB gives an amplitude of 3276.8 and -80 dB about 3.3, only a few steps of
      // the 16-bit file.
      Write("level" + Num(dbfs) + r, Keys(rate, "2580", 0.05, 0.05, amplitude));
    }
  }
}

void Conditions() {
  for (double rate : {8000.0, 44100.0}) {
    const std::string r = "_" + Num(rate);
    for (double snr : {25.0, 20.0, 15.0, 12.0, 9.0, 6.0}) {
      for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        Signal s = Keys(rate, kAllKeys, 0.05, 0.05);
        // The key power is measured on the first key alone, from 0.05 s for 0.05 s, so the pauses
        // do not dilute it.
        const double inBand = s.Power(0.05, 0.05) / std::pow(10.0, snr / 10);
        // The ratio is meant for the band up to 4000 Hz. At 44100 Hz the noise reaches 22050 Hz,
        // so its total power is raised 5.5 times to leave the wanted share in that band. The seed
        // joins both loop values: seed 2 at 15 dB gives 215.
        s.AddNoise(std::sqrt(inBand * (rate / 2) / 4000.0), seed * 100 + static_cast<std::uint64_t>(snr));
        Write("noise" + Num(snr) + "_" + std::to_string(seed) + r, s);
      }
    }
    for (double mains : {50.0, 60.0}) {
      for (double gain : {3000.0, 10000.0, 20000.0}) {
        Signal s = Keys(rate, kAllKeys, 0.05, 0.05);
        // The mains frequency and its next two multiples, each weaker in proportion: 50, 100 and
        // 150 Hz at 10000, 5000 and 3333.
        for (int k = 1; k <= 3; ++k) s.AddSine(0.0, 2.0, k * mains, gain / k);
        s.AddSine(0.0, 2.0, 0.0, 0.0);
        for (double& v : s.values) v += gain / 10;  // DC
        Write("hum" + Num(mains) + "_" + Num(gain) + r, s);
      }
    }
    for (int ms : {5, 10, 20, 30, 40, 60}) {
      for (double db : {-6.0, -10.0, -20.0}) {
        for (const char* keys : {"0123456789", "5555555555"}) {
          Signal s = Keys(rate, keys, 0.05, 0.05);
          const auto lag = static_cast<std::size_t>(ms * rate / 1000);
          // Runs from the end backwards so that the sample at i - lag is still the dry one, which
          // gives a single echo. Going forwards would echo the echo again and again. The last
          // index handled is lag itself, so i - lag does not go below 0.
          for (std::size_t i = s.values.size(); i-- > lag;) {
            s.values[i] += std::pow(10.0, db / 20) * s.values[i - lag];
          }
          Write("echo" + std::to_string(ms) + "_" + Num(db) + "_" + (keys[0] == '5' ? "rep" : "all") + r, s);
        }
      }
    }
  }
}

void Speech() {
  for (double rate : {8000.0, 22050.0}) {
    const std::string r = "_" + Num(rate);
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
      const double pitch = seed % 2 ? 110.0 : 210.0;
      const Signal voice = Voice(rate, 4.0, pitch, 6000.0, seed);
      Write("voice" + std::to_string(seed) + r, voice);
      for (double db : {-8.0, -14.0}) {
        Signal keys(rate, 4.0);
        std::string spelt;
        for (double at = 0.1; at + 0.1 < 4.0; at += 0.2) {
          // The number of keys placed so far picks the next one, so the keys come in table order
          // and start over after sixteen.
          spelt += kAllKeys[spelt.size() % 16];
          keys.AddKey(spelt.back(), at, 0.07);
        }
        // Scales the voice so that its mean power over the whole 4 s lies db below that of a
        // sounding key. At -8 dB the voice is the louder of the two cases.
        const double gain = std::sqrt(keys.Power(0.1, 0.07) / voice.Power(0, 4.0)) *
                            std::pow(10.0, db / 20);
        Write("voicekeys" + std::to_string(seed) + "_" + Num(db) + r, Add(keys, voice, gain));
      }
    }
    // Chords that come near key pairs.
    Signal music(rate, 6.0);
    double at = 0;
    for (double low : {690.0, 700.0, 765.0, 775.0, 850.0, 945.0}) {
      for (double high : {1200.0, 1340.0, 1480.0, 1630.0}) {
        // The pairs lie close to key frequencies without matching them: 700 and 1340 Hz against
        // 697 and 1336 Hz. The 24 chords, one every 0.25 s, fill the 6 s exactly.
        music.AddSine(at, 0.2, low, 8000.0).AddSine(at, 0.2, high, 8000.0);
        music.AddSine(at, 0.2, low / 2, 5000.0).AddSine(at, 0.2, high * 1.5, 3000.0);
        at += 0.25;
      }
    }
    Write("chords" + r, music);
  }
}

void Silence() {
  for (double rate : {8000.0, 11025.0, 44100.0, 48000.0}) {
    const std::string r = "_" + Num(rate);
    // Keys amid long stretches of exact zeros: before, between, after.
    Signal s(rate, 40.0);
    // The first key starts on the very first sample and the last one sounds until the end of the
    // file, so neither has silence on its outer side.
    s.AddKey('1', 0.0, 0.06).AddKey('2', 12.0, 0.06).AddKey('3', 12.2, 0.06).AddKey('#', 39.9, 0.1);
    Write("silence_long" + r, s);
    Write("silence_only" + r, Signal(rate, 5.0));
    // Silence right after a loud key, where the high-pass decays.
    Signal loud(rate, 8.0);
    loud.AddKey('9', 1.0, 0.1, 30000.0).AddKey('9', 1.3, 0.1, 30000.0).AddKey('D', 7.0, 0.05);
    Write("silence_decay" + r, loud);
    // A noise floor that stops: then exact zeros.
    Signal floor = Keys(rate, "1470", 0.05, 0.5, 10000, 0, 0, 0, 0.05, 4.0);
    Prng prng(7);
    // The noise covers the first half of 6.25 s. The last key ends at 1.75 s, so the noise runs on
    // alone until about 3.1 s before the exact zeros begin.
    for (std::size_t i = 0; i < floor.values.size() / 2; ++i) floor.values[i] += 3.0 * prng.Gaussian();
    Write("silence_after_noise" + r, floor);
  }
}

void Channels() {
  for (double rate : {8000.0, 44100.0}) {
    const std::string r = "_" + Num(rate);
    for (int n = 1; n <= 6; ++n) {
      for (int at = 0; at < n; ++at) {
        std::vector<Signal> channels(static_cast<std::size_t>(n), Signal(rate, 1.9));
        channels[static_cast<std::size_t>(at)] = Keys(rate, "0123456789*#ABCD", 0.05, 0.06);
        for (int c = 0; c < n; ++c) {
          // The level and the seed both follow the channel number, so no two of these channels
          // carry the same noise.
          if (c != at) channels[static_cast<std::size_t>(c)].AddNoise(20.0 * c, static_cast<std::uint64_t>(c));
        }
        Write("channels" + std::to_string(n) + "_keysin" + std::to_string(at) + r, channels);
      }
      // All alike, then parting: the last channel takes other keys at 1 s.
      const Signal same = Keys(rate, "12345678", 0.05, 0.07, 10000, 0, 0, 0, 0.05, 0.5);
      std::vector<Signal> channels(static_cast<std::size_t>(n), same);
      Signal& last = channels.back();
      last.Mute(1.0, 10.0);
      // The shared keys are over by 0.94 s, the eighth starting at 0.05 + 7 * 0.12 = 0.89 s, so
      // this key sounds while the other channels are silent.
      last.AddKey('#', 1.1, 0.06);
      Write("channels" + std::to_string(n) + "_part" + r, channels);
      // Different keys at the same time in two channels, and one key heard
      // in all at once.
      if (n >= 2) {
        std::vector<Signal> apart(static_cast<std::size_t>(n), Keys(rate, "7", 0.08, 0.1));
        // The 8 sounds from 0.07 to 0.13 s, wholly within the 7 that the other channels hold from
        // 0.05 to 0.13 s.
        apart[1] = Keys(rate, "8", 0.06, 0.1, 10000, 0, 0, 0, 0.07);
        Write("channels" + std::to_string(n) + "_overlap" + r, apart);
      }
    }
  }
  // Channels alike for a long stretch of silence, then one takes a key.
  Signal a(8000, 12.0), b(8000, 12.0);
  // Both channels hold identical zeros for 11 s and then differ from the same moment on, each with
  // its own key.
  a.AddKey('A', 11.0, 0.06);
  b.AddKey('B', 11.0, 0.06);
  Write("channels2_silent_part_8000", std::vector<Signal>{a, b});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("Use:  dialwav_regression_corpus folder\n", stderr);
    return 1;
  }
  folder = argv[1];
  // The groups share nothing but the folder and the count, and each seeds its own noise, so their
  // order does not affect what the files contain.
  Encodings();
  Rates();
  Limits();
  Conditions();
  Speech();
  Silence();
  Channels();
  std::printf("%d files\n", written);
  return 0;
}
