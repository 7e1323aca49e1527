// SPDX-License-Identifier: MIT
// dialwav's output: a rendered sound into a WAVE, raw or .au file or onto
// standard output, and the messages of its failures. Not installed.
#pragma once

#include <cstdint>
#include <string_view>

#include "dialwav/riff/au_raw_writer.h"
#include "dialwav/riff/wave_stream.h"
#include "dialwav/synth/synthesizer.h"

namespace dialwav::cli {

// The values of --format.
struct OutputFormat {
  const char* name;
  AudioContainer container;
};
inline constexpr OutputFormat kOutputFormats[] = {
    {"wav", AudioContainer::Wave},
    {"raw", AudioContainer::Raw},
    {"au", AudioContainer::Au},
};
inline const OutputFormat* FindOutputFormat(std::string_view name) {
  for (const OutputFormat& f : kOutputFormats) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

struct SoundSpec {
  std::uint32_t rate;
  WaveEncoding encoding;
  AudioContainer container;
};

struct SoundTarget {
  const char* fileName;   // null: a name that no file can be made under
  const char* shownName;  // as given, for the messages
  bool standardOutput;
};

// Whether the target is a pipe, terminal or device rather than a regular
// file (a name not yet taken becomes one).
bool IsStreamTarget(const SoundTarget& target);

// Renders synth from 0 to endTime (included) with clipping into the target
// and returns the exit status: 0, or 1 after the failure's message (with
// reasons: a second line with the system's words, when it gave any).
int WriteSound(Synthesizer& synth, double endTime, const SoundSpec& sound,
               const SoundTarget& target, bool reasons);

}  // namespace dialwav::cli
