// SPDX-License-Identifier: MIT
// The rendering loop: samples any synthesizer at a fixed rate over a closed
// time interval and stores every frame in a new PCM WAVE file.
#pragma once

#include <cstdint>

#include "dialwav/render/render_export.h"
#include "dialwav/riff/file_io.h"
#include "dialwav/riff/riff_stream.h"
#include "dialwav/riff/wave_stream.h"
#include "dialwav/riff/wave_writer.h"
#include "dialwav/status.h"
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

// How Render turns a synthesizer's values (16-bit scale: a sine of peak
// 32767 is full scale) into samples.
struct RenderOptions {
  // Values beyond full scale are held at its ends. Without it 8- and 16-bit
  // samples wrap as ToPcm16 does and floats keep values past 1.0; 24- and
  // 32-bit samples are held either way.
  bool clip = false;
};

// The frames of [startTime, endTime] (as RenderToWaveFile takes them)
// appended to a stream that is writing (BeginWrite or BeginWriteSized),
// which stays open: several renders make one file, and the caller closes
// it. The samples are those RenderToWaveStream writes. InvalidArgument for a
// stream that is not writing or a render that would not end (nothing
// written); FileError when a write failed.
[[nodiscard]] DIALWAV_RENDER_EXPORT Status Render(Synthesizer& synth, WaveStream& stream,
                                                  double startTime, double endTime,
                                                  const RenderOptions& options = {});
// The same into a WaveWriter of any encoding with one or two channels. A
// value v becomes ToPcm16(v) (with clip: held first) at 8 and 16 bits and in
// G.711, v * (2^(N-1) - 1) / 32767 rounded to the nearest integer at N = 24
// and 32 bits (so that full scale stays full scale), and v / 32768 in
// float. NaN gives 0.
[[nodiscard]] DIALWAV_RENDER_EXPORT Status Render(Synthesizer& synth, WaveWriter& writer,
                                                  double startTime, double endTime,
                                                  const RenderOptions& options = {});

// The number of frames RenderToWaveFile and RenderToWaveStream write for the
// interval at this rate: the times startTime, startTime + dt, ... not later
// than endTime, counted by the same exact time stepping. UINT64_MAX for a
// render that would not end (see RenderEnds).
DIALWAV_RENDER_EXPORT std::uint64_t RenderFrameCount(double startTime, double endTime,
                                                     std::uint32_t sampleRate);

// Deprecated: Render, which leaves the stream open, then WaveStream::Close.
// The loop of RenderToWaveFile into a stream already writing (BeginWrite or
// BeginWriteSized: its rate, channels and encoding), closed at the end. With
// clip, values beyond the 16-bit range are held at -32768 and 32767 before
// the conversion instead of wrapping as ToPcm16 does. InvalidArgument for a
// stream that is not writing or a render that would not end; otherwise as
// RenderToWaveFile, except that after a failed write the stream is closed
// with WaveStream::Close (a file it created gets the sizes of what it holds;
// one handed over is not seeked) and the first failing status returned. A
// stream begun with BeginWriteSized takes exactly RenderFrameCount frames.
[[nodiscard, deprecated("use Render, then WaveStream::Close")]] DIALWAV_RENDER_EXPORT RiffStatus
RenderToWaveStream(Synthesizer& synth, WaveStream& stream, double startTime, double endTime,
                   bool clip);

}  // namespace dialwav
