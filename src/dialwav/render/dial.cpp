// SPDX-License-Identifier: MIT
#include "dialwav/render/dial.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dialwav/render/render.h"
#include "dialwav/riff/wave_stream.h"
#include "dialwav/riff/wave_writer.h"
#include "dialwav/synth/call_progress.h"

namespace dialwav {

namespace {

// Empty words add nothing, so a message built with this ends at the file name rather than in a
// bare colon.
std::string SystemWords(const std::string& words) { return words.empty() ? "" : ": " + words; }

// A setting's value as given: the shortest decimal that reads back to it.
std::string Number(double v) {
  // The longest output of %.17g, with sign and three-digit exponent, is 24 characters, so 32 leave
  // room for the terminator.
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  // Tries the fewest significant digits first: 0.25 fails with one digit and returns as "0.25"
  // with two, while 20000 already reads back from one digit and returns as "2e+04". A NaN equals
  // nothing, itself included, so it falls through to the 17-digit text.
  for (int digits = 1; digits <= 17; ++digits) {
    char shorter[32];
    std::snprintf(shorter, sizeof shorter, "%.*g", digits, v);
    if (std::strtod(shorter, nullptr) == v) return shorter;
  }
  return text;
}

}  // namespace

// The checks run in a fixed order and stop at the first setting out of range, so the status names
// one setting even when several are wrong.
Status CheckDialSettings(const DialSettings& s) {
  if (s.rate < 8000 || s.rate > 192000) {
    return Status::InvalidArgument("rate: a whole number of Hz from 8000 to 192000, not " +
                                   DecimalText(s.rate));
  }
  if (!IsKnown(s.encoding)) return Status::InvalidArgument("encoding: not a known encoding");
  const struct {
    const char* name;
    double value;
  } lengths[] = {{"tone_ms", s.toneMs}, {"gap_ms", s.gapMs}, {"pause_ms", s.pauseMs}};
  for (const auto& l : lengths) {
    // Written as "not inside the range" because a NaN fails both comparisons and is refused this
    // way; "<= 0 or > 10000" would let it through. 0 is refused, 10000 is taken.
    if (!(l.value > 0.0 && l.value <= 10000.0)) {
      return Status::InvalidArgument(std::string(l.name) +
                                     ": a length in ms above 0 and up to 10000, not " +
                                     Number(l.value));
    }
  }
  if (s.levelGiven && !(s.levelDbfs >= -60.0 && s.levelDbfs <= 0.0)) {
    return Status::InvalidArgument("level_dbfs: a level in dBFS from -60 to 0, not " +
                                   Number(s.levelDbfs));
  }
  if (!(s.twistDb >= -10.0 && s.twistDb <= 10.0)) {
    return Status::InvalidArgument("twist_db: a difference in dB from -10 to 10, not " +
                                   Number(s.twistDb));
  }
  return Status();
}

// Checks nothing itself. Lengths go from ms to seconds, 120 ms becoming 0.12.
TouchToneSettings ToneSettingsOf(const DialSettings& d) {
  // The peak of a sine at 0 dBFS.
  constexpr double kFullScale = 32767.0;
  TouchToneSettings settings;
  settings.toneDuration = d.toneMs / 1000.0;
  settings.gapDuration = d.gapMs / 1000.0;
  settings.pauseDuration = d.pauseMs / 1000.0;
  if (d.levelGiven) settings.lowLevel = kFullScale * DecibelRatio(d.levelDbfs);
  // Comes after lowLevel is settled, since the twist moves the high group alone. Without twist the
  // level is copied, so both groups are exactly equal.
  settings.highLevel = d.twistDb == 0.0 ? settings.lowLevel
                                        : settings.lowLevel * DecibelRatio(d.twistDb);
  settings.fourthColumn = d.keysAbcd;
  return settings;
}

namespace {

WaveWriterFormat FormatOf(const DialSettings& d, std::uint64_t frames) {
  WaveWriterFormat f;
  f.sampleRate = d.rate;
  f.encoding = d.encoding;
  f.channels = 1;
  f.frames = frames;
  return f;
}

// Whether the file of so many frames keeps its RIFF size within 32 bits.
bool Fits(const DialSettings& d, std::uint64_t frames) {
  // Also what makes the narrowing to a 32-bit frame count in Dial lossless.
  if (frames > UINT32_MAX) return false;
  const std::uint64_t bytes = WaveWriter::FileBytes(FormatOf(d, frames), frames);
  // The RIFF size leaves out its own 8-byte chunk header, so the largest file that fits has
  // 4294967303 bytes.
  return bytes != UINT64_MAX && bytes - 8 <= UINT32_MAX;
}

// The G.711 and 8- and 16-bit files come from the sized WAVE stream, the
// others from the writer: into the named file when fileName is not null,
// else into file.
Status Dial(const char* dialString, const DialSettings& d, FileSystem& fileSystem,
            const char* fileName, std::unique_ptr<File> file) {
  if (Status checked = CheckDialSettings(d); !checked.ok()) return checked;
  // Built only from checked settings, and its status is read before its duration is used.
  KWM_TouchToneSynth synth(dialString, ToneSettingsOf(d));
  if (!synth.BuildStatus().ok()) return synth.BuildStatus();
  const double end = synth.TotalDuration();
  const std::uint64_t frames = RenderFrameCount(0.0, end, d.rate);
  if (!Fits(d, frames)) {
    return Status::FileError("the sound is longer than a WAVE file can hold (4 GiB)");
  }
  RenderSettings options;
  // Two tones of peak 32767 each can add up to nearly 65534, past what 16 bits hold.
  options.clip = true;
  if (!IsG711(d.encoding) && d.encoding != WaveEncoding::Pcm8 &&
      d.encoding != WaveEncoding::Pcm16) {
    WaveWriter writer(fileSystem);
    const WaveWriterFormat format = FormatOf(d, frames);
    Status opened =
        fileName != nullptr ? writer.Open(fileName, format) : writer.Open(std::move(file), format);
    if (!opened.ok()) return opened;
    const Status rendered = Render(synth, writer, 0.0, end, options);
    // Closed even after a failed rendering; the rendering's error, being the earlier one, is then
    // the one returned.
    const Status closed = writer.Close();
    return rendered.ok() ? closed : rendered;
  }
  WaveStream stream(fileSystem);
  const auto count = static_cast<std::uint32_t>(frames);
  const RiffStatus begun =
      fileName != nullptr ? stream.BeginWriteSized(fileName, d.rate, d.encoding, 1, count)
                          : stream.BeginWriteSized(std::move(file), d.rate, d.encoding, 1, count);
  if (begun != RiffStatus::Ok) {
    // Only a named file is opened here, so only then are the file system's words on the open
    // added.
    return Status::FileError(fileName != nullptr ? std::string("cannot create ") + fileName +
                                                       SystemWords(fileSystem.LastOpenError())
                                                 : std::string("cannot write the header"));
  }
  Status rendered = Render(synth, stream, 0.0, end, options);
  const RiffStatus closed = stream.Close();
  if (!rendered.ok()) return rendered;
  if (closed != RiffStatus::Ok) return Status::FileError("cannot finish the file");
  return Status();
}

}  // namespace

// Uses the same duration and frame count as Dial, so both agree, but renders nothing and opens no
// file. Neither the settings' ranges nor the synthesizer's BuildStatus is looked at here.
bool DialFitsWaveFile(const char* dialString, const DialSettings& settings) {
  KWM_TouchToneSynth synth(dialString, ToneSettingsOf(settings));
  return Fits(settings, RenderFrameCount(0.0, synth.TotalDuration(), settings.rate));
}

Status RenderDial(const char* dialString, const DialSettings& d, const char* fileName,
                  FileSystem& fileSystem) {
  // Dial takes a null name to mean the handed-over file, so a null must not get that far.
  if (fileName == nullptr) return Status::InvalidArgument("no file name");
  return Dial(dialString, d, fileSystem, fileName, nullptr);
}

// The file belongs to this call from the start, even when the settings are then refused.
Status RenderDial(const char* dialString, const DialSettings& d, std::unique_ptr<File> file) {
  if (!file) return Status::InvalidArgument("no file");
  return Dial(dialString, d, NativeFileSystem(), nullptr, std::move(file));
}

}  // namespace dialwav
