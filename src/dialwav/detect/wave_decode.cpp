// SPDX-License-Identifier: MIT
#include "dialwav/detect/wave_decode.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

#include "dialwav/detect/kernels.h"


namespace dialwav {
namespace {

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
      if constexpr (std::is_same_v<T, std::int16_t>) {
        detect::GatherStereo(frames, c, n, out);
      } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = in[2 * i];
      }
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

// The decoding of one reader's frames, each channel with its own detector
// (one channel chosen is decoded as a mono input of its samples).
class Decoding {
 public:
  Decoding(WaveReader& reader, const ToneSink& sink, const DecodeSettings& settings,
           DecodedWave& result)
      : reader_(reader), sink_(sink), result_(result), rate_(result.format.sampleRate),
        fileChannels_(result.format.channels), chosen_(settings.channel),
        channels_(chosen_ >= 0 ? 1 : fileChannels_), integers_(reader.FitsInt16()),
        merger_(settings.promptSeconds > 0.0 ? settings.promptSeconds * kPromptMergeShare
                                             : kMergeSeconds),
        shared_(channels_) {
    detectors_.reserve(channels_);
    // The front end's filters are designed once: a new detector is a copy
    // of the first (same rate, same state).
    detectors_.emplace_back(rate_, settings.detector);
    for (std::size_t c = 1; c < channels_; ++c) detectors_.push_back(detectors_.front());
    // Samples of 16 bits and less go to the detectors as integers, the
    // others as floats. A read takes several pieces at once (16-bit samples
    // then go from the system straight into `frames16_`), but no more than a
    // second of them, so that the keys of a live stream still show soon; the
    // detectors take them and keys leave piece by piece, as they would one
    // read at a time. A prompt decoding reads one small piece at a time.
    const std::size_t frameBytes =
        fileChannels_ * (integers_ ? sizeof(std::int16_t) : sizeof(float));
    const bool prompt = settings.promptSeconds > 0.0;
    piece_ = prompt ? std::clamp<std::size_t>(
                          static_cast<std::size_t>(settings.promptSeconds * kPromptPieceShare *
                                                   rate_),
                          1, kFramesPerRead)
                    : kFramesPerRead;
    const std::size_t pieces =
        prompt ? 1
               : std::max<std::size_t>(1, std::min(kBytesPerRead / (kFramesPerRead * frameBytes),
                                                   rate_ / kFramesPerRead));
    perRead_ = pieces * piece_;
    frames16_.resize(integers_ ? perRead_ * fileChannels_ : 0);
    channel16_.resize(integers_ && fileChannels_ > 1 ? piece_ : 0);
    frames_.resize(integers_ ? 0 : perRead_ * fileChannels_);
    channel_.resize(!integers_ && fileChannels_ > 1 ? piece_ : 0);
  }

  // Reads and decodes to the end of the input or to a failed read.
  void Run() {
    while (ReadOnce()) {
    }
  }

 private:
  // One read, piece by piece as if each were a read of its own: the read's
  // failure comes with its last piece, and a short piece is the end of the
  // input. Whether there is more to read.
  bool ReadOnce() {
    std::size_t got = 0;
    const RiffStatus status = integers_ ? reader_.Read(frames16_.data(), perRead_, got)
                                        : reader_.Read(frames_.data(), perRead_, got);
    for (std::size_t at = 0;; at += piece_) {
      const std::size_t n = std::min(piece_, got - at);
      if (integers_) {
        Process(frames16_.data() + at * fileChannels_, n, channel16_.data());
      } else {
        Process(frames_.data() + at * fileChannels_, n, channel_.data());
      }
      result_.frames += n;
      const bool last = at + n == got;
      if (last && status != RiffStatus::Ok) {
        Collect(true);
        result_.fault = DecodedWave::Fault::ReadError;
        result_.reason = reader_.Fault();
        result_.status = Status::FileError(result_.reason);
        return false;
      }
      if (n < piece_) {
        Finish();
        return false;
      }
      Collect(false);
      if (last) return true;
    }
  }

  void Finish() {
    for (std::size_t c = 0; c < channels_; ++c) {
      if (shared_.Analysed(c)) detectors_[c].Finish();
    }
    Collect(true);
  }

  // Keys leave as they end; tones start no earlier than the input.
  void Collect(bool all) {
    for (std::size_t c = 0; c < channels_; ++c) {
      if (!shared_.Analysed(c)) continue;
      for (DtmfTone t : detectors_[c].TakeTones()) {
        t.start = std::max(t.start, 0.0);
        t.channel = static_cast<std::uint16_t>(chosen_ >= 0 ? chosen_ : static_cast<int>(c));
        if (channels_ == 1) {
          sink_(t);
        } else {
          merger_.Add(t);
        }
      }
    }
    if (all) {
      merger_.ReleaseAll(sink_);
    } else {
      merger_.Release(static_cast<double>(result_.frames) / rate_, sink_);
    }
  }

  template <typename T>
  void Process(T* block, std::size_t n, T* one) {
    if (chosen_ >= 0 && fileChannels_ > 1) {
      Gather(block, fileChannels_, static_cast<std::size_t>(chosen_), n, one);
      detectors_[0].Process(one, n);
      return;
    }
    if (channels_ == 1) {
      detectors_[0].Process(block, n);
      return;
    }
    if constexpr (std::is_same_v<T, std::int16_t>) {
      // Stereo of one signal so far, the common case, in one pass: while
      // the channels agree, Split leaves them as they are and the first
      // channel's detector is the only one to take the frames.
      if (channels_ == 2 && shared_.Follows(1, 0) && detect::GatherFirstOfPair(block, n, one)) {
        detectors_[0].Process(one, n);
        return;
      }
    }
    shared_.Split(block, n, detectors_);
    for (std::size_t c = 0; c < channels_; ++c) {
      if (!shared_.Analysed(c)) continue;
      Gather(block, channels_, c, n, one);
      detectors_[c].Process(one, n);
    }
  }

  WaveReader& reader_;
  const ToneSink& sink_;
  DecodedWave& result_;
  const std::uint32_t rate_;
  const std::size_t fileChannels_;
  const int chosen_;  // the one channel decoded, -1: all
  const std::size_t channels_;
  const bool integers_;
  std::size_t piece_ = kFramesPerRead;
  std::size_t perRead_ = 0;
  std::vector<DtmfDetector> detectors_;
  std::vector<std::int16_t> frames16_, channel16_;
  std::vector<float> frames_, channel_;
  Merger merger_;
  Channels shared_;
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
    result.status = Status::FileError(result.reason);
    return result;
  }
  Status check = DtmfDetector::Check(result.format.sampleRate, settings.detector);
  if (!check.ok()) {
    result.fault = check.code() == StatusCode::Unsupported ? DecodedWave::Fault::RateUnsupported
                                                           : DecodedWave::Fault::InvalidSettings;
    result.status = std::move(check);
    return result;
  }
  const std::size_t fileChannels = result.format.channels;
  if (settings.channel >= 0 && static_cast<std::size_t>(settings.channel) >= fileChannels) {
    result.fault = DecodedWave::Fault::Refused;
    result.reason = "no channel " + DecimalText(static_cast<std::int64_t>(settings.channel)) +
                    " in an input of " + DecimalText(static_cast<std::int64_t>(fileChannels)) +
                    (fileChannels == 1 ? " channel" : " channels");
    result.status = Status::InvalidArgument(result.reason);
    return result;
  }
  Decoding(reader, sink, settings, result).Run();
  return result;
}

DecodedWave DecodeWaveFile(const char* name, FileSystem& fileSystem) {
  WaveReader reader(fileSystem);
  if (reader.Open(name) != RiffStatus::Ok) {
    DecodedWave result;
    result.fault = DecodedWave::Fault::Refused;
    result.reason = reader.Fault();
    result.status = Status::FileError(result.reason);
    return result;
  }
  std::vector<DtmfTone> tones;
  DecodedWave result = DecodeWave(reader, [&tones](const DtmfTone& t) { tones.push_back(t); });
  result.tones = std::move(tones);
  return result;
}

}  // namespace dialwav
