// SPDX-License-Identifier: MIT
// From a dial string and the command's options to a whole WAVE file: what
// `dialwav` does with options, for programs (and the Python module) that
// want the same bytes.
#pragma once

#include <cstdint>
#include <memory>

#include "dialwav/render/render_export.h"
#include "dialwav/riff/file_io.h"
#include "dialwav/riff/wave_encoding.h"
#include "dialwav/status.h"
#include "dialwav/synth/touch_tone.h"

namespace dialwav {

// The command's options, with its defaults.
struct DialSettings {
  std::uint32_t rate = 22050;                  // Hz, 8000 to 192000
  WaveEncoding encoding = WaveEncoding::Pcm16;
  double toneMs = 120.0;                       // each key's tone, above 0 up to 10000
  double gapMs = 70.0;                         // the silence after each tone, likewise
  double pauseMs = 1000.0;                     // the silence of each comma, likewise
  bool levelGiven = false;                     // without it, each tone peaks at 15000
  double levelDbfs = 0.0;                      // -60 to 0; 0 dBFS is a sine of peak 32767
  double twistDb = 0.0;                        // high group minus low group, -10 to 10
  bool keysAbcd = false;                       // upper-case A to D on the 1633 Hz column
};

// Ok, or InvalidArgument naming the setting and its range
// ("tone_ms: a length in ms above 0 and up to 10000, not 0").
DIALWAV_RENDER_EXPORT Status CheckDialSettings(const DialSettings& settings);

// The synthesizer's settings for the command's options.
DIALWAV_RENDER_EXPORT TouchToneSettings ToneSettingsOf(const DialSettings& settings);

// Whether the dial string's file fits a WAVE file's 32-bit RIFF size.
DIALWAV_RENDER_EXPORT bool DialFitsWaveFile(const char* dialString, const DialSettings& settings);

// The command's file with options: mono, the sizes in the header from the
// start, values past full scale clipped. InvalidArgument for settings out of
// range or a dial string that does not fit the synthesizer; FileError for a
// sound past 4 GiB (before any file is made) or a failed write, after which
// a named file claims what it holds and a file handed over is not seeked.
[[nodiscard]] DIALWAV_RENDER_EXPORT Status RenderDial(const char* dialString,
                                                      const DialSettings& settings,
                                                      const char* fileName,
                                                      FileSystem& fileSystem = NativeFileSystem());
[[nodiscard]] DIALWAV_RENDER_EXPORT Status RenderDial(const char* dialString,
                                                      const DialSettings& settings,
                                                      std::unique_ptr<File> file);

}  // namespace dialwav
