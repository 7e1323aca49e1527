#include "app/render.h"

#include <cmath>

#include "riff/wave_stream.h"

namespace dialwav {

std::int16_t ToPcm16(double value) {
  if (!std::isfinite(value)) return 0;
  double whole = std::trunc(value);
  // Beyond the 64-bit range only the low 16 bits matter; fmod keeps them exactly.
  if (!(std::fabs(whole) < 9223372036854775808.0)) whole = std::fmod(whole, 65536.0);
  const auto wide = static_cast<std::int64_t>(whole);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint64_t>(wide)));
}

RiffStatus RenderToWaveFile(Synthesizer& synth, const char* fileName, double startTime,
                            double endTime, std::int16_t bitsPerSample, std::int16_t channels,
                            std::uint32_t sampleRate, FileSystem& fileSystem) {
  if (sampleRate == 0) return RiffStatus::InvalidArgument;
  WaveStream stream(fileSystem);
  RiffStatus status = stream.BeginWrite(fileName, sampleRate, bitsPerSample,
                                        static_cast<std::uint16_t>(channels));
  if (status != RiffStatus::Ok) return status;

  const double dt = 1.0 / static_cast<double>(sampleRate);
  double values[MaxChannels];
  std::int16_t frame[MaxChannels] = {0, 0};
  for (double t = startTime; t <= endTime; t = t + dt) {
    synth.Sample(t, values);
    for (int i = 0; i < channels; ++i) frame[i] = ToPcm16(values[i]);
    // On failure the stream is destroyed without the WAVE close.
    if ((status = stream.PutSample(frame)) != RiffStatus::Ok) return status;
  }
  return stream.Close();
}

}  // namespace dialwav
