// SPDX-License-Identifier: MIT
#include "dialwav/app/render.h"

#include <cmath>

#include "dialwav/riff/wave_stream.h"

namespace dialwav {

namespace {

std::int16_t Low16(std::int64_t whole) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint64_t>(whole)));
}

}  // namespace

std::int16_t ToPcm16(double value) {
  // Inside the 64-bit range the conversion itself truncates toward zero.
  if (std::fabs(value) < 9223372036854775808.0) return Low16(static_cast<std::int64_t>(value));
  if (!std::isfinite(value)) return 0;
  // Beyond it the value is a whole number; fmod keeps its low 16 bits exactly.
  return Low16(static_cast<std::int64_t>(std::fmod(value, 65536.0)));
}

RiffStatus RenderToWaveFile(Synthesizer& synth, const char* fileName, double startTime,
                            double endTime, std::int16_t bitsPerSample, std::int16_t channels,
                            std::uint32_t sampleRate, FileSystem& fileSystem) {
  if (sampleRate == 0) return RiffStatus::InvalidArgument;
  WaveStream stream(fileSystem);
  RiffStatus status =
      stream.BeginWrite(fileName, sampleRate, bitsPerSample, static_cast<std::uint16_t>(channels));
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
