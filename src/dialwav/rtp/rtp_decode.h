// SPDX-License-Identifier: MIT
// The keys of the RTP streams in captured packets: in-band, heard by the
// touch-tone detector in PCMU and PCMA audio, and out of band, read from
// RFC 4733 telephone-events.
//
// Finding streams. A UDP payload that passes RTP's header checks (version 2,
// not RTCP, lengths within the packet) counts for the stream of its source,
// destination and SSRC; a stream is taken once two of its packets arrive in
// sequence (RFC 3550's MIN_SEQUENTIAL), and its packets before that count.
// Streams are reported in the order of their first packets.
//
// Order and loss. Sequence numbers are extended over their wrap; a packet
// up to 100 behind the newest (RFC 3550's MAX_MISORDER) is put in its place,
// a repeat of one already taken is dropped, one further behind is late and
// dropped, and a jump of 3000 or more forward or 100 or more back is taken
// as a restart once the packet after it follows in sequence. Packets leave
// the window in sequence; a number that stays missing for 100 packets is
// lost. Audio is placed by its RTP timestamp, also extended over its wrap:
// what lies between two audio packets is filled with silence, up to
// kMaxFill samples (a longer stretch of silence ends every key as well, and
// the times stay those of the timestamps). A single lost audio packet inside
// a key does not split it: where the detector's key ends at such a fill and
// the same key starts again right after it, the two are one key.
//
// Events. Without a payload type given, a payload type other than 0 and 8
// whose every packet holds one 4-byte event of code 0-15 carries events.
// Reports of one event (its RTP timestamp and code) are one key, however
// often they repeat, lasting the longest duration reported; segments of a
// long event (a report of duration 65535 without the E bit, then reports of
// the same code at a timestamp 65535 later) join into one key. Reports of
// duration 0 are ignored.
//
// Memory stays bounded: packets of flows not yet taken as streams keep at
// most a few MiB in all, and at most kMaxStreams streams are followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dialwav/detect/dtmf_detector.h"
#include "dialwav/rtp/rtp_export.h"
#include "dialwav/rtp/rtp_packet.h"

namespace dialwav {

namespace rtp_detail {
struct DecoderState;
}

struct RtpDecodeSettings {
  int port = -1;              // only UDP datagrams from or to this port; -1: any
  int eventPayloadType = -1;  // -1: found
  DtmfDetectorSettings detector;  // the in-band detectors' limits
};

// A key heard in the audio or read from events; times in seconds from the
// first packet of the capture.
struct RtpKeyHeard {
  enum class Source { InBand, Rfc4733 };
  char key;
  double start, end;
  // The power of the tone pair in dB against a full-scale sine: heard, or
  // for an event its volume (-volume dBm0) by the stream's G.711 law (a
  // full-scale sine is +3.17 dBm0 in mu-law, +3.14 dBm0 in A-law).
  double level;
  Source source;
};

struct DIALWAV_RTP_EXPORT RtpStreamKeys {
  std::uint32_t ssrc = 0;
  RtpEndpoint source, destination;
  int audioPayloadType = -1;  // 0 or 8 when the stream carries G.711 audio
  int eventPayloadType = -1;  // when it carries telephone-events
  std::vector<RtpKeyHeard> inBand, events;  // each in time order

  // "PCMU", "PCMA", or "telephone-event" for a stream of events alone.
  std::string PayloadName() const;
  // The keys as a string, without pauses.
  static std::string Keys(const std::vector<RtpKeyHeard>& keys);
};

class DIALWAV_RTP_EXPORT RtpDecoder {
 public:
  static constexpr std::int64_t kMaxFill = 4000;  // samples, 0.5 s
  static constexpr int kMaxMisorder = 100;
  static constexpr int kMaxDropout = 3000;
  // The streams that one decoder follows at most (each has a detector of
  // its own): the packets of any more are passed over.
  static constexpr std::size_t kMaxStreams = 2048;

  explicit RtpDecoder(RtpDecodeSettings settings = {});
  ~RtpDecoder();
  RtpDecoder(const RtpDecoder&) = delete;
  RtpDecoder& operator=(const RtpDecoder&) = delete;

  // A captured frame of the link type (a LINKTYPE_ value), captured at
  // `seconds` (any epoch). Frames that carry no RTP are passed over.
  void Take(double seconds, std::uint32_t linkType, const std::uint8_t* data, std::size_t size);
  // Ends the input: the streams that carry G.711 audio or events, with
  // their keys.
  std::vector<RtpStreamKeys> Finish();
  // Whether packets were passed over because kMaxStreams were followed.
  bool StreamsLeftOut() const;

 private:
  std::unique_ptr<rtp_detail::DecoderState> state_;
};

}  // namespace dialwav
