// SPDX-License-Identifier: MIT
#include "dialwav/rtp/rtp_packet.h"

#include <cstring>

#include "dialwav/status.h"

namespace dialwav {
namespace {

std::uint16_t GetU16BE(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t GetU32BE(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}
void PutU16BE(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v & 0xFFu);
}
void PutU32BE(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>((v >> 16) & 0xFFu);
  p[2] = static_cast<std::uint8_t>((v >> 8) & 0xFFu);
  p[3] = static_cast<std::uint8_t>(v & 0xFFu);
}

// The one's-complement sum of 16-bit words (RFC 1071), not yet folded.
std::uint32_t AddWords(std::uint32_t sum, const std::uint8_t* p, std::size_t n) {
  for (; n >= 2; n -= 2, p += 2) sum += GetU16BE(p);
  if (n) sum += static_cast<std::uint32_t>(p[0]) << 8;
  return sum;
}
std::uint16_t Fold(std::uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFFu) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum & 0xFFFFu);
}

constexpr char kKeys[] = "0123456789*#ABCD";

bool Udp(const std::uint8_t* p, std::size_t size, UdpDatagram& out) {
  if (size < 8) return false;
  const std::size_t length = GetU16BE(p + 4);
  if (length < 8 || length > size) return false;  // cut by the snapshot length
  out.source.port = GetU16BE(p);
  out.destination.port = GetU16BE(p + 2);
  out.payload = p + 8;
  out.size = length - 8;
  return true;
}

bool Ipv4(const std::uint8_t* p, std::size_t size, UdpDatagram& out) {
  if (size < 20 || (p[0] >> 4) != 4) return false;
  const std::size_t header = static_cast<std::size_t>(p[0] & 0x0F) * 4;
  const std::size_t total = GetU16BE(p + 2);
  if (header < 20 || total < header || total > size) return false;
  const std::uint16_t fragment = GetU16BE(p + 6);
  if ((fragment & 0x2000u) != 0 || (fragment & 0x1FFFu) != 0) return false;
  if (p[9] != 17) return false;
  out.source = RtpEndpoint{};
  out.destination = RtpEndpoint{};
  std::memcpy(out.source.address.data(), p + 12, 4);
  std::memcpy(out.destination.address.data(), p + 16, 4);
  return Udp(p + header, total - header, out);
}

bool Ipv6(const std::uint8_t* p, std::size_t size, UdpDatagram& out) {
  if (size < 40 || (p[0] >> 4) != 6) return false;
  const std::size_t total = 40 + static_cast<std::size_t>(GetU16BE(p + 4));
  if (total > size) return false;
  out.source = RtpEndpoint{};
  out.destination = RtpEndpoint{};
  out.source.v6 = out.destination.v6 = true;
  std::memcpy(out.source.address.data(), p + 8, 16);
  std::memcpy(out.destination.address.data(), p + 24, 16);
  std::uint8_t next = p[6];
  std::size_t at = 40;
  // Each extension header moves at least 8 bytes on, so the walk ends.
  while (next != 17) {
    if (at + 8 > total) return false;
    const std::uint8_t* h = p + at;
    switch (next) {
      case 0:   // hop-by-hop options
      case 43:  // routing
      case 60:  // destination options
        at += (static_cast<std::size_t>(h[1]) + 1) * 8;
        break;
      case 44:  // fragment: only a datagram that is whole in it
        if ((GetU16BE(h + 2) & 0xFFF9u) != 0) return false;
        at += 8;
        break;
      case 51:  // authentication header
        at += (static_cast<std::size_t>(h[1]) + 2) * 4;
        break;
      default:  // ESP, no next header, or another protocol
        return false;
    }
    next = h[0];
  }
  if (at > total) return false;
  return Udp(p + at, total - at, out);
}

bool Ip(const std::uint8_t* p, std::size_t size, UdpDatagram& out) {
  if (size < 1) return false;
  return (p[0] >> 4) == 4 ? Ipv4(p, size, out) : Ipv6(p, size, out);
}

// The frame after an EtherType: through VLAN tags (a tag's 2 bytes, then the
// next EtherType) to IPv4 or IPv6.
bool EtherTyped(std::uint16_t type, const std::uint8_t* p, std::size_t size, UdpDatagram& out) {
  while (type == 0x8100 || type == 0x88A8 || type == 0x9100) {
    if (size < 4) return false;
    type = GetU16BE(p + 2);
    p += 4;
    size -= 4;
  }
  if (type == 0x0800) return Ipv4(p, size, out);
  if (type == 0x86DD) return Ipv6(p, size, out);
  return false;
}

}  // namespace

std::string RtpEndpoint::ToString() const {
  std::string text;
  if (!v6) {
    for (int i = 0; i < 4; ++i) {
      if (i) text += '.';
      text += DecimalText(address[static_cast<std::size_t>(i)]);
    }
  } else {
    std::uint16_t words[8];
    for (int i = 0; i < 8; ++i) words[i] = GetU16BE(address.data() + 2 * i);
    // The longest run of two or more zero words, the first of equals, is "::".
    int bestAt = -1, bestLength = 1;
    for (int i = 0; i < 8;) {
      int j = i;
      while (j < 8 && words[j] == 0) ++j;
      if (j - i > bestLength) {
        bestAt = i;
        bestLength = j - i;
      }
      i = j == i ? i + 1 : j;
    }
    static const char kHex[] = "0123456789abcdef";
    text += '[';
    for (int i = 0; i < 8; ++i) {
      if (i == bestAt) {
        text += "::";
        i += bestLength - 1;
        continue;
      }
      if (i > 0 && i != bestAt + bestLength) text += ':';
      bool started = false;
      for (int shift = 12; shift >= 0; shift -= 4) {
        const int digit = (words[i] >> shift) & 0xF;
        if (digit || started || shift == 0) {
          text += kHex[digit];
          started = true;
        }
      }
    }
    text += ']';
  }
  return text + ':' + DecimalText(port);
}

bool RtpEndpoint::ParseIpv4(std::string_view text, RtpEndpoint& out) {
  RtpEndpoint e;
  std::size_t at = 0;
  const auto number = [&](unsigned long limit, unsigned long& value) {
    const std::size_t from = at;
    value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - from < 5) {
      value = value * 10 + static_cast<unsigned long>(text[at] - '0');
      ++at;
    }
    return at > from && value <= limit;
  };
  for (int i = 0; i < 4; ++i) {
    unsigned long v;
    if (!number(255, v)) return false;
    e.address[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
    if (at >= text.size() || text[at] != (i < 3 ? '.' : ':')) return false;
    ++at;
  }
  unsigned long port;
  if (!number(65535, port) || at != text.size()) return false;
  e.port = static_cast<std::uint16_t>(port);
  out = e;
  return true;
}

void PutRtpHeader(std::uint8_t* out, const RtpHeader& h) {
  out[0] = 0x80;
  out[1] = static_cast<std::uint8_t>((h.marker ? 0x80 : 0) | (h.payloadType & 0x7F));
  PutU16BE(out + 2, h.sequence);
  PutU32BE(out + 4, h.timestamp);
  PutU32BE(out + 8, h.ssrc);
}

bool ParseRtp(const std::uint8_t* data, std::size_t size, RtpHeader& out) {
  if (size < kRtpHeaderSize || (data[0] >> 6) != 2) return false;
  if (data[1] >= 200 && data[1] <= 204) return false;  // RTCP sharing the port
  std::size_t header = kRtpHeaderSize + 4 * static_cast<std::size_t>(data[0] & 0x0F);
  if (header > size) return false;
  if (data[0] & 0x10) {  // header extension
    if (header + 4 > size) return false;
    header += 4 + 4 * static_cast<std::size_t>(GetU16BE(data + header + 2));
    if (header > size) return false;
  }
  std::size_t end = size;
  if (data[0] & 0x20) {  // padding, its count in the last byte
    const std::size_t padding = data[size - 1];
    if (padding == 0 || padding > size - header) return false;
    end -= padding;
  }
  out.marker = (data[1] & 0x80) != 0;
  out.payloadType = data[1] & 0x7F;
  out.sequence = GetU16BE(data + 2);
  out.timestamp = GetU32BE(data + 4);
  out.ssrc = GetU32BE(data + 8);
  out.payload = data + header;
  out.payloadSize = end - header;
  return true;
}

void PutTelephoneEvent(std::uint8_t* out, const TelephoneEvent& e) {
  out[0] = e.event;
  out[1] = static_cast<std::uint8_t>((e.end ? 0x80 : 0) | (e.volume & 0x3F));
  PutU16BE(out + 2, e.duration);
}

TelephoneEvent GetTelephoneEvent(const std::uint8_t* in) {
  TelephoneEvent e;
  e.event = in[0];
  e.end = (in[1] & 0x80) != 0;
  e.volume = in[1] & 0x3F;  // the R bit ignored
  e.duration = GetU16BE(in + 2);
  return e;
}

int DtmfEventCode(char key) {
  for (int i = 0; i < 16; ++i) {
    if (kKeys[i] == key) return i;
  }
  return -1;
}

char DtmfEventKey(int code) { return code >= 0 && code < 16 ? kKeys[code] : '\0'; }

void BuildUdpFrame(const RtpEndpoint& source, const RtpEndpoint& destination,
                   std::uint16_t identification, const std::uint8_t* payload, std::size_t size,
                   std::vector<std::uint8_t>& out) {
  out.assign(kUdpFrameOverhead + size, 0);
  std::uint8_t* eth = out.data();
  // Locally administered MAC addresses, the last byte 1 for the sender.
  constexpr std::uint8_t kDestinationMac[6] = {0x02, 0, 0, 0, 0, 0x02};
  constexpr std::uint8_t kSourceMac[6] = {0x02, 0, 0, 0, 0, 0x01};
  std::memcpy(eth, kDestinationMac, 6);
  std::memcpy(eth + 6, kSourceMac, 6);
  PutU16BE(eth + 12, 0x0800);
  std::uint8_t* ip = eth + 14;
  const auto ipLength = static_cast<std::uint16_t>(20 + 8 + size);
  const auto udpLength = static_cast<std::uint16_t>(8 + size);
  ip[0] = 0x45;
  PutU16BE(ip + 2, ipLength);
  PutU16BE(ip + 4, identification);
  PutU16BE(ip + 6, 0x4000);  // don't fragment
  ip[8] = 64;                // time to live
  ip[9] = 17;                // UDP
  std::memcpy(ip + 12, source.address.data(), 4);
  std::memcpy(ip + 16, destination.address.data(), 4);
  PutU16BE(ip + 10, Fold(AddWords(0, ip, 20)));
  std::uint8_t* udp = ip + 20;
  PutU16BE(udp, source.port);
  PutU16BE(udp + 2, destination.port);
  PutU16BE(udp + 4, udpLength);
  if (size) std::memcpy(udp + 8, payload, size);
  // The checksum over the pseudo-header (addresses, protocol, length) and
  // the datagram; a sum of 0 goes out as 0xFFFF, 0 meaning none.
  std::uint32_t sum = AddWords(0, ip + 12, 8);
  sum += 17 + udpLength;
  sum = AddWords(sum, udp, 8 + size);
  std::uint16_t check = Fold(sum);
  if (check == 0) check = 0xFFFF;
  PutU16BE(udp + 6, check);
}

bool LinkTypeRead(std::uint32_t linkType) {
  switch (linkType) {
    case 0: case 1: case 12: case 14: case 101: case 113: case 228: case 229: case 276:
      return true;
    default:
      return false;
  }
}

bool FindUdpPayload(std::uint32_t linkType, const std::uint8_t* data, std::size_t size,
                    UdpDatagram& out) {
  switch (linkType) {
    case 0:  // BSD loopback: a 4-byte address family in the writer's order
      return size >= 4 && Ip(data + 4, size - 4, out);
    case 1:  // Ethernet
      return size >= 14 && EtherTyped(GetU16BE(data + 12), data + 14, size - 14, out);
    case 12: case 14: case 101:  // raw IP
      return Ip(data, size, out);
    case 228:
      return Ipv4(data, size, out);
    case 229:
      return Ipv6(data, size, out);
    case 113:  // Linux cooked capture: the protocol at offset 14 of 16
      return size >= 16 && EtherTyped(GetU16BE(data + 14), data + 16, size - 16, out);
    case 276:  // Linux cooked capture v2: the protocol at offset 0 of 20
      return size >= 20 && EtherTyped(GetU16BE(data), data + 20, size - 20, out);
    default:
      return false;
  }
}

}  // namespace dialwav
