// SPDX-License-Identifier: MIT
#include "dialwav/detect/wave_decode.h"

#include <algorithm>
#include <cmath>

namespace dialwav {
namespace {

// One block of frames, within what one read moves (16-bit stereo: 4 bytes a frame).
constexpr std::uint32_t kFramesPerRead = 16383;

// Merges the keys of two channels: the same key overlapping in time is one.
std::vector<DtmfTone> Merge(std::vector<DtmfTone> tones) {
  std::stable_sort(tones.begin(), tones.end(),
                   [](const DtmfTone& a, const DtmfTone& b) { return a.start < b.start; });
  std::vector<DtmfTone> merged;
  for (const DtmfTone& t : tones) {
    bool joined = false;
    for (auto it = merged.rbegin(); it != merged.rend(); ++it) {
      if (it->end < t.start) break;
      if (it->key == t.key) {
        it->end = std::max(it->end, t.end);
        it->level = std::max(it->level, t.level);
        joined = true;
        break;
      }
    }
    if (!joined) merged.push_back(t);
  }
  return merged;
}

}  // namespace

DecodedWave DecodeWaveFile(const char* name, FileSystem& fileSystem) {
  DecodedWave result;
  WaveStream in(fileSystem);
  if (in.BeginReadChunks(name, &result.refusal) != RiffStatus::Ok) {
    result.fault = DecodedWave::Fault::Refused;
    return result;
  }
  result.sampleRate = in.SampleRate();
  result.channels = in.ChannelCount();
  result.bitsPerSample = in.BitsPerSample();
  result.frames = in.SampleCount();
  if (!DtmfDetector::SupportsRate(result.sampleRate)) {
    result.fault = DecodedWave::Fault::RateUnsupported;
    return result;
  }

  const int channels = result.channels;
  std::vector<DtmfDetector> detectors;
  detectors.reserve(static_cast<std::size_t>(channels));
  for (int c = 0; c < channels; ++c) detectors.emplace_back(result.sampleRate);
  std::vector<std::int16_t> values(kFramesPerRead * 2);
  std::vector<std::uint8_t> bytes(kFramesPerRead * 2);
  std::vector<std::int16_t> channel(kFramesPerRead);
  for (std::uint32_t done = 0; done < result.frames;) {
    const std::uint32_t frames = std::min(kFramesPerRead, result.frames - done);
    const std::uint32_t count = frames * static_cast<std::uint32_t>(channels);
    if (result.bitsPerSample == 16) {
      if (in.GetRaw16(values.data(), count) != RiffStatus::Ok) {
        result.fault = DecodedWave::Fault::ReadError;
        return result;
      }
    } else {
      if (in.GetRaw8(bytes.data(), count) != RiffStatus::Ok) {
        result.fault = DecodedWave::Fault::ReadError;
        return result;
      }
      // 8-bit samples are unsigned, centred on 128.
      for (std::uint32_t i = 0; i < count; ++i) {
        values[i] = static_cast<std::int16_t>((bytes[i] - 128) * 256);
      }
    }
    for (int c = 0; c < channels; ++c) {
      const std::int16_t* from = values.data();
      if (channels == 1) {
        detectors[0].Process(from, frames);
        break;
      }
      for (std::uint32_t i = 0; i < frames; ++i) channel[i] = from[2 * i + c];
      detectors[static_cast<std::size_t>(c)].Process(channel.data(), frames);
    }
    done += frames;
  }
  std::vector<DtmfTone> all;
  for (DtmfDetector& d : detectors) {
    d.Finish();
    for (const DtmfTone& t : d.TakeTones()) all.push_back(t);
  }
  result.tones = channels > 1 ? Merge(std::move(all)) : std::move(all);
  return result;
}

std::string DialString(const std::vector<DtmfTone>& tones, double duration) {
  std::string text;
  auto pause = [&text](double seconds) {
    const double commas = std::floor(seconds + 0.5);
    for (double i = 0; i < commas; ++i) text += ',';
  };
  double silentFrom = 0.0;
  for (const DtmfTone& t : tones) {
    pause(t.start - silentFrom);
    text += t.key;
    silentFrom = std::max(silentFrom, t.end);
  }
  pause(duration - silentFrom);
  return text;
}

}  // namespace dialwav
