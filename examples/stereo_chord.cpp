// SPDX-License-Identifier: MIT
// Renders a chord to a stereo WAVE file: an A major triad, the root in the
// left channel and the third and fifth in the right one, 1.5 s at 44100 Hz.
//   stereo_chord [file]    (default chord.wav)
#include <dialwav/render/render.h>
#include <dialwav/synth/waveforms.h>

#include <cstdio>

namespace {

// A waveform that is the sum of two others, to put two notes in one channel.
class Sum : public dialwav::Waveform {
 public:
  Sum(const dialwav::Waveform& a, const dialwav::Waveform& b) : a(a), b(b) {}
  double Value(double t) const override { return a.Value(t) + b.Value(t); }

 private:
  const dialwav::Waveform& a;
  const dialwav::Waveform& b;
};

}  // namespace

int main(int argc, char** argv) {
  const char* fileName = argc > 1 ? argv[1] : "chord.wav";

  const dialwav::SineWave root(440.0, 12000.0, 0.0);
  const dialwav::SineWave third(554.37, 8000.0, 0.0), fifth(659.26, 8000.0, 0.0);
  const Sum upper(third, fifth);
  dialwav::StereoSynthesizer chord(root, upper);  // the waveforms outlive it
  const dialwav::RiffStatus status =
      dialwav::RenderToWaveFile(chord, fileName, 0.0, 1.5, 16, 2, 44100);

  if (status != dialwav::RiffStatus::Ok) {
    std::fprintf(stderr, "cannot write %s: %s\n", fileName, dialwav::ToString(status));
    return 1;
  }
  std::printf("wrote %s\n", fileName);
  return 0;
}
