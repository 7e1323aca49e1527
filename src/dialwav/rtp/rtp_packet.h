// SPDX-License-Identifier: MIT
// The bytes of RTP over UDP: the RTP fixed header (RFC 3550), RFC 4733
// telephone-events, and the Ethernet, IPv4, IPv6 and UDP headers around them,
// both to build a frame and to find the UDP payload inside a captured one.
// Every field on the wire is big-endian; nothing here depends on the host's
// byte order or struct layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dialwav/rtp/rtp_export.h"

namespace dialwav {

// An IP address and UDP port.
struct DIALWAV_RTP_EXPORT RtpEndpoint {
  bool v6 = false;
  std::array<std::uint8_t, 16> address{};  // IPv4 in the first 4 bytes
  std::uint16_t port = 0;

  // "192.0.2.10:4000", or "[2001:db8::1]:5004" (RFC 5952's short form).
  std::string ToString() const;
  // Parses "a.b.c.d:port" (IPv4 only, decimal, port 0-65535).
  static bool ParseIpv4(std::string_view text, RtpEndpoint& out);
  friend bool operator==(const RtpEndpoint&, const RtpEndpoint&) = default;
};

// The RTP fixed header's fields, and where the payload lies.
struct RtpHeader {
  bool marker = false;
  std::uint8_t payloadType = 0;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  const std::uint8_t* payload = nullptr;  // inside the parsed bytes
  std::size_t payloadSize = 0;
};

inline constexpr std::size_t kRtpHeaderSize = 12;

// Writes a 12-byte header (version 2, no padding, extension or CSRC).
DIALWAV_RTP_EXPORT void PutRtpHeader(std::uint8_t* out, const RtpHeader& header);
// Takes a UDP payload as RTP when it passes RFC 3550's validity checks:
// version 2, not an RTCP packet type (200-204 in the second byte), and the
// CSRC list, extension and padding within the bytes. The payload excludes
// them all.
DIALWAV_RTP_EXPORT bool ParseRtp(const std::uint8_t* data, std::size_t size, RtpHeader& out);

// One RFC 4733 event report (4 bytes).
struct TelephoneEvent {
  std::uint8_t event = 0;  // DTMF: 0-9, 10 '*', 11 '#', 12-15 'A'-'D'
  bool end = false;
  std::uint8_t volume = 0;  // dBm0 with the sign dropped, 0-63
  std::uint16_t duration = 0;
};
inline constexpr std::size_t kTelephoneEventSize = 4;
DIALWAV_RTP_EXPORT void PutTelephoneEvent(std::uint8_t* out, const TelephoneEvent& event);
DIALWAV_RTP_EXPORT TelephoneEvent GetTelephoneEvent(const std::uint8_t* in);
// The DTMF event code of a key, or -1; and the key of a code 0-15, or 0.
DIALWAV_RTP_EXPORT int DtmfEventCode(char key);
DIALWAV_RTP_EXPORT char DtmfEventKey(int code);

// The Ethernet, IPv4 and UDP headers before a UDP payload.
inline constexpr std::size_t kUdpFrameOverhead = 14 + 20 + 8;
// An Ethernet II frame of IPv4 and UDP carrying payload from source to
// destination (both IPv4), with the header checksum and the UDP checksum
// computed, the IP identification given and don't-fragment set, into out
// (replaced).
DIALWAV_RTP_EXPORT void BuildUdpFrame(const RtpEndpoint& source, const RtpEndpoint& destination,
                                      std::uint16_t identification, const std::uint8_t* payload,
                                      std::size_t size, std::vector<std::uint8_t>& out);

// The link types (LINKTYPE_ values, and libpcap's DLT_RAW spellings) whose
// frames FindUdpPayload takes.
DIALWAV_RTP_EXPORT bool LinkTypeRead(std::uint32_t linkType);

struct UdpDatagram {
  RtpEndpoint source, destination;
  const std::uint8_t* payload = nullptr;
  std::size_t size = 0;
};
// Finds the UDP datagram in a captured frame of the link type: through
// 802.1Q/802.1ad tags, IPv4 options and IPv6 extension headers. False for
// anything else: other protocols, fragments (but a whole datagram in one
// IPv6 fragment header), and frames cut short of the lengths their headers
// give.
DIALWAV_RTP_EXPORT bool FindUdpPayload(std::uint32_t linkType, const std::uint8_t* data,
                                       std::size_t size, UdpDatagram& out);

}  // namespace dialwav
