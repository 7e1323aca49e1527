// SPDX-License-Identifier: MIT
#include "sound_output.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "command_line.h"
#include "dialwav/render/render.h"
#include "reason_files.h"

namespace dialwav::cli {
namespace {

// A pipe's own size: its reader takes one block while the next is made.
constexpr std::size_t kStreamBlockBytes = 64 * 1024;

class WriterSink final : public FrameSink {
 public:
  explicit WriterSink(AuRawWriter& writer) : writer_(writer) {}
  Status Put(const std::int16_t* values, std::size_t frames) override {
    return writer_.Put(values, frames);
  }

 private:
  AuRawWriter& writer_;
};

}  // namespace

bool IsStreamTarget(const SoundTarget& target) {
  if (target.standardOutput) {
#ifdef _WIN32
    return ::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_DISK;
#else
    struct stat st;
    return ::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode);
#endif
  }
  if (target.fileName == nullptr) return false;
  std::error_code error;
  const auto status = std::filesystem::status(std::filesystem::path(std::u8string(target.fileName, target.fileName + std::strlen(target.fileName))), error);
  return std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

int WriteSound(Synthesizer& synth, double endTime, const SoundSpec& sound,
               const SoundTarget& target, bool reasons) {
  const std::uint64_t frames = RenderFrameCount(0.0, endTime, sound.rate);
  const bool wave = sound.container == AudioContainer::Wave;
  WaveWriterFormat format;
  format.sampleRate = sound.rate;
  format.encoding = sound.encoding;
  format.frames = frames;
  // A WAVE file's RIFF size (the file less its first 8 bytes) must fit 32
  // bits, an .au file's data size too.
  const bool fits =
      wave ? frames <= UINT32_MAX && WaveWriter::FileBytes(format, frames) - 8 <= UINT32_MAX
           : frames != UINT64_MAX && AuRawWriter::Fits(sound.container, sound.encoding, 1, frames);
  if (!fits) {
    Line(stderr, "Error writing to file ", target.shownName);
    Line(stderr, sound.container == AudioContainer::Au
                     ? "The sound is longer than an .au file can hold (4 GiB)."
                 : wave ? "The sound is longer than a WAVE file can hold (4 GiB)."
                        : "The sound is longer than a file can hold.");
    return 1;
  }
  RenderSettings settings;
  settings.clip = true;
  if (IsStreamTarget(target)) settings.blockBytes = kStreamBlockBytes;

  ReasonFileSystem files;
  std::unique_ptr<File> out;
  if (target.standardOutput) {
#ifdef _WIN32
    (void)_setmode(_fileno(stdout), _O_BINARY);
#endif
    std::fflush(stdout);
    out = files.Wrap(OpenStandardOutput());
  }
  bool ok = false;
  // The encodings past WaveStream's (24 and 32 bits, float) come from the
  // writer, the tones computed at their depth.
  const bool deep = wave && LayoutOf(sound.encoding) == nullptr;
  if (deep) {
    WaveWriter writer(files);
    const Status opened = target.standardOutput ? (out ? writer.Open(std::move(out), format)
                                                       : Status::FileError("no standard output"))
                          : target.fileName != nullptr
                              ? writer.Open(target.fileName, format)
                              : Status::FileError("no file name");
    if (opened.ok()) {
      const Status rendered = Render(synth, writer, 0.0, endTime, settings);
      const Status closed = writer.Close();
      ok = rendered.ok() && closed.ok();
    }
  } else if (wave) {
    WaveStream stream(files);
    RiffStatus begun = RiffStatus::FileError;
    const auto count = static_cast<std::uint32_t>(frames);
    if (target.standardOutput) {
      if (out) begun = stream.BeginWriteSized(std::move(out), sound.rate, sound.encoding, 1, count);
    } else if (target.fileName != nullptr) {
      begun = stream.BeginWriteSized(target.fileName, sound.rate, sound.encoding, 1, count);
    }
    ok = begun == RiffStatus::Ok &&
         RenderToWaveStream(synth, stream, 0.0, endTime, settings).ok();
  } else {
    if (!target.standardOutput && target.fileName != nullptr) {
      out = files.OpenForWriting(target.fileName);
    }
    AuRawWriter writer;
    if (out && writer.Begin(std::move(out), sound.container, sound.encoding, sound.rate, 1, frames)
                   .ok()) {
      WriterSink sink(writer);
      settings.headerBytes = writer.HeaderBytes();
      const Status rendered =
          RenderToSink(synth, sink, 0.0, endTime, sound.rate, 1, writer.ValueBytes(), settings);
      const Status closed = writer.Close();
      ok = rendered.ok() && closed.ok();
    }
  }
  if (!ok) {
    Line(stderr, "Error writing to file ", target.shownName);
    if (reasons && !files.Reason().empty()) Line(stderr, files.Reason());
    return 1;
  }
  return 0;
}

}  // namespace dialwav::cli
