// SPDX-License-Identifier: MIT
// The RTP library: frames and headers, the pcap bytes, the RFC 4733 event
// schedule, and the decoder's streams, order, loss and events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "dialwav/detect/dtmf_detector.h"
#include "dialwav/riff/g711.h"
#include "dialwav/rtp/pcap_reader.h"
#include "dialwav/rtp/pcap_writer.h"
#include "dialwav/rtp/rtp_decode.h"
#include "dialwav/rtp/rtp_packet.h"
#include "dialwav/rtp/rtp_sender.h"
#include "support/temp_dir.h"

namespace dialwav {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that keeps what is written to it.
class MemoryFile final : public File {
 public:
  bool WriteBlock(const void* data, std::size_t count) override {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + count);
    return true;
  }
  bool ReadBlock(void*, std::size_t) override { return false; }
  int ReadByte() override { return -1; }
  bool Flush() override { return true; }
  bool Seek(std::int64_t) override { return false; }
  std::int64_t Tell() override { return static_cast<std::int64_t>(bytes.size()); }
  std::int64_t Length() override { return Tell(); }
  bool Close() override { return true; }
  Bytes bytes;
};

std::uint32_t LE32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// One captured frame of a pcap file.
struct Frame {
  double seconds;
  Bytes data;
};

// The records of a little-endian microsecond pcap file, read here by hand.
std::vector<Frame> Records(const Bytes& file) {
  std::vector<Frame> frames;
  for (std::size_t at = 24; at + 16 <= file.size();) {
    const std::uint32_t size = LE32(file, at + 8);
    frames.push_back({LE32(file, at) + LE32(file, at + 4) / 1e6,
                      Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 16),
                            file.begin() + static_cast<std::ptrdiff_t>(at + 16 + size))});
    at += 16 + size;
  }
  return frames;
}

// What an RTP packet of a frame says.
struct Sent {
  double seconds;
  RtpHeader header;
  Bytes payload;
};
std::vector<Sent> Packets(const Bytes& file) {
  std::vector<Sent> sent;
  for (const Frame& f : Records(file)) {
    UdpDatagram udp;
    RtpHeader h;
    EXPECT_TRUE(FindUdpPayload(1, f.data.data(), f.data.size(), udp));
    EXPECT_TRUE(ParseRtp(udp.payload, udp.size, h));
    sent.push_back({f.seconds, h, Bytes(h.payload, h.payload + h.payloadSize)});
  }
  return sent;
}

constexpr double kTwoPi = 2 * std::numbers::pi;

// Two tones of a key in 16-bit samples, each at the given peak.
void AddKey(std::vector<std::int16_t>& s, char key, std::size_t count, double peak = 12000) {
  int row = 0, column = 0;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      if (DtmfDetector::kKeys[r][c] == key) row = r, column = c;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / 8000.0;
    s.push_back(static_cast<std::int16_t>(
        std::lround(peak * std::sin(kTwoPi * DtmfDetector::kLowHz[row] * t) +
                    peak * std::sin(kTwoPi * DtmfDetector::kHighHz[column] * t))));
  }
}

struct Call {
  std::vector<std::int16_t> samples;
  std::vector<RtpKey> keys;
};
// Keys of `tone` samples, each after `gap` samples of silence.
Call CallOf(const std::string& dial, std::size_t tone = 960, std::size_t gap = 800) {
  Call c;
  for (char k : dial) {
    c.samples.resize(c.samples.size() + gap, 0);
    const std::uint64_t start = c.samples.size();
    AddKey(c.samples, k, tone);
    c.keys.push_back({k, start, start + tone, 7});
  }
  c.samples.resize(c.samples.size() + gap, 0);
  return c;
}

Bytes Send(const Call& c, const RtpSendSettings& s) {
  MemoryFile file;
  RtpPcapSender sender;
  EXPECT_TRUE(sender.Begin(file, s, c.keys).ok());
  EXPECT_TRUE(sender.Write(c.samples.data(), c.samples.size()).ok());
  EXPECT_TRUE(sender.Finish().ok());
  return file.bytes;
}

std::vector<RtpStreamKeys> Decode(const std::vector<Frame>& frames, RtpDecodeSettings s = {},
                                  std::uint32_t linkType = 1) {
  RtpDecoder decoder(s);
  for (const Frame& f : frames) decoder.Take(f.seconds, linkType, f.data.data(), f.data.size());
  return decoder.Finish();
}

// ---- frames and headers

// An IPv6 packet of UDP from [2001:db8::1]:1000 to [2001:db8::2]:2000
// behind the extension headers given (each 8 bytes, its next-header byte
// filled in).
Bytes Ipv6Packet(const Bytes& payload, const std::vector<std::uint8_t>& extensions) {
  Bytes ip(40, 0);
  ip[0] = 0x60;
  ip[8] = 0x20, ip[9] = 0x01, ip[10] = 0x0d, ip[11] = 0xb8, ip[23] = 1;
  ip[24] = 0x20, ip[25] = 0x01, ip[26] = 0x0d, ip[27] = 0xb8, ip[39] = 2;
  std::uint8_t* next = &ip[6];
  for (std::uint8_t type : extensions) {
    *next = type;
    const std::size_t at = ip.size();
    ip.resize(at + 8, 0);
    next = &ip[at];
  }
  *next = 17;
  const std::size_t udp = ip.size();
  ip.resize(udp + 8, 0);
  ip[udp] = 1000 >> 8, ip[udp + 1] = 1000 & 0xFF, ip[udp + 2] = 2000 >> 8, ip[udp + 3] = 2000 & 0xFF;
  ip[udp + 4] = static_cast<std::uint8_t>((8 + payload.size()) >> 8);
  ip[udp + 5] = static_cast<std::uint8_t>((8 + payload.size()) & 0xFF);
  ip.insert(ip.end(), payload.begin(), payload.end());
  const std::size_t length = ip.size() - 40;
  ip[4] = static_cast<std::uint8_t>(length >> 8), ip[5] = static_cast<std::uint8_t>(length & 0xFF);
  return ip;
}

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes c = a;
  c.insert(c.end(), b.begin(), b.end());
  return c;
}

TEST(RtpFrames, FindTheUdpPayloadThroughEveryLinkTypeRead) {
  const Bytes payload = {1, 2, 3, 4, 5};
  Bytes ether;
  const RtpEndpoint from{false, {192, 0, 2, 1}, 4000}, to{false, {198, 51, 100, 2}, 5004};
  BuildUdpFrame(from, to, 7, payload.data(), payload.size(), ether);
  const Bytes ip4(ether.begin() + 14, ether.end());
  const Bytes ip6 = Ipv6Packet(payload, {});
  const Bytes vlan = Concat(Concat(Bytes(ether.begin(), ether.begin() + 12),
                                   {0x88, 0xA8, 0, 5, 0x81, 0x00, 0, 12, 0x08, 0x00}),
                            ip4);
  // With 4 bytes of options (no-operations and the end of the list).
  Bytes options = ip4;
  options.insert(options.begin() + 20, {1, 1, 1, 0});
  options[0] = 0x46;
  options[3] = static_cast<std::uint8_t>(options[3] + 4);
  Bytes sll(16, 0), sll2(20, 0);
  sll[14] = 0x86, sll[15] = 0xDD;
  sll2[0] = 0x08;
  struct Case {
    const char* name;
    Bytes frame;
    std::uint32_t linkType;
    bool v6;
  };
  const Case cases[] = {
      {"Ethernet", ether, 1, false},
      {"Ethernet padded to 60 bytes", Concat(ether, Bytes(13, 0xEE)), 1, false},
      {"802.1ad and 802.1Q tags", vlan, 1, false},
      {"IPv6 in Ethernet", Concat({0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0x86, 0xDD}, ip6), 1, true},
      {"IPv6 hop-by-hop, routing, destination, fragment", Ipv6Packet(payload, {0, 43, 60, 44}), 229, true},
      {"Linux cooked", Concat(sll, ip6), 113, true},
      {"Linux cooked v2", Concat(sll2, ip4), 276, false},
      {"raw IPv4", ip4, 101, false},
      {"raw IPv6 (DLT_RAW)", ip6, 12, true},
      {"IPv4", ip4, 228, false},
      {"IPv4 with options", options, 228, false},
      {"BSD loopback", Concat({2, 0, 0, 0}, ip4), 0, false},
      {"BSD loopback IPv6", Concat({0, 0, 0, 30}, ip6), 0, true},
  };
  for (const Case& c : cases) {
    UdpDatagram udp;
    ASSERT_TRUE(FindUdpPayload(c.linkType, c.frame.data(), c.frame.size(), udp)) << c.name;
    EXPECT_EQ(Bytes(udp.payload, udp.payload + udp.size), payload) << c.name;
    EXPECT_EQ(udp.source.v6, c.v6) << c.name;
    EXPECT_EQ(udp.source.ToString(), c.v6 ? "[2001:db8::1]:1000" : "192.0.2.1:4000") << c.name;
    EXPECT_EQ(udp.destination.ToString(), c.v6 ? "[2001:db8::2]:2000" : "198.51.100.2:5004")
        << c.name;
  }
}

TEST(RtpFrames, PassOverWhatIsNoWholeUdpDatagram) {
  const Bytes payload(20, 9);
  Bytes ether;
  BuildUdpFrame({}, {}, 1, payload.data(), payload.size(), ether);
  const auto changed = [&](std::size_t at, std::uint8_t value) {
    Bytes b = ether;
    b[at] = value;
    return b;
  };
  struct Case {
    const char* name;
    std::uint32_t linkType;
    Bytes frame;
  };
  const Case cases[] = {
      {"TCP", 1, changed(14 + 9, 6)},
      {"more fragments", 1, changed(14 + 6, 0x20)},
      {"a later fragment", 1, changed(14 + 7, 0x10)},
      {"cut by the snapshot length", 1, Bytes(ether.begin(), ether.end() - 1)},
      {"UDP length past the IP packet", 1, changed(14 + 20 + 4, 0x7F)},
      {"ARP", 1, changed(13, 0x06)},
      {"an 802.3 length", 1, changed(12, 0x00)},
      {"IPv4 header length below 20", 1, changed(14, 0x44)},
      {"IPv6 ESP", 229, Ipv6Packet(payload, {50})},
      {"IPv6 later fragment",229, [&] {
         Bytes b = Ipv6Packet(payload, {44});
         b[40 + 3] = 0x08;
         return b;
       }()},
      {"an unknown link type", 147, ether},
      {"empty", 101, {}},
  };
  for (const Case& c : cases) {
    UdpDatagram udp;
    EXPECT_FALSE(FindUdpPayload(c.linkType, c.frame.data(), c.frame.size(), udp)) << c.name;
  }
}

TEST(RtpFrames, TheHeaderChecksOfRtp) {
  // Version 2, 1 CSRC, an extension of 1 word, 3 bytes of padding.
  const Bytes full = {0xB1, 0x80 | 96, 0x12, 0x34, 0, 0, 1, 0, 0, 0, 0x16, 0x2e,
                      9, 9, 9, 9, 0xBE, 0xDE, 0, 1, 7, 7, 7, 7, 'a', 'b', 0, 0, 3};
  RtpHeader h;
  ASSERT_TRUE(ParseRtp(full.data(), full.size(), h));
  EXPECT_TRUE(h.marker);
  EXPECT_EQ(h.payloadType, 96);
  EXPECT_EQ(h.sequence, 0x1234);
  EXPECT_EQ(h.timestamp, 256u);
  EXPECT_EQ(h.ssrc, 0x162eu);
  EXPECT_EQ(std::string(h.payload, h.payload + h.payloadSize), "ab");
  const auto with = [&](std::size_t at, std::uint8_t v, std::size_t size) {
    Bytes b = full;
    b[at] = v;
    b.resize(size);
    return b;
  };
  const std::pair<const char*, Bytes> refused[] = {
      {"version 1", with(0, 0x71, full.size())},
      {"RTCP sender report", with(1, 200, full.size())},
      {"RTCP bye", with(1, 203, full.size())},
      {"shorter than the header", with(0, 0x80, 11)},
      {"CSRCs past the end", with(0, 0x8F, full.size())},
      {"extension past the end", with(19, 9, full.size())},
      {"padding of 0", with(full.size() - 1, 0, full.size())},
      {"padding past the payload", with(full.size() - 1, 6, full.size())},
  };
  for (const auto& [name, bytes] : refused) {
    EXPECT_FALSE(ParseRtp(bytes.data(), bytes.size(), h)) << name;
  }
}

TEST(RtpFrames, EndpointsAsText) {
  const std::pair<Bytes, const char*> v6[] = {
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "[2001:db8::1]:5"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "[::]:5"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0}, "[2001:db8:0:1::1:0]:5"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, "[2001:db8:0:1:1:1:1:1]:5"},
      {{0x20, 0x01, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, "[2001:0:0:1::1]:5"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1}, "[::ffff:c000:201]:5"},
  };
  for (const auto& [bytes, text] : v6) {
    RtpEndpoint e;
    e.v6 = true;
    std::copy(bytes.begin(), bytes.end(), e.address.begin());
    e.port = 5;
    EXPECT_EQ(e.ToString(), text);
  }
  RtpEndpoint e;
  ASSERT_TRUE(RtpEndpoint::ParseIpv4("10.0.255.7:65535", e));
  EXPECT_EQ(e.ToString(), "10.0.255.7:65535");
  for (const char* bad : {"10.0.0.1", "10.0.0:1", "10.0.0.256:1", "10.0.0.1:65536", "10.0.0.1:",
                          "a.b.c.d:1", "10.0.0.1:1x", "[::1]:5", "1.2.3.4.5:6"}) {
    EXPECT_FALSE(RtpEndpoint::ParseIpv4(bad, e)) << bad;
  }
}

// ---- writing

TEST(RtpSending, PcapBytesAreLittleEndianWithMicroseconds) {
  MemoryFile file;
  PcapWriter writer;
  ASSERT_TRUE(writer.Begin(file).ok());
  const std::uint8_t packet[3] = {0xAA, 0xBB, 0xCC};
  ASSERT_TRUE(writer.Write(0x01020304, 999999, packet, 3).ok());
  ASSERT_TRUE(writer.Finish().ok());
  const Bytes expected = {0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          0xFF, 0xFF, 0, 0, 1, 0, 0, 0,
                          4, 3, 2, 1, 0x3F, 0x42, 0x0F, 0, 3, 0, 0, 0, 3, 0, 0, 0, 0xAA, 0xBB, 0xCC};
  EXPECT_EQ(file.bytes, expected);
  EXPECT_FALSE(writer.Write(0, 1000000, packet, 3).ok());
  EXPECT_FALSE(writer.Write(1ull << 32, 0, packet, 3).ok());
}

TEST(RtpSending, AudioPacketsFollowTheClock) {
  Call c = CallOf("1", 960, 1000);
  RtpSendSettings s;
  s.ptimeMs = 30;
  s.firstSequence = 65534;
  s.firstTimestamp = 0xFFFFFF00u;
  s.startSeconds = 1700000000;
  s.payloadType = 8;
  const std::vector<Sent> sent = Packets(Send(c, s));
  const std::size_t packets = (c.samples.size() + 239) / 240;
  ASSERT_EQ(sent.size(), packets);
  for (std::size_t k = 0; k < packets; ++k) {
    EXPECT_EQ(sent[k].header.sequence, static_cast<std::uint16_t>(65534 + k));
    EXPECT_EQ(sent[k].header.timestamp, static_cast<std::uint32_t>(0xFFFFFF00u + 240 * k));
    EXPECT_EQ(sent[k].header.payloadType, 8);
    EXPECT_FALSE(sent[k].header.marker);
    EXPECT_EQ(sent[k].header.ssrc, 0x162eu);
    EXPECT_DOUBLE_EQ(sent[k].seconds, 1700000000 + 0.03 * static_cast<double>(k));
    ASSERT_EQ(sent[k].payload.size(), 240u);
  }
  // The samples as G.711 A-law, the last packet filled up with its silence.
  for (std::size_t i = 0; i < packets * 240; ++i) {
    const std::uint8_t code = sent[i / 240].payload[i % 240];
    EXPECT_EQ(code, i < c.samples.size() ? LinearToAlaw(c.samples[i]) : 0xD5) << i;
  }
}

// Each RTP packet of an event: its interval, marker, timestamp and report.
struct Report {
  std::size_t interval;
  bool marker;
  std::uint32_t timestamp;
  bool end;
  std::uint16_t duration;
  friend bool operator==(const Report&, const Report&) = default;
};
std::vector<Report> Reports(const std::vector<Sent>& sent, double step) {
  std::vector<Report> r;
  for (const Sent& p : sent) {
    if (p.header.payloadType != 101) continue;
    const TelephoneEvent e = GetTelephoneEvent(p.payload.data());
    r.push_back({static_cast<std::size_t>(std::lround(p.seconds / step)), p.header.marker,
                 p.header.timestamp, e.end, e.duration});
  }
  return r;
}

TEST(RtpSending, EventsAsRfc4733Describes) {
  Call c = CallOf("#", 1000, 1000);  // the key from sample 1000 to 2000
  c.keys[0].volume = 9;
  RtpSendSettings s;
  s.transport = DtmfTransport::Both;
  const std::vector<Sent> sent = Packets(Send(c, s));
  // Interval 6 (960-1119) holds the start; interval 12 (1920-2079) the end.
  const std::vector<Report> expected = {
      {6, true, 1000, false, 120},   {7, false, 1000, false, 280},  {8, false, 1000, false, 440},
      {9, false, 1000, false, 600},  {10, false, 1000, false, 760}, {11, false, 1000, false, 920},
      {12, false, 1000, true, 1000}, {13, false, 1000, true, 1000}, {14, false, 1000, true, 1000},
  };
  EXPECT_EQ(Reports(sent, 0.02), expected);
  // One sequence for all; at one instant the audio first.
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].header.sequence, i);
    if (sent[i].header.payloadType == 101) {
      const TelephoneEvent e = GetTelephoneEvent(sent[i].payload.data());
      EXPECT_EQ(e.event, 11);
      EXPECT_EQ(e.volume, 9);
      EXPECT_EQ(sent[i - 1].header.payloadType, 0);
      EXPECT_EQ(sent[i - 1].seconds, sent[i].seconds);
    }
  }
}

TEST(RtpSending, LongEventsGoInSegments) {
  Call c;
  c.samples.assign(150000, 0);
  c.keys = {{'5', 100, 140100, 0}};
  RtpSendSettings s;
  s.transport = DtmfTransport::Rfc4733;
  const std::vector<Report> r = Reports(Packets(Send(c, s)), 0.02);
  ASSERT_FALSE(r.empty());
  EXPECT_TRUE(r.front().marker);
  EXPECT_EQ(std::count_if(r.begin(), r.end(), [](const Report& x) { return x.marker; }), 1);
  // Three copies of each segment's end, E only on the event's.
  std::vector<Report> ends;
  for (const Report& x : r) {
    if (x.duration == 0xFFFF || x.end) ends.push_back(x);
  }
  const std::uint32_t last = 100 + 2 * 65535;
  const std::size_t first = 100 / 160;
  const std::vector<Report> expected = {
      {first + 410, false, 100, false, 65535},      {first + 411, false, 100, false, 65535},
      {first + 412, false, 100, false, 65535},      {first + 819, false, 65635, false, 65535},
      {first + 820, false, 65635, false, 65535},    {first + 821, false, 65635, false, 65535},
      {875, false, last, true, 140100 - last}, {876, false, last, true, 140100 - last},
      {877, false, last, true, 140100 - last},
  };
  EXPECT_EQ(ends, expected);
  for (const Report& x : r) EXPECT_GT(x.duration, 0);
}

TEST(RtpSending, EventsAloneSilenceTheKeysInTheAudio) {
  Call c = CallOf("9");
  RtpSendSettings s;
  s.transport = DtmfTransport::Rfc4733;
  for (const Sent& p : Packets(Send(c, s))) {
    if (p.header.payloadType != 0) continue;
    for (std::uint8_t code : p.payload) ASSERT_EQ(code, 0xFF);
  }
}

TEST(RtpSending, VolumeIsThePairsPowerInDbm0) {
  EXPECT_EQ(ToneVolume(15000, 15000, false), 1);  // -0.61 dBm0
  EXPECT_EQ(ToneVolume(32767, 0, false), 0);      // +3.17 dBm0 is held at 0
  EXPECT_EQ(ToneVolume(3276.7, 3276.7, true), 14);  // -20 + 3.01 + 3.14
  EXPECT_EQ(ToneVolume(1, 1, false), 63);
  EXPECT_EQ(ToneVolume(0, 0, false), 63);
}

TEST(RtpSending, RefusesWhatItCannotSend) {
  MemoryFile file;
  RtpPcapSender sender;
  RtpSendSettings s;
  s.ptimeMs = 25;
  EXPECT_EQ(sender.Begin(file, s, {}).code(), StatusCode::InvalidArgument);
  s = {};
  s.payloadType = 3;
  EXPECT_EQ(sender.Begin(file, s, {}).code(), StatusCode::InvalidArgument);
  s = {};
  s.eventPayloadType = 72;  // with the marker bit, RTCP's 200
  EXPECT_EQ(sender.Begin(file, s, {}).code(), StatusCode::InvalidArgument);
  s = {};
  EXPECT_EQ(sender.Begin(file, s, {{'1', 10, 20, 0}, {'2', 15, 30, 0}}).code(),
            StatusCode::InvalidArgument);
  EXPECT_TRUE(file.bytes.empty());
}

// ---- reading

std::string InBand(const RtpStreamKeys& s) { return RtpStreamKeys::Keys(s.inBand); }
std::string Events(const RtpStreamKeys& s) { return RtpStreamKeys::Keys(s.events); }

TEST(RtpDecoding, KeysThroughLossReorderingRepeatsAndWrap) {
  const Call c = CallOf("0123456789*#ABCD", 800, 640);
  struct Case {
    const char* name;
    std::uint16_t firstSequence;
    std::uint32_t firstTimestamp;
    void (*mangle)(std::vector<Frame>&);
  };
  const Case cases[] = {
      {"as sent", 0, 0, [](std::vector<Frame>&) {}},
      {"wrap", 65000, 0xFFFF0000u, [](std::vector<Frame>&) {}},
      {"neighbours swapped", 65530, 5,
       [](std::vector<Frame>& f) {
         for (std::size_t i = 3; i + 1 < f.size(); i += 5) std::swap(f[i], f[i + 1]);
       }},
      {"every packet twice", 1, 2,
       [](std::vector<Frame>& f) {
         std::vector<Frame> twice;
         for (const Frame& x : f) twice.push_back(x), twice.push_back(x);
         f = twice;
       }},
      {"packets 90 places late", 200, 3,
       [](std::vector<Frame>& f) {
         for (std::size_t i = 10; i + 90 < f.size(); i += 97) {
           Frame late = f[i];
           f.erase(f.begin() + static_cast<std::ptrdiff_t>(i));
           f.insert(f.begin() + static_cast<std::ptrdiff_t>(i + 90), late);
         }
       }},
      {"the first packets reversed", 9, 9,
       [](std::vector<Frame>& f) { std::reverse(f.begin(), f.begin() + 20); }},
      {"a new sequence and timestamps in a pause", 50, 50,
       [](std::vector<Frame>& f) {
         for (std::size_t i = 100; i < f.size(); ++i) {
           std::uint8_t* rtp = f[i].data.data() + kUdpFrameOverhead;
           RtpHeader h;
           ASSERT_TRUE(ParseRtp(rtp, f[i].data.size() - kUdpFrameOverhead, h));
           h.sequence = static_cast<std::uint16_t>(h.sequence + 20000);
           h.timestamp += 123456789;
           PutRtpHeader(rtp, h);
         }
       }},
  };
  for (const Case& k : cases) {
    RtpSendSettings s;
    s.transport = DtmfTransport::Both;
    s.firstSequence = k.firstSequence;
    s.firstTimestamp = k.firstTimestamp;
    std::vector<Frame> frames = Records(Send(c, s));
    k.mangle(frames);
    const std::vector<RtpStreamKeys> streams = Decode(frames);
    ASSERT_EQ(streams.size(), 1u) << k.name;
    EXPECT_EQ(InBand(streams[0]), "0123456789*#ABCD") << k.name;
    EXPECT_EQ(Events(streams[0]), "0123456789*#ABCD") << k.name;
    EXPECT_EQ(streams[0].PayloadName(), "PCMU");
    EXPECT_EQ(streams[0].eventPayloadType, 101);
    // The times of the timestamps, from the first packet.
    EXPECT_NEAR(streams[0].events[1].start, (640 * 2 + 800) / 8000.0, 1e-9) << k.name;
    EXPECT_NEAR(streams[0].events[1].end, (640 * 2 + 1600) / 8000.0, 1e-9) << k.name;
    EXPECT_NEAR(streams[0].inBand[1].start, (640 * 2 + 800) / 8000.0, 0.01) << k.name;
  }
}

// The samples that the decoder gives the detector when packet `lost` of a
// call is missing: silence in its place.
std::vector<std::int16_t> Filled(const Call& c, std::size_t perPacket,
                                 const std::vector<std::size_t>& lost) {
  std::vector<std::int16_t> s = c.samples;
  s.resize((s.size() + perPacket - 1) / perPacket * perPacket, 0);
  for (std::size_t k : lost) std::fill_n(s.begin() + static_cast<std::ptrdiff_t>(k * perPacket), perPacket, 0);
  for (std::int16_t& v : s) v = UlawToLinear(LinearToUlaw(v));
  return s;
}

std::string Heard(const std::vector<std::int16_t>& s) {
  DtmfDetector d(8000);
  d.Process(s.data(), s.size());
  d.Finish();
  std::string keys;
  for (const DtmfTone& t : d.TakeTones()) keys += t.key;
  return keys;
}

TEST(RtpDecoding, ASingleLostPacketInsideAKeyDoesNotSplitIt) {
  // 30 ms packets; keys of 240 ms from sample 800 (packets 3 and on).
  const Call c = CallOf("58", 1920, 800);
  RtpSendSettings s;
  s.ptimeMs = 30;
  const std::vector<Frame> sent = Records(Send(c, s));
  struct Case {
    std::vector<std::size_t> lost;
    const char* keys;
  };
  // Packet 7 lies in the middle of the first key, 21 in the second's; 6-8:
  // 90 ms lost, which splits a key.
  const Case cases[] = {{{7}, "58"}, {{7, 21}, "58"}, {{6, 7, 8}, "558"}};
  for (const Case& k : cases) {
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      if (std::find(k.lost.begin(), k.lost.end(), i) == k.lost.end()) frames.push_back(sent[i]);
    }
    const std::vector<RtpStreamKeys> streams = Decode(frames);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(InBand(streams[0]), k.keys) << k.lost.size();
  }
  // Without the bridge, the detector alone splits the key at the silence.
  EXPECT_EQ(Heard(Filled(c, 240, {7})), "558");
}

TEST(RtpDecoding, EventReportsJoinIntoKeys) {
  Call c;
  c.samples.assign(200000, 0);
  // A long key in segments, and a key whose first reports are lost.
  c.keys = {{'7', 800, 150000, 5}, {'D', 160000, 161600, 5}};
  RtpSendSettings s;
  s.transport = DtmfTransport::Rfc4733;
  s.eventPayloadType = 96;
  std::vector<Frame> frames = Records(Send(c, s));
  std::vector<Frame> kept;
  for (const Frame& f : frames) {
    const std::uint8_t* rtp = f.data.data() + kUdpFrameOverhead;
    const bool firstOfD = (rtp[1] & 0x80) != 0 && rtp[12] == 15;
    if (!firstOfD) kept.push_back(f);
  }
  std::vector<RtpStreamKeys> streams = Decode(kept);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(InBand(streams[0]), "");
  EXPECT_EQ(Events(streams[0]), "7D");
  EXPECT_NEAR(streams[0].events[0].start, 0.1, 1e-9);
  EXPECT_NEAR(streams[0].events[0].end, 150000 / 8000.0, 1e-9);
  EXPECT_NEAR(streams[0].events[1].end, 161600 / 8000.0, 1e-9);
  EXPECT_DOUBLE_EQ(streams[0].events[0].level, -5 - 3.17);  // dB against full scale
  // Named, the payload type is the only one read; another finds none.
  RtpDecodeSettings other;
  other.eventPayloadType = 101;
  streams = Decode(kept, other);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(Events(streams[0]), "");
}

TEST(RtpDecoding, StreamsApartByAddressPortAndSsrcInOrderOfTheirFirstPackets) {
  RtpSendSettings a, b, d;
  b.ssrc = 99;
  d.source.port = 7000;
  std::vector<Frame> later = Records(Send(CallOf("12"), a));
  std::vector<Frame> first = Records(Send(CallOf("34"), b));
  std::vector<Frame> third = Records(Send(CallOf("56"), d));
  first.front().seconds = -1;  // the capture's first packet
  std::vector<Frame> all;
  for (std::size_t i = 0; i < later.size(); ++i) {
    all.push_back(first[i]);
    all.push_back(later[i]);
    all.push_back(third[i]);
  }
  std::vector<RtpStreamKeys> streams = Decode(all);
  ASSERT_EQ(streams.size(), 3u);
  EXPECT_EQ(streams[0].ssrc, 99u);
  EXPECT_EQ(InBand(streams[0]), "34");
  EXPECT_EQ(InBand(streams[1]), "12");
  EXPECT_EQ(InBand(streams[2]), "56");
  // Times count from the capture's first packet, 1 s before the others.
  EXPECT_NEAR(streams[1].inBand[0].start, 1.1, 0.01);
  RtpDecodeSettings port;
  port.port = 7000;
  streams = Decode(all, port);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(InBand(streams[0]), "56");
}

TEST(RtpDecoding, PacketsThatAreNoRtpStreamAreNotOne) {
  // Lone packets, and packets whose sequence never follows on.
  RtpDecoder decoder;
  Bytes frame;
  for (int i = 0; i < 50; ++i) {
    Bytes rtp(172, 0);
    RtpHeader h;
    h.sequence = static_cast<std::uint16_t>(i * 7919);
    h.ssrc = 5;
    PutRtpHeader(rtp.data(), h);
    BuildUdpFrame({}, {}, 0, rtp.data(), rtp.size(), frame);
    decoder.Take(i, 1, frame.data(), frame.size());
  }
  EXPECT_TRUE(decoder.Finish().empty());
}

TEST(RtpDecoding, AtMostTheMostStreamsAlsoWhenAllWaitedAtOnce) {
  // Every flow's first packet before any second one: none is a stream yet
  // while the flows pile up.
  RtpDecoder decoder;
  Bytes frame;
  const std::size_t flows = RtpDecoder::kMaxStreams + 10;
  for (std::uint16_t sequence = 0; sequence < 2; ++sequence) {
    for (std::size_t i = 0; i < flows; ++i) {
      Bytes rtp(172, 0xFF);
      RtpHeader h;
      h.sequence = sequence;
      h.timestamp = 160u * sequence;
      h.ssrc = static_cast<std::uint32_t>(i);
      PutRtpHeader(rtp.data(), h);
      BuildUdpFrame({}, {}, 0, rtp.data(), rtp.size(), frame);
      decoder.Take(sequence, 1, frame.data(), frame.size());
    }
  }
  const std::vector<RtpStreamKeys> streams = decoder.Finish();
  ASSERT_EQ(streams.size(), RtpDecoder::kMaxStreams);
  EXPECT_EQ(streams.back().ssrc, RtpDecoder::kMaxStreams - 1);
  EXPECT_TRUE(decoder.StreamsLeftOut());
}

// ---- pcap files through libpcap

class PcapFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PcapReadingAvailable()) GTEST_SKIP() << "built without libpcap";
  }
  // Reads the file into the decoder; the reader's status at the end.
  Status Read(const Bytes& bytes, std::string& keys) {
    testing::WriteBytes(path, bytes);
    PcapReader reader;
    Status s = reader.Open(path.c_str());
    if (!s.ok()) return s;
    RtpDecoder decoder;
    PcapPacket p;
    while (reader.Next(p)) decoder.Take(p.seconds, p.linkType, p.data, p.size);
    keys.clear();
    for (const RtpStreamKeys& k : decoder.Finish()) keys += InBand(k);
    return reader.status();
  }
  testing::TempDir dir;
  std::string path = dir.File("call.pcap");
};

TEST_F(PcapFiles, ReadWhatTheSenderWrote) {
  std::string keys;
  ASSERT_TRUE(Read(Send(CallOf("147"), {}), keys).ok());
  EXPECT_EQ(keys, "147");
}

TEST_F(PcapFiles, FailuresPartWayKeepTheKeysBefore) {
  const Bytes good = Send(CallOf("147"), {});
  const std::size_t record = 16 + kUdpFrameOverhead + 12 + 160;
  // Cut inside the packets after the second key.
  Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(24 + 25 * record + 30));
  std::string keys;
  Status s = Read(cut, keys);
  EXPECT_EQ(s.code(), StatusCode::FileError);
  EXPECT_NE(s.reason().find("truncated"), std::string::npos) << s.reason();
  EXPECT_EQ(keys, "14");
  // A record longer than the snapshot length.
  Bytes longer = good;
  const std::size_t at = 24 + 25 * record + 8;
  longer[at] = 0xFF, longer[at + 1] = 0xFF, longer[at + 2] = 0x0F;
  s = Read(longer, keys);
  EXPECT_EQ(s.code(), StatusCode::FileError);
  EXPECT_EQ(keys, "14");
  EXPECT_EQ(s.reason().find('\n'), std::string::npos);
  // A link type that is not read.
  Bytes other = good;
  other[20] = 147;
  s = Read(other, keys);
  EXPECT_EQ(s.code(), StatusCode::Unsupported);
  EXPECT_EQ(s.reason(), "link type 147 is not read");
}

TEST(PcapMagic, PcapAndPcapngAreKnownByTheirFirstBytes) {
  const std::pair<Bytes, bool> cases[] = {
      {{0xD4, 0xC3, 0xB2, 0xA1}, true}, {{0xA1, 0xB2, 0xC3, 0xD4}, true},
      {{0x4D, 0x3C, 0xB2, 0xA1}, true}, {{0xA1, 0xB2, 0x3C, 0x4D}, true},
      {{0x0A, 0x0D, 0x0D, 0x0A}, true}, {{'R', 'I', 'F', 'F'}, false},
      {{0xD4, 0xC3, 0xB2}, false},      {{0, 0, 0, 0}, false},
  };
  for (const auto& [bytes, pcap] : cases) EXPECT_EQ(IsPcapMagic(bytes.data(), bytes.size()), pcap);
}

}  // namespace
}  // namespace dialwav
