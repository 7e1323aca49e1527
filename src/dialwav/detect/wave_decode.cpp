// SPDX-License-Identifier: MIT
#include "dialwav/detect/wave_decode.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#if !defined(DIALWAV_DETECT_NO_SIMD) && \
    (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#include <emmintrin.h>
#define DIALWAV_DECODE_SSE2 1
#endif

namespace dialwav {
namespace {

// Frames read and handed to the detectors at a time.
constexpr std::size_t kFramesPerRead = 4096;
// How long a key of one channel waits for the same key in the others.
constexpr double kMergeSeconds = 1.0;

// Keys of several channels on their way out: the same key overlapping in
// time is one, and keys leave in the order of their starts.
class Merger {
 public:
  void Add(const DtmfTone& t) {
    for (DtmfTone& p : pending_) {
      if (p.key == t.key && p.start <= t.end && t.start <= p.end) {
        p.start = std::min(p.start, t.start);
        p.end = std::max(p.end, t.end);
        p.level = std::max(p.level, t.level);
        return;
      }
    }
    const auto at = std::upper_bound(
        pending_.begin(), pending_.end(), t,
        [](const DtmfTone& a, const DtmfTone& b) { return a.start < b.start; });
    pending_.insert(at, t);
  }
  // Hands over the keys that ended kMergeSeconds before now, in order.
  void Release(double now, const ToneSink& sink) {
    std::size_t n = 0;
    while (n < pending_.size() && pending_[n].end + kMergeSeconds <= now) sink(pending_[n++]);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
  }
  void ReleaseAll(const ToneSink& sink) {
    for (const DtmfTone& t : pending_) sink(t);
    pending_.clear();
  }

 private:
  std::vector<DtmfTone> pending_;
};

// Channel c of n frames of the given number of channels.
template <typename T>
void Gather(const T* frames, std::size_t channels, std::size_t c, std::size_t n, T* out) {
  const T* in = frames + c;
  switch (channels) {  // a constant stride, which the compiler can vectorise
    case 2: {
      std::size_t i = 0;
#ifdef DIALWAV_DECODE_SSE2
      if constexpr (std::is_same_v<T, std::int16_t>) {
        // Eight frames as four 32-bit words each: the channel's half of
        // every word, sign-extended, then packed back to 16 bits (no
        // saturation: each value fits). The host is little-endian.
        for (; i + 8 <= n; i += 8) {
          __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 2 * i));
          __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 2 * i + 8));
          if (c == 0) {
            a = _mm_slli_epi32(a, 16);
            b = _mm_slli_epi32(b, 16);
          }
          a = _mm_srai_epi32(a, 16);
          b = _mm_srai_epi32(b, 16);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(a, b));
        }
      }
#endif
      for (; i < n; ++i) out[i] = in[2 * i];
      break;
    }
    case 4:
      for (std::size_t i = 0; i < n; ++i) out[i] = in[4 * i];
      break;
    default:
      for (std::size_t i = 0; i < n; ++i) out[i] = in[i * channels];
      break;
  }
}

// Whether channels a and b of n frames hold the same samples, bit for bit
// (floats by their bits, so that -0.0 and 0.0 differ, as they may not for
// the detector).
std::uint32_t Bits(std::int16_t v) { return static_cast<std::uint16_t>(v); }
std::uint32_t Bits(float v) { return std::bit_cast<std::uint32_t>(v); }

template <typename T>
bool SameChannel(const T* frames, std::size_t channels, std::size_t a, std::size_t b,
                 std::size_t n) {
  std::uint32_t differ = 0;  // no early exit: a loop the compiler can vectorise
  if constexpr (sizeof(T) == 2) {
    if (channels == 2) {
      // A frame as one 32-bit word: its halves are the two samples.
      for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t w;
        std::memcpy(&w, frames + 2 * i, sizeof w);
        differ |= (w ^ (w >> 16)) & 0xFFFFu;
      }
      return differ == 0;
    }
  }
  if (channels == 2) {
    for (std::size_t i = 0; i < n; ++i) differ |= Bits(frames[2 * i]) ^ Bits(frames[2 * i + 1]);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      differ |= Bits(frames[i * channels + a]) ^ Bits(frames[i * channels + b]);
    }
  }
  return differ == 0;
}

// Channels that have held the same samples as an earlier channel since the
// first frame (a mono recording stored as stereo, say) are not analysed
// apart: a detector is a function of its input alone, so the earlier
// channel's detector is in the state the channel's own would be in, and
// gives the same keys, which the merge of channels counts once. When the
// channel first differs, it takes a copy of that detector and goes on with
// its own samples, so that its keys are those of its own detector in every
// case.
class Channels {
 public:
  explicit Channels(std::size_t count) : leader_(count, 0), from_(count, count) {}
  bool Analysed(std::size_t c) const { return leader_[c] == c; }
  // Before the detectors take the next n frames.
  template <typename T>
  void Split(const T* frames, std::size_t n, std::vector<DtmfDetector>& detectors) {
    const std::size_t channels = leader_.size();
    for (std::size_t c = 1; c < channels; ++c) {
      const std::size_t p = leader_[c];
      from_[c] = channels;
      if (p == c || SameChannel(frames, channels, p, c, n)) continue;
      // An earlier channel that left the same detector for these frames is
      // in the same state: if it holds the same samples, follow it.
      std::size_t q = p + 1;
      while (q < c && !(from_[q] == p && SameChannel(frames, channels, q, c, n))) ++q;
      if (q < c) {
        leader_[c] = q;
        continue;
      }
      detectors[c] = detectors[p];
      leader_[c] = c;
      from_[c] = p;
    }
  }

 private:
  std::vector<std::size_t> leader_;  // the channel whose detector stands for this one
  std::vector<std::size_t> from_;    // the leader a channel left in this read
};

}  // namespace

DecodedWave DecodeWave(WaveReader& reader, const ToneSink& sink) {
  DecodedWave result;
  result.format = reader.Format();
  if (!reader.IsOpen()) {
    result.fault = DecodedWave::Fault::Refused;
    result.reason = reader.Fault().empty() ? "not open" : reader.Fault();
    return result;
  }
  const std::uint32_t rate = result.format.sampleRate;
  if (!DtmfDetector::SupportsRate(rate)) {
    result.fault = DecodedWave::Fault::RateUnsupported;
    return result;
  }
  const std::size_t channels = result.format.channels;
  std::vector<DtmfDetector> detectors;
  detectors.reserve(channels);
  // The front end's filters are designed once: a new detector is a copy
  // of the first (same rate, same state).
  detectors.emplace_back(rate);
  for (std::size_t c = 1; c < channels; ++c) detectors.push_back(detectors.front());
  // Samples of 16 bits and less go to the detectors as integers, the
  // others as floats.
  const bool integers = reader.FitsInt16();
  std::vector<std::int16_t> frames16(integers ? kFramesPerRead * channels : 0);
  std::vector<std::int16_t> channel16(integers && channels > 1 ? kFramesPerRead : 0);
  std::vector<float> frames(integers ? 0 : kFramesPerRead * channels);
  std::vector<float> channel(!integers && channels > 1 ? kFramesPerRead : 0);
  Merger merger;
  Channels shared(channels);
  // Keys leave as they end; tones start no earlier than the input.
  auto collect = [&](bool all) {
    for (std::size_t c = 0; c < channels; ++c) {
      if (!shared.Analysed(c)) continue;
      for (DtmfTone t : detectors[c].TakeTones()) {
        t.start = std::max(t.start, 0.0);
        if (channels == 1) {
          sink(t);
        } else {
          merger.Add(t);
        }
      }
    }
    if (all) {
      merger.ReleaseAll(sink);
    } else {
      merger.Release(static_cast<double>(result.frames) / rate, sink);
    }
  };

  for (;;) {
    std::size_t got = 0;
    RiffStatus status;
    if (integers) {
      status = reader.Read(frames16.data(), kFramesPerRead, got);
      if (channels == 1) {
        detectors[0].Process(frames16.data(), got);
      } else {
        shared.Split(frames16.data(), got, detectors);
        for (std::size_t c = 0; c < channels; ++c) {
          if (!shared.Analysed(c)) continue;
          Gather(frames16.data(), channels, c, got, channel16.data());
          detectors[c].Process(channel16.data(), got);
        }
      }
    } else {
      status = reader.Read(frames.data(), kFramesPerRead, got);
      if (channels == 1) {
        detectors[0].Process(frames.data(), got);
      } else {
        shared.Split(frames.data(), got, detectors);
        for (std::size_t c = 0; c < channels; ++c) {
          if (!shared.Analysed(c)) continue;
          Gather(frames.data(), channels, c, got, channel.data());
          detectors[c].Process(channel.data(), got);
        }
      }
    }
    result.frames += got;
    if (status != RiffStatus::Ok) {
      collect(true);
      result.fault = DecodedWave::Fault::ReadError;
      result.reason = reader.Fault();
      return result;
    }
    if (got < kFramesPerRead) break;
    collect(false);
  }
  for (std::size_t c = 0; c < channels; ++c) {
    if (shared.Analysed(c)) detectors[c].Finish();
  }
  collect(true);
  return result;
}

DecodedWave DecodeWaveFile(const char* name, FileSystem& fileSystem) {
  WaveReader reader(fileSystem);
  if (reader.Open(name) != RiffStatus::Ok) {
    DecodedWave result;
    result.fault = DecodedWave::Fault::Refused;
    result.reason = reader.Fault();
    return result;
  }
  std::vector<DtmfTone> tones;
  DecodedWave result = DecodeWave(reader, [&tones](const DtmfTone& t) { tones.push_back(t); });
  result.tones = std::move(tones);
  return result;
}

std::string DialStringWriter::Key(const DtmfTone& tone) {
  std::string text = End(tone.start);
  text += tone.key;
  silentFrom_ = std::max(silentFrom_, tone.end);
  return text;
}

std::string DialStringWriter::End(double duration) {
  std::string text;
  const double commas = std::floor(duration - silentFrom_ + 0.5);
  for (double i = 0; i < commas; ++i) text += ',';
  return text;
}

std::string DialString(const std::vector<DtmfTone>& tones, double duration) {
  DialStringWriter writer;
  std::string text;
  for (const DtmfTone& t : tones) text += writer.Key(t);
  return text + writer.End(duration);
}

}  // namespace dialwav
