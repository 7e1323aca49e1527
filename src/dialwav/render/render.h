// SPDX-License-Identifier: MIT
// The rendering loop: samples any synthesizer at a fixed rate over a closed
// time interval and stores every frame in a new PCM WAVE file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dialwav/render/render_export.h"
#include "dialwav/status.h"
#include "dialwav/riff/file_io.h"
#include "dialwav/riff/riff_stream.h"
#include "dialwav/riff/wave_stream.h"
#include "dialwav/riff/wave_writer.h"
#include "dialwav/synth/synthesizer.h"

namespace dialwav {

// The 16-bit sample for a channel value: truncated toward zero, then the low
// 16 bits of that integer as two's complement, without scaling or clipping
// (40000.0 gives -25536). NaN and infinities give 0.
DIALWAV_RENDER_EXPORT std::int16_t ToPcm16(double value);

// Whether the rendering loop over [startTime, endTime] at this rate ends:
// false for a rate of 0, an endTime of +infinity, and an interval in which
// adding 1 / sampleRate no longer advances the time (e.g. from 1e300 s, or
// from 2^53 s at 22050 Hz). An interval that holds no time (endTime below
// startTime, or a NaN) ends at once.
DIALWAV_RENDER_EXPORT bool RenderEnds(double startTime, double endTime, std::uint32_t sampleRate);

// Frames are sampled at startTime, startTime + dt, ... (dt = 1 / sampleRate,
// the time advanced by repeated addition) for every time not later than
// endTime, which is included. channels (1 or 2) values of each Sample reach
// the file. Returns Ok when every frame was written and the file closed,
// otherwise the first failing status. A render that would not end (see
// RenderEnds) is InvalidArgument, before any file is created or any Sample.
// After a failure past the header the partial file stays, with its RIFF size
// final and its data size as the header first had it. Prints nothing.
// The frames are taken in blocks through synth.SampleBlock (whose default
// calls Sample once per frame, in time order), or as 16-bit samples through
// synth.SampleBlockPcm16 where the synthesizer offers that, and written 1 MiB
// at a time, with the bytes, sizes and statuses of writing them frame by frame; a write
// that fails may so come up to one block after the frames it stops.
[[nodiscard]] DIALWAV_RENDER_EXPORT RiffStatus
RenderToWaveFile(Synthesizer& synth, const char* fileName, double startTime, double endTime,
                 std::int16_t bitsPerSample, std::int16_t channels, std::uint32_t sampleRate,
                 FileSystem& fileSystem = NativeFileSystem());

// The same with a choice of clipping: with clip, values beyond the 16-bit
// range are held at -32768 and 32767 (as RenderToWaveStream does) instead of
// wrapping as ToPcm16 does; without it, exactly the call above.
[[nodiscard]] DIALWAV_RENDER_EXPORT RiffStatus
RenderToWaveFile(Synthesizer& synth, const char* fileName, double startTime, double endTime,
                 std::int16_t bitsPerSample, std::int16_t channels, std::uint32_t sampleRate,
                 bool clip, FileSystem& fileSystem = NativeFileSystem());

// The number of frames RenderToWaveFile and RenderToWaveStream write for the
// interval at this rate: the times startTime, startTime + dt, ... not later
// than endTime, counted by the same exact time stepping. UINT64_MAX for a
// render that would not end (see RenderEnds).
DIALWAV_RENDER_EXPORT std::uint64_t RenderFrameCount(double startTime, double endTime,
                                                     std::uint32_t sampleRate);

// Deprecated: Render, which leaves the stream open, then WaveStream::Close
// (or RenderToWaveStream with RenderSettings, which closes it and gives a
// Status). The loop of RenderToWaveFile into a stream already writing (BeginWrite or
// BeginWriteSized: its rate, channels and encoding), closed at the end. With
// clip, values beyond the 16-bit range are held at -32768 and 32767 before
// the conversion instead of wrapping as ToPcm16 does. InvalidArgument for a
// stream that is not writing or a render that would not end; otherwise as
// RenderToWaveFile, except that after a failed write the stream is closed
// with WaveStream::Close (a file it created gets the sizes of what it holds;
// one handed over is not seeked) and the first failing status returned. A
// stream begun with BeginWriteSized takes exactly RenderFrameCount frames.
[[nodiscard, deprecated("use Render and WaveStream::Close, or the RenderSettings call")]] DIALWAV_RENDER_EXPORT RiffStatus
RenderToWaveStream(Synthesizer& synth, WaveStream& stream, double startTime, double endTime,
                   bool clip);

// Where the rendering loop hands its frames, a block at a time: the 16-bit
// samples of `frames` frames, the channels of a frame side by side. A
// failure stops the loop and is passed up unchanged.
class DIALWAV_RENDER_EXPORT FrameSink {
 public:
  virtual ~FrameSink() = default;
  [[nodiscard]] virtual Status Put(const std::int16_t* values, std::size_t frames) = 0;
};

// How the rendering loop writes.
struct RenderSettings {
  // Values beyond the 16-bit range are held at -32768 and 32767 instead of
  // wrapping as ToPcm16 does.
  bool clip = false;
  // The bytes of one block as stored (a frame takes channels times the
  // bytes of one value): 1 MiB suits files, which the file layer hands to
  // the system without a copy; a pipe's own size (64 KiB) lets its reader
  // take one block while the next is rendered.
  std::size_t blockBytes = std::size_t{1} << 20;
  // Bytes before the first sample (a header): the first block is shorter
  // by them, so that every later one ends on a multiple of blockBytes.
  std::size_t headerBytes = 0;
};

// The frames of [startTime, endTime] (as RenderToWaveFile takes them)
// appended to a stream that is writing (BeginWrite or BeginWriteSized),
// which stays open: several renders make one file, and the caller closes
// it. The samples are those RenderToWaveStream writes, in the settings'
// blocks. InvalidArgument for a stream that is not writing or a render that
// would not end (nothing written); FileError when a write failed.
[[nodiscard]] DIALWAV_RENDER_EXPORT Status Render(Synthesizer& synth, WaveStream& stream,
                                                  double startTime, double endTime,
                                                  const RenderSettings& settings = {});
// The same into a WaveWriter of any encoding with one or two channels (the
// block size is the writer's own). A value v (16-bit scale: a sine of peak
// 32767 is full scale) becomes ToPcm16(v) (with clip: held first) at 8 and
// 16 bits and in G.711, v * (2^(N-1) - 1) / 32767 rounded to the nearest
// integer at N = 24 and 32 bits, held within range with or without clip (so
// that full scale stays full scale), and v / 32768 in float (with clip: v
// held within -32768..32767 first). NaN gives 0.
[[nodiscard]] DIALWAV_RENDER_EXPORT Status Render(Synthesizer& synth, WaveWriter& writer,
                                                  double startTime, double endTime,
                                                  const RenderSettings& settings = {});

// RenderToWaveStream with the settings' block size (headerBytes is the
// stream's own). The failures as there, with a reason.
[[nodiscard]] DIALWAV_RENDER_EXPORT Status RenderToWaveStream(Synthesizer& synth,
                                                              WaveStream& stream, double startTime,
                                                              double endTime,
                                                              const RenderSettings& settings);

// The rendering loop into any sink: the frames of [startTime, endTime] at
// sampleRate, channels (1 or 2) values each, of bytesPerValue (1 or 2) bytes
// as stored (for the block size). InvalidArgument for other shapes and a
// render that would not end (see RenderEnds), before any Sample.
[[nodiscard]] DIALWAV_RENDER_EXPORT Status RenderToSink(Synthesizer& synth, FrameSink& sink,
                                                        double startTime, double endTime,
                                                        std::uint32_t sampleRate, int channels,
                                                        std::size_t bytesPerValue,
                                                        const RenderSettings& settings);

}  // namespace dialwav
