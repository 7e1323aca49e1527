// SPDX-License-Identifier: MIT
#include "dialwav/render/render.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <string>

#include "dialwav/riff/wave_stream.h"
#include "dialwav/synth/fast_sine.h"
#include "dialwav/synth/frame_clock.h"

namespace dialwav {

namespace {

// Frames sampled per call of the synthesizer's block method.
constexpr std::size_t kSynthFrames = 2048;

}  // namespace

// Inside the 64-bit range the conversion itself truncates toward zero; beyond
// it the value is a whole number, and fmod keeps its low 16 bits exactly.
std::int16_t ToPcm16(double value) { return detail::Pcm16(value); }

namespace {

// ToPcm16 of channels 0..count-1 of n frames. Values below 2^31 in magnitude,
// the usual case, convert by a 32-bit truncation in a loop that vectorises.
void ConvertFrames(const double* values, std::size_t n, std::size_t count, std::int16_t* to) {
  bool small = true;
  for (std::size_t i = 0; i < n * MaxChannels; ++i) small &= std::fabs(values[i]) < 2147483648.0;
  if (!small) {
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t c = 0; c < count; ++c)
        to[i * count + c] = ToPcm16(values[i * MaxChannels + c]);
    }
  } else if (count == 1) {
    for (std::size_t i = 0; i < n; ++i) {
      to[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(values[i * MaxChannels]));
    }
  } else {
    for (std::size_t i = 0; i < n * MaxChannels; ++i) {
      to[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(values[i]));
    }
  }
}

}  // namespace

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

namespace {

// A value held within the 16-bit range, truncated toward zero; NaN gives 0
// as in ToPcm16.
inline std::int16_t Clipped(double v) { return detail::ClippedPcm16(v); }

// ConvertFrames with clipping.
void ClipFrames(const double* values, std::size_t n, std::size_t count, std::int16_t* to) {
  if (count == 1) {
    for (std::size_t i = 0; i < n; ++i) to[i] = Clipped(values[i * MaxChannels]);
  } else {
    for (std::size_t i = 0; i < n * MaxChannels; ++i) to[i] = Clipped(values[i]);
  }
}

// Hands the blocks of the rendering loop to a stream that is writing.
class StreamSink final : public FrameSink {
 public:
  explicit StreamSink(WaveStream& stream) : stream_(stream) {}
  Status Put(const std::int16_t* values, std::size_t frames) override {
    status = stream_.PutSamples(values, static_cast<std::uint32_t>(frames));
    return status == RiffStatus::Ok ? Status() : Status::FileError(ToString(status));
  }
  RiffStatus status = RiffStatus::Ok;

 private:
  WaveStream& stream_;
};

// Every frame of [startTime, endTime] into the sink, block by block. With
// clip, values beyond the 16-bit range are held at its ends.
Status RenderBlocks(Synthesizer& synth, FrameSink& sink, double startTime, double endTime,
                    std::uint32_t sampleRate, std::int16_t channels, std::size_t bytesPerValue,
                    const RenderSettings& settings) {
  const bool clip = settings.clip;
  // Frames go to the sink in blocks of up to settings.blockBytes, which the
  // file layer hands to the system without copying them. The first block is
  // shorter by the header, so that every later one ends on a multiple of the
  // block size. Should the block's memory not be had, 8 KiB blocks on the
  // stack serve.
  constexpr std::size_t kSmallBytes = 8192;
  const std::size_t headerBytes = settings.headerBytes;
  const std::size_t frameBytes = static_cast<std::size_t>(channels) * bytesPerValue;
  const std::size_t count = static_cast<std::size_t>(channels);
  const std::size_t wanted = std::max(settings.blockBytes, headerBytes + 2 * frameBytes);
  // The samples of a block, one int16_t for each value (8-bit ones too).
  std::unique_ptr<std::int16_t[]> large(new (std::nothrow) std::int16_t[wanted]);
  std::int16_t small[kSmallBytes];
  std::int16_t* pcm = large ? large.get() : small;
  const std::size_t blockBytes = large ? wanted : kSmallBytes;
  // Zeroed once: a block method that leaves entries unwritten leaves at
  // worst values of its own there, never memory of the process.
  double values[kSynthFrames * MaxChannels] = {};
  // When the start of pcm holds one frame repeated: that frame, and how often.
  std::int16_t repeated[MaxChannels] = {0, 0};
  std::size_t repeats = 0;
  // Marks the frames [done, done + n) of pcm as frame repeated, filling them
  // unless they already hold it.
  const auto fillRepeated = [&](const std::int16_t* frame, std::size_t done, std::size_t n) {
    std::int16_t* to = pcm + done * count;
    const bool same = frame[0] == repeated[0] && (count == 1 || frame[1] == repeated[1]);
    if (same && repeats >= done + n) return;
    const std::int16_t f0 = frame[0], f1 = count == 2 ? frame[1] : 0;
    for (std::size_t i = 0; i < n; ++i) {
      to[i * count] = f0;
      if (count == 2) to[i * count + 1] = f1;
    }
    if (done == 0) {
      repeated[0] = f0;
      repeated[1] = f1;
      repeats = n;
    } else if (same && repeats >= done) {
      repeats = done + n;
    } else if (repeats > done) {
      repeats = done;
    }
  };

  FrameClock clock(startTime, 1.0 / static_cast<double>(sampleRate));
  std::size_t blockFrames = (blockBytes - headerBytes) / frameBytes;
  for (;;) {
    const auto frames = static_cast<std::size_t>(clock.CountNotAfter(endTime, blockFrames));
    if (frames == 0) break;
    for (std::size_t done = 0; done < frames;) {
      // The samples straight from the synthesizer when it offers them, for
      // the rest of the block at once; otherwise its values kSynthFrames at a
      // time.
      std::size_t n = frames - done;
      std::int16_t* to = pcm + done * count;
      const PcmBlock direct = synth.SampleBlockPcm16(clock, n, channels, clip, to);
      if (direct == PcmBlock::NotOffered && n > kSynthFrames) n = kSynthFrames;
      if (direct == PcmBlock::Frames) {
        if (repeats > done) repeats = done;
      } else if (direct == PcmBlock::OneFrame) {
        const std::int16_t frame[MaxChannels] = {to[0], count == 2 ? to[1] : std::int16_t{0}};
        fillRepeated(frame, done, n);
      } else if (synth.SampleBlock(clock, n, values)) {
        // One frame repeated: converted once, filled unless already there.
        std::int16_t frame[MaxChannels] = {0, 0};
        for (std::size_t c = 0; c < count; ++c) {
          frame[c] = clip ? Clipped(values[c]) : ToPcm16(values[c]);
        }
        fillRepeated(frame, done, n);
      } else if (clip) {
        ClipFrames(values, n, count, to);
        if (repeats > done) repeats = done;
      } else {
        ConvertFrames(values, n, count, to);
        if (repeats > done) repeats = done;
      }
      done += n;
    }
    Status put = sink.Put(pcm, frames);
    if (!put.ok()) return put;
    blockFrames = blockBytes / frameBytes;
  }
  return Status();
}

// The loop of RenderToWaveFile, RenderToWaveStream and Render on a stream
// that is writing: every frame of [startTime, endTime], then (with close)
// Close. On failure the stream is left without the WAVE close.
RiffStatus RenderFrames(Synthesizer& synth, WaveStream& stream, double startTime, double endTime,
                        const RenderSettings& settings, bool close = true) {
  StreamSink sink(stream);
  RenderSettings s = settings;
  s.headerBytes = static_cast<std::size_t>(stream.DataOffset()) + ChunkHeader::kFileSize;
  const Status status =
      RenderBlocks(synth, sink, startTime, endTime, stream.SampleRate(),
                   static_cast<std::int16_t>(stream.ChannelCount()),
                   static_cast<std::size_t>(stream.BitsPerSample()) / 8, s);
  if (!status.ok()) return sink.status;
  return close ? stream.Close() : RiffStatus::Ok;
}

}  // namespace

RiffStatus RenderToWaveFile(Synthesizer& synth, const char* fileName, double startTime,
                            double endTime, std::int16_t bitsPerSample, std::int16_t channels,
                            std::uint32_t sampleRate, FileSystem& fileSystem) {
  return RenderToWaveFile(synth, fileName, startTime, endTime, bitsPerSample, channels,
                          sampleRate, false, fileSystem);
}

RiffStatus RenderToWaveFile(Synthesizer& synth, const char* fileName, double startTime,
                            double endTime, std::int16_t bitsPerSample, std::int16_t channels,
                            std::uint32_t sampleRate, bool clip, FileSystem& fileSystem) {
  // A render whose time would stop advancing would never end.
  if (!RenderEnds(startTime, endTime, sampleRate)) return RiffStatus::InvalidArgument;
  WaveStream stream(fileSystem);
  const RiffStatus status =
      stream.BeginWrite(fileName, sampleRate, bitsPerSample, static_cast<std::uint16_t>(channels));
  if (status != RiffStatus::Ok) return status;
  RenderSettings settings;
  settings.clip = clip;
  return RenderFrames(synth, stream, startTime, endTime, settings);
}

std::uint64_t RenderFrameCount(double startTime, double endTime, std::uint32_t sampleRate) {
  if (!RenderEnds(startTime, endTime, sampleRate)) return UINT64_MAX;
  const FrameClock clock(startTime, 1.0 / static_cast<double>(sampleRate));
  return clock.CountNotAfter(endTime, UINT64_MAX);
}

RiffStatus RenderToWaveStream(Synthesizer& synth, WaveStream& stream, double startTime,
                              double endTime, bool clip) {
  RenderSettings settings;
  settings.clip = clip;
  const Status status = RenderToWaveStream(synth, stream, startTime, endTime, settings);
  return static_cast<RiffStatus>(status.code());
}

Status RenderToWaveStream(Synthesizer& synth, WaveStream& stream, double startTime,
                          double endTime, const RenderSettings& settings) {
  if (stream.Mode() != RiffMode::Writing || stream.DataOffset() < 0) {
    return Status::InvalidArgument("the stream is not writing");
  }
  if (!RenderEnds(startTime, endTime, stream.SampleRate())) {
    return Status::InvalidArgument("the rendering would not end");
  }
  const RiffStatus status = RenderFrames(synth, stream, startTime, endTime, settings);
  // After a failed write the stream is closed all the same, so that a file
  // it may rewrite claims only what it holds.
  if (status != RiffStatus::Ok && stream.Mode() == RiffMode::Writing) (void)stream.Close();
  if (status == RiffStatus::Ok) return Status();
  return Status(static_cast<StatusCode>(status), ToString(status));
}

Status RenderToSink(Synthesizer& synth, FrameSink& sink, double startTime, double endTime,
                    std::uint32_t sampleRate, int channels, std::size_t bytesPerValue,
                    const RenderSettings& settings) {
  if ((channels != 1 && channels != 2) || bytesPerValue == 0 || bytesPerValue > 2) {
    return Status::InvalidArgument("1 or 2 channels of 1 or 2 bytes a value are rendered");
  }
  if (!RenderEnds(startTime, endTime, sampleRate)) {
    return Status::InvalidArgument("the rendering would not end");
  }
  return RenderBlocks(synth, sink, startTime, endTime, sampleRate,
                      static_cast<std::int16_t>(channels), bytesPerValue, settings);
}

Status Render(Synthesizer& synth, WaveStream& stream, double startTime, double endTime,
              const RenderSettings& settings) {
  if (stream.Mode() != RiffMode::Writing || stream.DataOffset() < 0) {
    return Status::InvalidArgument("the stream is not writing");
  }
  if (!RenderEnds(startTime, endTime, stream.SampleRate())) {
    return Status::InvalidArgument("the render would not end");
  }
  const RiffStatus status = RenderFrames(synth, stream, startTime, endTime, settings, false);
  if (status != RiffStatus::Ok) return Status::FileError("cannot write the samples");
  return Status();
}

namespace {

// The samples of a block of frames in one of WaveWriter's entry points.
struct WriterBlock {
  std::int16_t pcm16[kSynthFrames * MaxChannels];
  std::int32_t pcm[kSynthFrames * MaxChannels];
  double real[kSynthFrames * MaxChannels];
};

}  // namespace

Status Render(Synthesizer& synth, WaveWriter& writer, double startTime, double endTime,
              const RenderSettings& settings) {
  if (!writer.IsOpen()) return Status::InvalidArgument("the writer is not open");
  const WaveWriterFormat& format = writer.Format();
  if (format.channels > MaxChannels) {
    return Status::InvalidArgument("a synthesizer gives at most 2 channels, not " +
                                   DecimalText(format.channels));
  }
  if (!RenderEnds(startTime, endTime, format.sampleRate)) {
    return Status::InvalidArgument("the render would not end");
  }
  const WaveEncoding e = format.encoding;
  const std::size_t count = format.channels;
  const bool wide = e == WaveEncoding::Pcm24 || e == WaveEncoding::Pcm32;
  // Full scale at the depth: 2^(N-1) - 1 for the synthesizers' 32767.
  const double full = e == WaveEncoding::Pcm24 ? 8388607.0 : 2147483647.0;
  const bool clip = settings.clip;
  std::unique_ptr<WriterBlock> block(new (std::nothrow) WriterBlock);
  if (!block) return Status::InvalidArgument("out of memory for the render's block");
  double values[kSynthFrames * MaxChannels] = {};
  FrameClock clock(startTime, 1.0 / static_cast<double>(format.sampleRate));
  for (;;) {
    const auto n = static_cast<std::size_t>(clock.CountNotAfter(endTime, kSynthFrames));
    if (n == 0) break;
    const bool repeated = synth.SampleBlock(clock, n, values);
    for (std::size_t i = 0; i < n; ++i) {
      const double* frame = values + (repeated ? 0 : i) * MaxChannels;
      for (std::size_t c = 0; c < count; ++c) {
        const double v = frame[c];
        const std::size_t at = i * count + c;
        if (wide) {
          const double scaled = std::nearbyint(v * full / 32767.0);
          block->pcm[at] = v != v                 ? 0
                           : scaled >= full       ? static_cast<std::int32_t>(full)
                           : scaled <= -full - 1.0 ? static_cast<std::int32_t>(-full - 1.0)
                                                   : static_cast<std::int32_t>(scaled);
        } else if (IsFloat(e)) {
          const double held = clip ? std::clamp(v, -32768.0, 32767.0) : v;
          block->real[at] = v != v ? 0.0 : held / 32768.0;
        } else {
          block->pcm16[at] = clip ? detail::ClippedPcm16(v) : ToPcm16(v);
        }
      }
    }
    Status written = wide        ? writer.WriteInt(block->pcm, n)
                           : IsFloat(e) ? writer.Write(block->real, n)
                                        : writer.Write(block->pcm16, n);
    if (!written.ok()) return written;
  }
  return Status();
}

}  // namespace dialwav
