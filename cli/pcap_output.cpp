// SPDX-License-Identifier: MIT
#include "pcap_output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "command_line.h"
#include "reason_files.h"
#include "dialwav/detect/dtmf_detector.h"
#include "dialwav/render/render.h"
#include "dialwav/riff/file_io.h"
#include "dialwav/synth/frame_clock.h"

namespace dialwav::cli {
namespace {

struct RtpOption {
  const char* name;
  const char* values;
};
constexpr RtpOption kRtpOptions[] = {
    {"--rtp-src", "an IPv4 address and port, IP:PORT"},
    {"--rtp-dst", "an IPv4 address and port, IP:PORT"},
    {"--ssrc", "a whole number from 0 to 4294967295 (or 0x and hexadecimal digits)"},
    {"--pcap-start", "whole seconds since 1970, from 0 to 4294967295"},
    {"--ptime", "10, 20 or 30 (ms)"},
    {"--rtp-seq", "a whole number from 0 to 65535"},
    {"--rtp-timestamp", "a whole number from 0 to 4294967295"},
    {"--dtmf", "inband, rfc4733 or both"},
    {"--event-pt", "a payload type from 96 to 127"},
};

// A whole number in decimal or, after 0x, hexadecimal, up to limit.
bool ParseWhole(const std::string& text, std::uint64_t limit, std::uint64_t& out) {
  int base = 10;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    first += 2;
  }
  if (first == last || *first == '+' || *first == '-') return false;
  const auto r = std::from_chars(first, last, out, base);
  return r.ec == std::errc() && r.ptr == last && out <= limit;
}

// The key of a tone segment, from its frequencies.
char KeyOf(const ToneSegment& s) {
  constexpr double kTwoPi = 6.283185307179586;
  const auto nearest = [](const double* table, double hz) {
    int best = 0;
    for (int i = 1; i < DtmfDetector::kGroupSize; ++i) {
      if (std::fabs(table[i] - hz) < std::fabs(table[best] - hz)) best = i;
    }
    return best;
  };
  return DtmfDetector::kKeys[nearest(DtmfDetector::kLowHz, s.omegaLow / kTwoPi)]
                            [nearest(DtmfDetector::kHighHz, s.omegaHigh / kTwoPi)];
}

// The keys of the schedule, from `offset` seconds on, in samples at 8000
// Hz: a segment takes the frames after the previous one's end up to its own
// end (its end included).
std::vector<RtpKey> Keys(const KWM_TouchToneSynth& synth, double offset, std::uint64_t frames,
                         std::uint8_t volume) {
  std::vector<RtpKey> keys;
  const double dt = 1.0 / RtpSendSettings::kClockRate;
  const auto framesTo = [&](double end) {
    return FrameClock(0.0, dt).CountNotAfter(offset + end, frames);
  };
  std::uint64_t start = offset > 0.0 ? FrameClock(0.0, dt).CountNotAfter(offset, frames) : 0;
  for (int i = 0; i < synth.SegmentCount(); ++i) {
    const ToneSegment& s = synth.Segments()[i];
    const std::uint64_t end = framesTo(s.endTime);
    if (s.omegaHigh > 0.1 && end > start) keys.push_back({KeyOf(s), start, end, volume});
    start = end;
  }
  return keys;
}

}  // namespace

bool IsRtpOption(const std::string& name) {
  for (const RtpOption& o : kRtpOptions) {
    if (name == o.name) return true;
  }
  return false;
}

const char* RtpOptionValues(const std::string& name) {
  for (const RtpOption& o : kRtpOptions) {
    if (name == o.name) return o.values;
  }
  return "";
}

bool ParseRtpOption(const std::string& name, const std::string& value, PcapOptions& options,
                    std::string& refusal) {
  RtpSendSettings& s = options.settings;
  std::uint64_t n = 0;
  bool good = true;
  if (name == "--rtp-src" || name == "--rtp-dst") {
    good = RtpEndpoint::ParseIpv4(value, name == "--rtp-src" ? s.source : s.destination);
  } else if (name == "--ssrc" || name == "--rtp-timestamp") {
    good = ParseWhole(value, UINT32_MAX, n);
    if (good) (name == "--ssrc" ? s.ssrc : s.firstTimestamp) = static_cast<std::uint32_t>(n);
  } else if (name == "--pcap-start") {
    good = value.find_first_not_of("0123456789") == std::string::npos &&
           ParseWhole(value, UINT32_MAX, n);
    if (good) s.startSeconds = n;
  } else if (name == "--ptime") {
    good = (value == "10" || value == "20" || value == "30") && ParseWhole(value, 30, n);
    if (good) s.ptimeMs = static_cast<std::uint32_t>(n);
  } else if (name == "--rtp-seq") {
    good = ParseWhole(value, 65535, n);
    if (good) s.firstSequence = static_cast<std::uint16_t>(n);
  } else if (name == "--dtmf") {
    if (value == "inband") {
      s.transport = DtmfTransport::InBand;
    } else if (value == "rfc4733") {
      s.transport = DtmfTransport::Rfc4733;
    } else if (value == "both") {
      s.transport = DtmfTransport::Both;
    } else {
      good = false;
    }
  } else if (name == "--event-pt") {
    good = value.find_first_not_of("0123456789") == std::string::npos &&
           ParseWhole(value, 127, n) && n >= 96;
    if (good) s.eventPayloadType = static_cast<std::uint8_t>(n);
  } else {
    return false;
  }
  if (!good) refusal = "Option " + name + " takes " + RtpOptionValues(name) + ", not \"" + value + "\"";
  if (std::find(options.given.begin(), options.given.end(), name) == options.given.end()) {
    options.given.push_back(name);
  }
  return good;
}

// Hands the rendered samples to the sender.
class SenderSink final : public FrameSink {
 public:
  explicit SenderSink(RtpPcapSender& sender) : sender_(sender) {}
  Status Put(const std::int16_t* values, std::size_t frames) override {
    return sender_.Write(values, frames);
  }

 private:
  RtpPcapSender& sender_;
};

int WritePcap(const PcapOptions& options, Synthesizer& sound, double endTime,
              const KWM_TouchToneSynth& keys, double keysStart,
              const TouchToneSettings& settings, const char* fileName, const char* shownName) {
  const std::uint32_t rate = RtpSendSettings::kClockRate;
  const std::uint64_t frames = RenderFrameCount(0.0, endTime, rate);
  const bool toStandardOutput = std::strcmp(shownName, "-") == 0;
  ReasonFileSystem files;
  const auto fail = [&](const std::string& why) {
    Line(stderr, "Error writing to file ", shownName);
    if (!why.empty()) Line(stderr, why);
    return 1;
  };
  if (frames == UINT64_MAX) return fail("");
  // Packet times are 32-bit seconds; the events' last repeats go up to
  // three packet times past the audio.
  const std::uint64_t lastSecond =
      options.settings.startSeconds + (frames + 3 * 240 + rate - 1) / rate;
  if (lastSecond > UINT32_MAX) {
    return fail("The call ends after the last time a pcap file holds (2106-02-07).");
  }
  const bool alaw = options.settings.payloadType == 8;
  const std::vector<RtpKey> schedule =
      Keys(keys, keysStart, frames, ToneVolume(settings.lowLevel, settings.highLevel, alaw));

  std::unique_ptr<File> file;
  if (toStandardOutput) {
#ifdef _WIN32
    (void)_setmode(_fileno(stdout), _O_BINARY);
#endif
    std::fflush(stdout);
    file = files.Wrap(OpenStandardOutput());
  } else if (fileName != nullptr) {
    file = files.OpenForWriting(fileName);
  }
  if (!file) return fail(files.Reason());
  RtpPcapSender sender;
  Status status = sender.Begin(*file, options.settings, schedule);
  if (status.ok()) {
    // The samples as the other formats have them: rendered and clipped.
    SenderSink sink(sender);
    RenderSettings render;
    render.clip = true;
    status = RenderToSink(sound, sink, 0.0, endTime, rate, 1, 1, render);
  }
  if (status.ok()) status = sender.Finish();
  const bool closed = file->Close();
  if (!status.ok()) {
    return fail(status.code() == StatusCode::FileError ? files.Reason() : status.reason());
  }
  if (!closed) return fail(files.Reason());
  return 0;
}

}  // namespace dialwav::cli
