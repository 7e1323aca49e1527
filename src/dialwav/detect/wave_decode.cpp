// SPDX-License-Identifier: MIT
#include "dialwav/detect/wave_decode.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#if !defined(DIALWAV_DETECT_NO_SIMD) && \
    (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#include <emmintrin.h>
#define DIALWAV_DECODE_SSE2 1
#endif

namespace dialwav {
namespace {

// A number in decimal. snprintf rather than std::to_string, whose digit table
// a shared library would otherwise export.
std::string Decimal(std::uint64_t n) {
  char text[24];
  std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(n));
  return text;
}


// Frames handed to the detectors at a time, and about how many bytes of
// them are read at once.
constexpr std::size_t kFramesPerRead = 4096;
constexpr std::size_t kBytesPerRead = 128 * 1024;
// How long a key of one channel waits for the same key in the others.
constexpr double kMergeSeconds = 1.0;
// The largest piece of a prompt decoding, and how long a key waits there for
// the others, as shares of its promptSeconds: a key is final some 25 ms
// after its end, in every channel alike, and is then seen within a piece.
constexpr double kPromptPieceShare = 0.125;
constexpr double kPromptMergeShare = 0.4;

// Keys of several channels on their way out: the same key overlapping in
// time is one, and keys leave in the order of their starts. With a short
// wait, a key that has left is remembered for kMergeSeconds, so that a copy
// of it that ends later in another channel is not handed over again.
class Merger {
 public:
  explicit Merger(double wait) : wait_(wait), remember_(wait < kMergeSeconds) {}
  void Add(const DtmfTone& t) {
    for (const DtmfTone& r : released_) {
      if (r.key == t.key && r.start <= t.end && t.start <= r.end) return;
    }
    for (DtmfTone& p : pending_) {
      if (p.key == t.key && p.start <= t.end && t.start <= p.end) {
        p.start = std::min(p.start, t.start);
        p.end = std::max(p.end, t.end);
        p.level = std::max(p.level, t.level);
        p.channel = std::min(p.channel, t.channel);
        return;
      }
    }
    const auto at = std::upper_bound(
        pending_.begin(), pending_.end(), t,
        [](const DtmfTone& a, const DtmfTone& b) { return a.start < b.start; });
    pending_.insert(at, t);
  }
  // Hands over the keys that ended the wait before now, in order.
  void Release(double now, const ToneSink& sink) {
    std::size_t n = 0;
    while (n < pending_.size() && pending_[n].end + wait_ <= now) sink(pending_[n++]);
    if (remember_) {
      std::erase_if(released_, [now](const DtmfTone& r) { return r.end + kMergeSeconds < now; });
      released_.insert(released_.end(), pending_.begin(),
                       pending_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
  }
  void ReleaseAll(const ToneSink& sink) {
    for (const DtmfTone& t : pending_) sink(t);
    pending_.clear();
  }

 private:
  double wait_;
  bool remember_;
  std::vector<DtmfTone> pending_;
  std::vector<DtmfTone> released_;  // with remember_: keys handed over lately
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

// The first channel of n stereo frames into out, in the same pass as the
// question whether the second holds the same samples (SameChannel's answer).
bool GatherFirstOfPair(const std::int16_t* frames, std::size_t n, std::int16_t* out) {
  std::size_t i = 0;
  std::uint32_t differ = 0;
#ifdef DIALWAV_DECODE_SSE2
  // As in Gather: a frame is a 32-bit word whose halves are the samples.
  __m128i any = _mm_setzero_si128();
  for (; i + 8 <= n; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 2 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 2 * i + 8));
    const __m128i la = _mm_slli_epi32(a, 16), lb = _mm_slli_epi32(b, 16);
    // The second sample moved into the upper half: equal to the first there.
    const __m128i da = _mm_xor_si128(la, _mm_slli_epi32(_mm_srli_epi32(a, 16), 16));
    const __m128i db = _mm_xor_si128(lb, _mm_slli_epi32(_mm_srli_epi32(b, 16), 16));
    any = _mm_or_si128(any, _mm_or_si128(da, db));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_packs_epi32(_mm_srai_epi32(la, 16), _mm_srai_epi32(lb, 16)));
  }
  differ = _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF;
#endif
  for (; i < n; ++i) {
    out[i] = frames[2 * i];
    differ |= Bits(frames[2 * i]) ^ Bits(frames[2 * i + 1]);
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
  // Whether channel c has followed channel p so far.
  bool Follows(std::size_t c, std::size_t p) const { return leader_[c] == p; }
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
  return DecodeWave(reader, sink, DecodeSettings{});
}

DecodedWave DecodeWave(WaveReader& reader, const ToneSink& sink, const DecodeSettings& settings) {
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
  // One channel chosen is decoded as a mono input of its samples.
  const std::size_t fileChannels = result.format.channels;
  const bool chosen = settings.channel >= 0;
  if (chosen && static_cast<std::size_t>(settings.channel) >= fileChannels) {
    result.fault = DecodedWave::Fault::Refused;
    result.reason = "no channel " + Decimal(settings.channel) + " in an input of " +
                    Decimal(fileChannels) + (fileChannels == 1 ? " channel" : " channels");
    return result;
  }
  const std::size_t channels = chosen ? 1 : fileChannels;
  std::vector<DtmfDetector> detectors;
  detectors.reserve(channels);
  // The front end's filters are designed once: a new detector is a copy
  // of the first (same rate, same state).
  detectors.emplace_back(rate);
  for (std::size_t c = 1; c < channels; ++c) detectors.push_back(detectors.front());
  // Samples of 16 bits and less go to the detectors as integers, the
  // others as floats. A read takes several pieces at once (16-bit samples
  // then go from the system straight into `frames16`), but no more than a
  // second of them, so that the keys of a live stream still show soon; the
  // detectors take them and keys leave piece by piece, as they would one
  // read at a time.
  // A prompt decoding reads one small piece at a time.
  const bool integers = reader.FitsInt16();
  const std::size_t frameBytes =
      fileChannels * (integers ? sizeof(std::int16_t) : sizeof(float));
  const bool prompt = settings.promptSeconds > 0.0;
  const std::size_t piece =
      prompt ? std::clamp<std::size_t>(
                   static_cast<std::size_t>(settings.promptSeconds * kPromptPieceShare * rate), 1,
                   kFramesPerRead)
             : kFramesPerRead;
  const std::size_t pieces =
      prompt ? 1
             : std::max<std::size_t>(
                   1, std::min(kBytesPerRead / (kFramesPerRead * frameBytes), rate / kFramesPerRead));
  const std::size_t perRead = pieces * piece;
  std::vector<std::int16_t> frames16(integers ? perRead * fileChannels : 0);
  std::vector<std::int16_t> channel16(integers && fileChannels > 1 ? piece : 0);
  std::vector<float> frames(integers ? 0 : perRead * fileChannels);
  std::vector<float> channel(!integers && fileChannels > 1 ? piece : 0);
  Merger merger(prompt ? settings.promptSeconds * kPromptMergeShare : kMergeSeconds);
  Channels shared(channels);
  // Keys leave as they end; tones start no earlier than the input.
  auto collect = [&](bool all) {
    for (std::size_t c = 0; c < channels; ++c) {
      if (!shared.Analysed(c)) continue;
      for (DtmfTone t : detectors[c].TakeTones()) {
        t.start = std::max(t.start, 0.0);
        t.channel = static_cast<std::uint16_t>(chosen ? settings.channel : static_cast<int>(c));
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
  auto process = [&](auto* block, std::size_t n, auto* one) {
    if (chosen && fileChannels > 1) {
      Gather(block, fileChannels, static_cast<std::size_t>(settings.channel), n, one);
      detectors[0].Process(one, n);
      return;
    }
    if (channels == 1) {
      detectors[0].Process(block, n);
      return;
    }
    if constexpr (std::is_same_v<decltype(block), std::int16_t*>) {
      // Stereo of one signal so far, the common case, in one pass: while
      // the channels agree, Split leaves them as they are and the first
      // channel's detector is the only one to take the frames.
      if (channels == 2 && shared.Follows(1, 0) && GatherFirstOfPair(block, n, one)) {
        detectors[0].Process(one, n);
        return;
      }
    }
    shared.Split(block, n, detectors);
    for (std::size_t c = 0; c < channels; ++c) {
      if (!shared.Analysed(c)) continue;
      Gather(block, channels, c, n, one);
      detectors[c].Process(one, n);
    }
  };

  for (bool more = true; more;) {
    std::size_t got = 0;
    const RiffStatus status = integers ? reader.Read(frames16.data(), perRead, got)
                                       : reader.Read(frames.data(), perRead, got);
    // Piece by piece as if each were a read of its own: the read's failure
    // comes with its last piece, and a short piece is the end of the input.
    for (std::size_t at = 0;; at += piece) {
      const std::size_t n = std::min(piece, got - at);
      if (integers) {
        process(frames16.data() + at * fileChannels, n, channel16.data());
      } else {
        process(frames.data() + at * fileChannels, n, channel.data());
      }
      result.frames += n;
      const bool last = at + n == got;
      if (last && status != RiffStatus::Ok) {
        collect(true);
        result.fault = DecodedWave::Fault::ReadError;
        result.reason = reader.Fault();
        return result;
      }
      if (n < piece) {
        more = false;
        break;
      }
      collect(false);
      if (last) break;
    }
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
