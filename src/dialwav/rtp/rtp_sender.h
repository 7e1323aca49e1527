// SPDX-License-Identifier: MIT
// A G.711 call's RTP stream into a pcap file: the audio one packet per
// packet time, and the keys, when asked, as RFC 4733 telephone-events in the
// same stream (one sequence and timestamp space, one SSRC), as RFC 4733
// section 2.5 describes:
//   - an event's packets carry the RTP timestamp of the sample at which its
//     key starts; the first has the marker bit; one goes in each packet
//     interval that the key reaches, its duration the time from the key's
//     start to the end of that interval (to the key's end in the last);
//   - the last, with the E bit, goes three times, in successive intervals;
//   - an event longer than 65535 timestamp units goes in segments: at the
//     interval where the duration would pass 65535, a packet of duration
//     65535 without the E bit (three times), and from there a segment whose
//     timestamp is 65535 units later, without the marker bit.
// Packet interval k holds the samples k*ptime..(k+1)*ptime - 1; its packets
// carry the pcap time of its first sample, the audio packet first. The last
// audio packet is filled up with silence to a whole interval.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dialwav/riff/file_io.h"
#include "dialwav/rtp/pcap_writer.h"
#include "dialwav/rtp/rtp_export.h"
#include "dialwav/rtp/rtp_packet.h"
#include "dialwav/status.h"

namespace dialwav {

enum class DtmfTransport {
  InBand,   // tones in the audio only
  Rfc4733,  // events only; the audio is silent in the keys' place
  Both,
};

struct RtpSendSettings {
  static constexpr std::uint32_t kClockRate = 8000;
  RtpEndpoint source{false, {192, 0, 2, 10}, 4000};
  RtpEndpoint destination{false, {198, 51, 100, 20}, 5004};
  std::uint32_t ssrc = 0x0000162e;
  std::uint16_t firstSequence = 0;
  std::uint32_t firstTimestamp = 0;
  std::uint64_t startSeconds = 0;  // the pcap time of the first sample, since 1970
  std::uint32_t ptimeMs = 20;      // 10, 20 or 30
  std::uint8_t payloadType = 0;    // 0 PCMU, 8 PCMA
  std::uint8_t eventPayloadType = 101;
  DtmfTransport transport = DtmfTransport::InBand;
};

// A key of the signal, in samples from its start: [start, end).
struct RtpKey {
  char key;
  std::uint64_t start, end;
  std::uint8_t volume;  // dBm0 with the sign dropped, 0-63
};

// The RFC 4733 volume of a tone pair whose tones have the given peaks
// (16-bit scale, a full-scale sine 32767): the power of both together in
// dBm0, the sign dropped, rounded to nearest and held within 0-63. The
// G.711 law's full-scale sine is +3.17 dBm0 (mu-law) or +3.14 dBm0 (A-law).
DIALWAV_RTP_EXPORT std::uint8_t ToneVolume(double lowPeak, double highPeak, bool alaw);

namespace rtp_detail {
// An event packet to send: its interval, timestamp (samples from the start
// of the stream), marker and report.
struct SenderEvent {
  std::uint64_t interval;
  std::uint64_t timestamp;
  bool marker;
  TelephoneEvent event;
};
}  // namespace rtp_detail

class DIALWAV_RTP_EXPORT RtpPcapSender {
 public:
  // Checks the settings, orders nothing: keys must be in time order and
  // apart. Writes the pcap file header to file (not owned, open until Finish).
  [[nodiscard]] Status Begin(File& file, const RtpSendSettings& settings,
                             std::vector<RtpKey> keys);
  // The next count 16-bit samples of the call, at 8000 Hz.
  [[nodiscard]] Status Write(const std::int16_t* samples, std::size_t count);
  // Fills the last audio packet with silence, sends what events remain and
  // flushes the file.
  [[nodiscard]] Status Finish();

  std::uint64_t PacketsWritten() const { return packets_; }

 private:
  using EventPacket = rtp_detail::SenderEvent;
  Status SendInterval(const std::uint8_t* audio);
  Status Send(std::uint64_t interval, bool marker, std::uint8_t payloadType,
              std::uint64_t timestamp, const std::uint8_t* payload, std::size_t size);
  void Silence(std::int16_t* samples, std::size_t count) const;

  File* file_ = nullptr;
  RtpSendSettings settings_;
  PcapWriter pcap_;
  std::vector<RtpKey> keys_;
  std::vector<EventPacket> events_;  // in sending order
  std::size_t nextEvent_ = 0;
  std::uint32_t samplesPerPacket_ = 160;
  std::vector<std::uint8_t> packet_;  // the audio packet being filled
  std::vector<std::int16_t> scratch_;
  std::vector<std::uint8_t> frame_;
  std::uint64_t taken_ = 0;     // samples taken
  std::uint64_t interval_ = 0;  // the next interval to send
  std::uint16_t sequence_ = 0;
  std::uint64_t packets_ = 0;
  bool begun_ = false;
};

}  // namespace dialwav
