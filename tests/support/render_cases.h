// SPDX-License-Identifier: MIT
// Renderings whose output bytes are fixed: dial strings at the command's
// parameters and at others, the waveform synthesizers in every layout, and
// times at the edges. Each case builds its synthesizer afresh.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "dialwav/synth/touch_tone.h"
#include "dialwav/synth/waveforms.h"

namespace dialwav::testing {

// A synthesizer together with the waveforms it refers to.
struct BuiltSynth {
  // The synthesizer is declared last so that it is destroyed first, while the waves it refers to
  // still exist. Holding the waves by pointer keeps their addresses when the vector grows or the
  // struct is moved.
  std::vector<std::unique_ptr<SineWave>> waves;
  std::unique_ptr<Synthesizer> synth;
};

struct RenderCase {
  std::string name;
  // Can be called repeatedly: the closures below hold their parameters by value and build a new
  // synthesizer on each call.
  std::function<BuiltSynth()> make;
  // In seconds. Cases may pass negative, reversed, infinite or NaN times, so don't assume
  // startTime <= endTime.
  double startTime, endTime;
  std::int16_t bits, channels;
  std::uint32_t rate;
};

// A fixed pseudo-random dial string (a linear congruential generator).
inline std::string MixedDialString(std::uint32_t seed, std::size_t length) {
  static const char alphabet[] = "0123456789*#,ABCDEFGHIJKLMNOPQRSTUVWXYZabcqz -()+!";
  std::string s;
  for (std::size_t i = 0; i < length; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every platform.
    // Changing a constant or the alphabet's order changes every case made from it.
    seed = seed * 1664525u + 1013904223u;
    // The upper bits are used because the low bits of such a generator repeat after short periods;
    // the - 1 leaves out the terminating NUL. Seed 1 becomes 1015568748, shifted 15496, and modulo
    // 50 that is 46, which picks '('.
    s += alphabet[(seed >> 16) % (sizeof alphabet - 1)];
  }
  return s;
}

inline std::vector<RenderCase> RenderCases() {
  std::vector<RenderCase> cases;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The dial string is taken and captured as std::string, so the closure owns its text after the
  // caller's temporary is gone.
  auto tones = [](std::string dial, double amplitude = 30000.0, double offset = 0.0) {
    return [dial, amplitude, offset] {
      BuiltSynth b;
      b.synth =
          std::make_unique<KWM_TouchToneSynth>(dial.c_str(), 0.12, 0.07, 1.0, amplitude, offset);
      return b;
    };
  };
  auto command = [&](const std::string& name, const std::string& dial) {
    // A throwaway synthesizer supplies the end time. Its arguments repeat what tones passes by
    // default, so change both together.
    const double end =
        KWM_TouchToneSynth(dial.c_str(), 0.12, 0.07, 1.0, 30000.0, 0.0).TotalDuration();
    cases.push_back({name, tones(dial), 0.0, end, 16, 1, 22050});
  };
  for (const char* dial : {"", "5", "5A", "1,2", "1-800-FLOWERS", "0123456789*#", "5,5", ",,9w",
                           "(555) 123-4567", "QZ-!", "123456789*0#,5A", "abcdefghijklmnoprstuvwxy",
                           ",", "5,", ",5", "#*#*", "1-800-FLOWERS, *#"}) {
    command(std::string("command ") + dial, dial);
  }
  command("command 1365 x 5", std::string(1365, '5'));
  command("command 2730 commas", std::string(2730, ','));
  command("command mixed 1000", MixedDialString(7, 1000));
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    // Lengths run from 1 to 29: seed 28 gives 29 characters, seed 29 wraps round to 1.
    command("command random " + std::to_string(seed), MixedDialString(seed, 1 + seed % 29));
  }

  auto end1 = [](const char* dial) {
    return KWM_TouchToneSynth(dial, 0.12, 0.07, 1.0, 30000.0, 0.0).TotalDuration();
  };
  // The dial string and the time span stay the same; only the sampling rate varies.
  for (std::uint32_t rate : {8000u, 44100u, 48000u, 96000u, 11025u, 1000u}) {
    cases.push_back(
        {"tones 1,2 at " + std::to_string(rate), tones("1,2"), 0.0, end1("1,2"), 16, 1, rate});
  }
  cases.push_back({"tones offset stereo", tones("5A", 20000.0, 100.0), 0.0, 0.5, 16, 2, 44100});
  // Offset 128 is the middle of the unsigned 8-bit range 0 to 255.
  cases.push_back({"tones 8-bit codes", tones("5A", 200.0, 128.0), 0.0, 0.5, 8, 1, 8000});
  cases.push_back({"tones 8-bit stereo", tones("5A,9", 250.0, 128.0), 0.0, 1.6, 8, 2, 22050});
  // An amplitude of 90000 is far past the 16-bit maximum of 32767.
  cases.push_back({"tones wrapping", tones("#0*", 90000.0, -7.5), 0.0, 0.6, 16, 1, 22050});
  cases.push_back({"tones before and after", tones("1,2"), -0.05, 1.5, 16, 1, 22050});
  cases.push_back({"tones from the middle", tones("1,2"), 0.3, 1.25, 16, 1, 22050});
  cases.push_back({"tones end below start", tones("5"), 0.19, 0.12, 16, 1, 22050});
  cases.push_back({"tones end NaN", tones("5"), 0.0, nan, 16, 1, 22050});
  cases.push_back({"tones end -inf", tones("5"), 0.0, -inf, 16, 1, 22050});
  cases.push_back({"tones start NaN", tones("5"), nan, 1.0, 16, 1, 22050});
  // 4.9e-324 is the smallest positive double: greater than zero, yet lost when added to any
  // ordinary time.
  cases.push_back({"tones start subnormal", tones("5"), 4.9e-324, 0.01, 16, 1, 22050});
  // Compares equal to 0.0 but carries a sign bit.
  cases.push_back({"tones start -0", tones("5"), -0.0, 0.01, 16, 1, 22050});
  cases.push_back({"tones start -1", tones(",5"), -1.0, 1.3, 16, 1, 8000});
  // The start lies 299.9 * 48000 = 14,395,200 sample periods past zero.
  cases.push_back(
      {"tones late start", tones(std::string(300, ',') + "5"), 299.9, 301.0, 16, 1, 48000});
  cases.push_back({"tones bad bits", tones("5"), 0.0, 0.19, 12, 1, 22050});

  auto mono = [](double hz, double amplitude, double phase) {
    return [=] {
      BuiltSynth b;
      // The wave lives on the heap, so the reference given to the synthesizer stays valid when b
      // is returned.
      b.waves.push_back(std::make_unique<SineWave>(hz, amplitude, phase));
      b.synth = std::make_unique<MonoSynthesizer>(*b.waves[0]);
      return b;
    };
  };
  // l and r index the two waves and must be 0 or 1, since operator[] does not check. Equal indices
  // give both channels the same SineWave object.
  auto stereo = [](double hz0, double a0, double p0, double hz1, double a1, double p1, int l = 0,
                   int r = 1) {
    return [=] {
      BuiltSynth b;
      b.waves.push_back(std::make_unique<SineWave>(hz0, a0, p0));
      b.waves.push_back(std::make_unique<SineWave>(hz1, a1, p1));
      b.synth = std::make_unique<StereoSynthesizer>(*b.waves[l], *b.waves[r]);
      return b;
    };
  };
  cases.push_back({"sine mono", mono(440, 12000, 0), 0.0, 2.0, 16, 1, 44100});
  // Here and in "sine stereo in one channel" the channel count deliberately differs from the
  // synthesizer's own layout.
  cases.push_back({"sine mono in two channels", mono(1000, 30000, 0.5), 0.0, 0.5, 16, 2, 48000});
  cases.push_back({"sine stereo", stereo(440, 12000, 0, 660, 12000, 0.3), 0.0, 3.0, 16, 2, 44100});
  cases.push_back({"sine stereo in one channel", stereo(440, 12000, 0, 660, 12000, 0.3), 0.0, 0.5,
                   16, 1, 22050});
  cases.push_back(
      {"sine stereo 8-bit", stereo(300, 100, 0, 500, 127.5, 1, 0, 1), 0.0, 0.5, 8, 2, 8000});
  cases.push_back({"sine mono 8-bit", mono(300, 300, 0.1), 0.0, 0.5, 8, 1, 8000});
  cases.push_back(
      {"sine stereo same wave", stereo(523.25, 16000, 0, 1, 1, 0, 0, 0), 0.0, 0.5, 16, 2, 44100});
  cases.push_back({"sine wrapping", mono(50, 40000, 0), 0.0, 0.2, 16, 1, 8000});
  // Doubles near 1e6 are about 1.2e-10 apart, so neither the end nor the sample times are exact.
  cases.push_back({"sine huge times", mono(440, 30000, 0), 1e6, 1e6 + 0.1, 16, 1, 44100});
  cases.push_back(
      {"sine far times", stereo(440, 30000, 0, 3000, 30000, 2), 5e4, 5e4 + 0.2, 16, 2, 44100});
  cases.push_back({"sine negative times", mono(440, 30000, 0), -1.0, -0.5, 16, 1, 44100});
  cases.push_back({"sine late start", mono(1209, 32000, 0), 12345.678, 12345.9, 16, 1, 96000});
  cases.push_back({"sine constant", mono(0, 1000, 1), 0.0, 0.1, 16, 1, 22050});
  // The frequency is half the rate, so samples fall on the sine's zero crossings, where rounding
  // error decides the sign.
  cases.push_back({"sine at the zeros", mono(11025, 30000, 0), 0.0, 0.5, 16, 1, 22050});
  // A quarter of the rate: the samples run through 0, 1, 0, -1.
  cases.push_back({"sine unit amplitude", mono(5512.5, 1, 0), 0.0, 0.5, 16, 1, 22050});
  // The trough of -32768 fits 16 bits, while the peak is one above the maximum of 32767.
  cases.push_back({"sine full scale", mono(5512.5, 32768, 0), 0.0, 0.5, 16, 1, 22050});
  cases.push_back({"sine small integer", mono(2205, 3, 0.25), 0.0, 0.5, 16, 1, 22050});
  cases.push_back(
      {"sine odd rate", stereo(997, 20000, 0.1, 1999, 20000, -0.7), 0.25, 0.75, 16, 2, 12345});
  return cases;
}

}  // namespace dialwav::testing
