// SPDX-License-Identifier: MIT
// dialwav's RTP output: the options of --format pcap and the writing of the
// touch tones as an RTP stream in a pcap file. Not installed.
#pragma once

#include <string>
#include <vector>

#include "dialwav/rtp/rtp_sender.h"
#include "dialwav/synth/touch_tone.h"

namespace dialwav::cli {

struct PcapOptions {
  bool pcap = false;  // --format pcap
  RtpSendSettings settings;
  std::vector<std::string> given;  // the RTP options given, as "--name"
};

// Whether --name is one of the RTP options (each takes a value).
bool IsRtpOption(const std::string& name);
// Takes the value of an RTP option; false with the refusal's words when the
// value is not one it takes.
bool ParseRtpOption(const std::string& name, const std::string& value, PcapOptions& options,
                    std::string& refusal);
// The values the option takes, for "needs a value" messages.
const char* RtpOptionValues(const std::string& name);

// Writes sound from 0 to endTime (included), clipped, at 8000 Hz as an RTP
// stream into a pcap file (fileName; standard output when shownName is
// "-"); the keys are those of keys, sounded with settings from keysStart
// seconds on. The command's exit status, after the failure's message (and
// the system's words, where it gave any).
int WritePcap(const PcapOptions& options, Synthesizer& sound, double endTime,
              const KWM_TouchToneSynth& keys, double keysStart,
              const TouchToneSettings& settings, const char* fileName, const char* shownName);

}  // namespace dialwav::cli
