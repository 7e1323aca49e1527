// SPDX-License-Identifier: MIT
// The samples of a WAVE file in place: the file mapped into memory,
// read-only, and its data chunk handed out as bytes, so that reading them
// costs no copy, neither the kernel's into a buffer nor one of the library's.
// The header is taken as WaveReader takes it (every encoding, the extensible
// format, RF64 and BW64, chunks before the samples, data sizes left open),
// but the file must be a regular one: a pipe, a FIFO or a device cannot be
// mapped, and is refused.
//
// The price of no copy: the bytes are read when the program touches them,
// not when Open runs, so a failure then cannot be reported as a status. A
// mapped file that another process cuts shorter, or a read error of the
// disk under the mapping, ends the process with SIGBUS at the first touch
// of a lost page (on Windows, which refuses to cut a mapped file, a read
// error raises an EXCEPTION_IN_PAGE_ERROR exception, which ends it too).
// Bytes that another process writes into the file meanwhile show through.
// So WaveStream and WaveReader, which read into memory of their own and
// report a failed read, stay the way to read files that may change while
// they are read or that lie on disks that may fail; the mapping is for
// files at rest, read fast.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "dialwav/riff/riff_export.h"
#include "dialwav/riff/riff_stream.h"
#include "dialwav/riff/wave_reader.h"
#include "dialwav/status.h"

namespace dialwav {

class DIALWAV_RIFF_EXPORT WaveMapping {
 public:
  // A closed mapping.
  WaveMapping() = default;
  // Releases the mapping: spans taken from it are then no longer valid.
  ~WaveMapping();
  WaveMapping(const WaveMapping&) = delete;
  WaveMapping& operator=(const WaveMapping&) = delete;
  // The mapping moves with its spans, which stay valid; the source is
  // left closed.
  WaveMapping(WaveMapping&& other) noexcept;
  WaveMapping& operator=(WaveMapping&& other) noexcept;

  // Maps the named file and reads its header up to the first sample. A
  // mapping that is open is released first. InvalidArgument for a null
  // name; FileError, with the reason in LastStatus(), when the file cannot be
  // opened, is no regular file, is empty, cannot be mapped (or is larger
  // than the address space of a 32-bit host), or is refused by WaveReader's
  // rules (in WaveReader's words). There is no fallback: WaveReader reads
  // what cannot be mapped.
  [[nodiscard]] RiffStatus Open(const char* name);
  // Releases the mapping; one can open another file.
  void Close();

  bool IsOpen() const { return mapped_ != nullptr; }
  const WaveFormat& Format() const { return format_; }
  // The whole frames the data holds: the data chunk's size cut to the file's
  // length, or the rest of the file when that size was left open (0 or
  // 0xFFFFFFFF); a partial frame at the end is left out.
  std::uint64_t FrameCount() const { return frameCount_; }
  // The offset of the first sample byte in the file.
  std::uint64_t DataStart() const { return dataStart_; }
  // The samples as stored: FrameCount() * Format().blockAlign bytes,
  // little-endian, the channels of a frame side by side. Empty when closed.
  std::span<const std::byte> Data() const { return data_; }
  // Whether Samples16() can give the data as it is: 16-bit PCM on a
  // little-endian host, at an even address.
  bool HasSamples16() const;
  // The data as 16-bit values, FrameCount() * channels of them, when
  // HasSamples16(); else empty (read Data() with GetU16LE on a big-endian
  // host, or take WaveReader, which converts every encoding).
  std::span<const std::int16_t> Samples16() const;
  // Why the last Open failed, as a Status: the code it returned and a
  // one-line reason; success after a success.
  const Status& LastStatus() const { return status_; }
  // Deprecated, kept for one release: LastStatus().reason(), the reason alone.
  const std::string& Fault() const { return status_.reason(); }

 private:
  RiffStatus Refuse(std::string why);

  const void* mapped_ = nullptr;
  std::size_t mappedBytes_ = 0;
  WaveFormat format_;
  std::uint64_t frameCount_ = 0;
  std::uint64_t dataStart_ = 0;
  std::span<const std::byte> data_;
  Status status_;
};

}  // namespace dialwav
