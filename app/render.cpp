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

bool RenderEnds(double startTime, double endTime, std::uint32_t sampleRate) {
  if (sampleRate == 0) return false;
  // A loop that does not run at all (an end before the start, or a time that
  // is not a number) ends at once.
  if (!(startTime <= endTime)) return true;
  if (std::isinf(endTime)) return false;
  const double dt = 1.0 / static_cast<double>(sampleRate);
  // Where t + dt rounds back to t, the time stops. The spacing of doubles
  // grows with the magnitude, so the worst places lie at the two ends of the
  // interval; with dt exactly half a spacing the sum is a tie that rounds to
  // the even neighbour, so each end and its neighbour inside the interval
  // are tried (one of two neighbours is even).
  const auto stops = [dt](double t) { return t + dt == t; };
  const double afterStart = std::nextafter(startTime, endTime);
  const double beforeEnd = std::nextafter(endTime, startTime);
  return !(stops(startTime) || stops(endTime) || (afterStart <= endTime && stops(afterStart)) ||
           (beforeEnd >= startTime && stops(beforeEnd)));
}

RiffStatus RenderToWaveFile(Synthesizer& synth, const char* fileName, double startTime,
                            double endTime, std::int16_t bitsPerSample, std::int16_t channels,
                            std::uint32_t sampleRate, FileSystem& fileSystem) {
  // A render whose time would stop advancing would never end.
  if (!RenderEnds(startTime, endTime, sampleRate)) return RiffStatus::InvalidArgument;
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
