// SPDX-License-Identifier: MIT
#include "dialwav/rtp/rtp_decode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>

#include "dialwav/riff/g711.h"

namespace dialwav {
namespace {

constexpr double kRate = 8000.0;
constexpr std::int64_t kSegmentLimit = 0xFFFF;
// Packets of a flow kept until it is taken as a stream, and the bytes that
// all flows not yet taken may keep.
constexpr std::size_t kMaxPending = 100;
constexpr std::size_t kMaxPendingBytes = 8u << 20;
// The reorder window's slots: more than RtpDecoder::kMaxMisorder, a power of 2.
constexpr std::int64_t kSlots = 128;
// Extended sequence numbers start here, so that packets before the first
// one seen stay positive.
constexpr std::int64_t kFirstExtended = std::int64_t{1} << 20;

struct Packet {
  double time = 0;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint8_t payloadType = 0;
  bool marker = false;
  std::vector<std::uint8_t> payload;
};

// What a packet kept costs, its key's share included.
std::size_t Cost(const Packet& p) { return sizeof(Packet) + 64 + p.payload.size(); }

struct EventReport {
  std::int64_t duration = 0;
  bool end = false;
  std::uint8_t volume = 0;
};
// The reports of one payload type, by (media position, code).
struct EventType {
  bool excluded = false;
  std::map<std::pair<std::int64_t, int>, EventReport> reports;
};

std::array<std::int16_t, 256> Table(bool alaw) {
  std::array<std::int16_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    const auto code = static_cast<std::uint8_t>(i);
    t[static_cast<std::size_t>(i)] = alaw ? AlawToLinear(code) : UlawToLinear(code);
  }
  return t;
}

struct Stream {
  Stream(std::uint32_t ssrc, const RtpEndpoint& from, const RtpEndpoint& to, std::uint64_t order,
         double firstTime, const DtmfDetectorSettings& settings)
      : ssrc(ssrc), source(from), destination(to), order(order), firstTime(firstTime),
        detector(8000, settings) {}

  std::uint32_t ssrc;
  RtpEndpoint source, destination;
  std::uint64_t order;  // of its first packet in the capture
  double firstTime;

  // Sequence.
  bool started = false;
  std::uint16_t maxSequence = 0;
  std::int64_t maxExtended = 0, nextExtended = 0, lastEmitted = -1;
  bool lostSinceAudio = false;  // a number was missing since the last audio packet
  bool badKnown = false;  // bad: a packet far off the sequence
  std::uint16_t badSequence = 0;
  Packet bad;
  std::vector<Packet> slots = std::vector<Packet>(kSlots);
  std::vector<std::int64_t> slotExtended = std::vector<std::int64_t>(kSlots, -1);

  // Timestamps: media position = extended timestamp - base.
  bool timed = false;
  std::uint32_t lastTimestamp = 0;
  std::int64_t lastExtendedTimestamp = 0, base = 0;

  // Audio: media samples covered, samples given to the detector, and where
  // they part: (detector sample, media sample) from each shortened fill on.
  int audioPayloadType = -1;
  DtmfDetector detector;
  std::int64_t written = 0, fed = 0;
  std::int64_t longestPacket = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> breaks;
  std::vector<std::pair<std::int64_t, std::int64_t>> lossFills;  // in detector samples
  std::vector<std::int16_t> linear;  // the first `gathered`: not yet given to the detector
  std::size_t gathered = 0;

  std::map<int, EventType> eventTypes;
};

}  // namespace

std::string RtpStreamKeys::PayloadName() const {
  if (audioPayloadType == 0) return "PCMU";
  if (audioPayloadType == 8) return "PCMA";
  return "telephone-event";
}

std::string RtpStreamKeys::Keys(const std::vector<RtpKeyHeard>& keys) {
  std::string text;
  for (const RtpKeyHeard& k : keys) text += k.key;
  return text;
}

struct rtp_detail::DecoderState {
  explicit DecoderState(RtpDecodeSettings s) : settings(s) {}

  RtpDecodeSettings settings;
  bool anyPacket = false;
  double firstTime = 0;
  std::uint64_t packets = 0;
  const std::array<std::int16_t, 256> ulaw = Table(false), alaw = Table(true);

  struct Flow {
    int stream = -1;  // index into streams once taken
    std::uint64_t order = 0;
    double firstTime = 0;
    std::vector<Packet> pending;
  };
  std::unordered_map<std::string, Flow> flows;
  std::size_t pendingBytes = 0;
  std::vector<std::unique_ptr<Stream>> streams;
  bool leftOut = false;
  Packet scratch;
  std::string key, lastKey;
  Flow* lastFlow = nullptr;

  void Arrive(Stream& s, Packet& p);
  void Place(Stream& s, Packet& p, std::int64_t extended);
  void Feed(Stream& s, bool last);
  static std::int16_t* Room(Stream& s, std::size_t n);
  void Emit(Stream& s, Packet& p);
  void Audio(Stream& s, const Packet& p, std::int64_t position);
  void Leave(Stream& s, std::size_t slot, std::int64_t extended);
  void Events(Stream& s, const Packet& p, std::int64_t position);
  void FlushWindow(Stream& s, std::int64_t upTo);
  std::vector<RtpKeyHeard> InBandKeys(Stream& s);
  std::vector<RtpKeyHeard> EventKeys(const Stream& s, int& payloadType) const;
  double MediaSeconds(const Stream& s, double detectorSeconds) const;
};

RtpDecoder::RtpDecoder(RtpDecodeSettings settings) : state_(std::make_unique<rtp_detail::DecoderState>(settings)) {}
RtpDecoder::~RtpDecoder() = default;

void RtpDecoder::Take(double seconds, std::uint32_t linkType, const std::uint8_t* data,
                      std::size_t size) {
  rtp_detail::DecoderState& st = *state_;
  if (!st.anyPacket) {
    st.anyPacket = true;
    st.firstTime = seconds;
  }
  const std::uint64_t order = st.packets++;
  UdpDatagram udp;
  if (!FindUdpPayload(linkType, data, size, udp)) return;
  if (st.settings.port >= 0 && udp.source.port != st.settings.port &&
      udp.destination.port != st.settings.port) {
    return;
  }
  RtpHeader h;
  if (!ParseRtp(udp.payload, udp.size, h)) return;

  // The packet in the decoder's scratch, whose payload's memory a slot of
  // the window hands back in turn.
  Packet& p = st.scratch;
  p.time = seconds;
  p.sequence = h.sequence;
  p.timestamp = h.timestamp;
  p.payloadType = h.payloadType;
  p.marker = h.marker;
  p.payload.assign(h.payload, h.payload + h.payloadSize);

  std::string& key = st.key;
  key.assign(42, '\0');
  std::memcpy(key.data(), udp.source.address.data(), 16);
  std::memcpy(key.data() + 16, udp.destination.address.data(), 16);
  key[32] = static_cast<char>(udp.source.port >> 8);
  key[33] = static_cast<char>(udp.source.port & 0xFF);
  key[34] = static_cast<char>(udp.destination.port >> 8);
  key[35] = static_cast<char>(udp.destination.port & 0xFF);
  key[36] = static_cast<char>(udp.source.v6);
  key[37] = static_cast<char>(udp.destination.v6);
  for (int i = 0; i < 4; ++i) key[38 + i] = static_cast<char>((h.ssrc >> (8 * i)) & 0xFF);
  // Most packets are of the stream of the packet before.
  if (st.lastFlow != nullptr && key == st.lastKey) {
    st.Arrive(*st.streams[static_cast<std::size_t>(st.lastFlow->stream)], p);
    return;
  }
  auto found = st.flows.find(key);
  if (found == st.flows.end()) {
    if (st.streams.size() >= RtpDecoder::kMaxStreams) {
      st.leftOut = true;
      return;
    }
    found = st.flows.emplace(key, rtp_detail::DecoderState::Flow{}).first;
  }
  rtp_detail::DecoderState::Flow& flow = found->second;
  if (flow.stream >= 0) {
    st.lastFlow = &flow;
    st.lastKey = key;
    st.Arrive(*st.streams[static_cast<std::size_t>(flow.stream)], p);
    return;
  }
  if (flow.pending.empty()) {
    flow.order = order;
    flow.firstTime = seconds;
  }
  // Taken once a packet follows one before it in sequence.
  bool follows = false;
  for (const Packet& q : flow.pending) {
    if (static_cast<std::uint16_t>(q.sequence + 1) == p.sequence) follows = true;
  }
  if (!follows) {
    if (flow.pending.size() == kMaxPending) {
      st.pendingBytes -= Cost(flow.pending.front());
      flow.pending.erase(flow.pending.begin());
    }
    st.pendingBytes += Cost(p);
    flow.pending.push_back(p);
    if (st.pendingBytes > kMaxPendingBytes) {
      // Bounded memory before any stream is known: the flows not taken
      // start over.
      for (auto it = st.flows.begin(); it != st.flows.end();) {
        it = it->second.stream < 0 ? st.flows.erase(it) : std::next(it);
      }
      st.lastFlow = nullptr;
      st.pendingBytes = 0;
    }
    return;
  }
  // Flows may wait in numbers before any is taken: the bound holds here too.
  if (st.streams.size() >= RtpDecoder::kMaxStreams) {
    st.leftOut = true;
    for (const Packet& q : flow.pending) st.pendingBytes -= Cost(q);
    st.flows.erase(found);
    return;
  }
  flow.stream = static_cast<int>(st.streams.size());
  st.streams.push_back(
      std::make_unique<Stream>(h.ssrc, udp.source, udp.destination, flow.order, flow.firstTime,
                               st.settings.detector));
  Stream& s = *st.streams.back();
  for (Packet& q : flow.pending) {
    st.pendingBytes -= Cost(q);
    st.Arrive(s, q);
  }
  flow.pending.clear();
  flow.pending.shrink_to_fit();
  st.Arrive(s, p);
}

// Takes the packet into the window; p keeps what it held or a slot's old
// contents.
void rtp_detail::DecoderState::Arrive(Stream& s, Packet& p) {
  std::int64_t extended;
  if (!s.started) {
    s.started = true;
    s.maxSequence = p.sequence;
    s.maxExtended = extended = kFirstExtended;
    // Room for packets that were sent before this one and arrive after it.
    s.nextExtended = extended - (RtpDecoder::kMaxMisorder - 1);
  } else {
    const int d = static_cast<std::int16_t>(static_cast<std::uint16_t>(p.sequence - s.maxSequence));
    // Ahead by less than a dropout, or behind by less than a misorder.
    if (d > -RtpDecoder::kMaxMisorder && d < RtpDecoder::kMaxDropout) {
      extended = s.maxExtended + d;
    } else if (s.badKnown && p.sequence == s.badSequence) {
      // A restart of the sequence: what the window holds leaves first, then
      // the packet that began the new sequence, then this one.
      FlushWindow(s, s.maxExtended);
      s.badKnown = false;
      s.nextExtended = s.maxExtended + 1;
      s.maxExtended = s.nextExtended;
      s.maxSequence = s.bad.sequence;
      Place(s, s.bad, s.maxExtended);
      extended = s.maxExtended + 1;
    } else {
      // Perhaps the first packet of a new sequence: kept until the next
      // one says so.
      s.badKnown = true;
      s.badSequence = static_cast<std::uint16_t>(p.sequence + 1);
      std::swap(s.bad, p);
      return;
    }
    if (extended > s.maxExtended) {
      s.maxExtended = extended;
      s.maxSequence = p.sequence;
    }
  }
  Place(s, p, extended);
}

// Puts the packet of extended number `extended` into the window, and lets
// go what leaves it.
void rtp_detail::DecoderState::Place(Stream& s, Packet& p, std::int64_t extended) {
  if (extended < s.nextExtended) return;  // late, or a repeat of one that left
  const auto slot = static_cast<std::size_t>(extended & (kSlots - 1));
  // A number still missing after kMaxMisorder newer ones is lost.
  FlushWindow(s, s.maxExtended - RtpDecoder::kMaxMisorder);
  if (extended < s.nextExtended) return;
  if (s.slotExtended[slot] == extended) return;  // a repeat
  s.slotExtended[slot] = extended;
  std::swap(s.slots[slot], p);
  // What is next in sequence leaves at once.
  for (;;) {
    const auto at = static_cast<std::size_t>(s.nextExtended & (kSlots - 1));
    if (s.slotExtended[at] != s.nextExtended) break;
    Leave(s, at, s.nextExtended++);
  }
}

// Lets every packet up to extended number upTo leave, in order, passing
// over the numbers that are missing.
void rtp_detail::DecoderState::FlushWindow(Stream& s, std::int64_t upTo) {
  for (; s.nextExtended <= upTo; ++s.nextExtended) {
    const auto at = static_cast<std::size_t>(s.nextExtended & (kSlots - 1));
    if (s.slotExtended[at] == s.nextExtended) Leave(s, at, s.nextExtended);
  }
}

void rtp_detail::DecoderState::Leave(Stream& s, std::size_t slot, std::int64_t extended) {
  s.slotExtended[slot] = -1;
  if (s.lastEmitted >= 0 && extended - s.lastEmitted > 1) s.lostSinceAudio = true;
  s.lastEmitted = extended;
  Emit(s, s.slots[slot]);
}

void rtp_detail::DecoderState::Emit(Stream& s, Packet& p) {
  if (!s.timed) {
    s.timed = true;
    s.lastTimestamp = p.timestamp;
    s.lastExtendedTimestamp = s.base = p.timestamp;
  } else {
    const std::int32_t d = static_cast<std::int32_t>(p.timestamp - s.lastTimestamp);
    s.lastExtendedTimestamp += d;
    s.lastTimestamp = p.timestamp;
  }
  const std::int64_t position = s.lastExtendedTimestamp - s.base;
  if (p.payloadType == 0 || p.payloadType == 8) {
    Audio(s, p, position);
  } else {
    Events(s, p, position);
  }
}

void rtp_detail::DecoderState::Audio(Stream& s, const Packet& p, std::int64_t position) {
  if (s.audioPayloadType < 0) s.audioPayloadType = p.payloadType;
  const auto length = static_cast<std::int64_t>(p.payload.size());
  if (length == 0) return;
  if (position + length <= s.written) {
    // Wholly behind what was played: a repeat, unless the timestamps
    // jumped back (a new base, on a restart), which the audio follows.
    if (s.written - position <= static_cast<std::int64_t>(kRate)) return;
    s.base += position - s.written;
    position = s.written;
  }
  std::int64_t skip = 0;
  if (position < s.written) {
    skip = s.written - position;
  } else if (position > s.written) {
    const std::int64_t gap = position - s.written;
    const std::int64_t fill = std::min(gap, RtpDecoder::kMaxFill);
    if (s.lostSinceAudio && gap <= s.longestPacket) s.lossFills.emplace_back(s.fed, s.fed + fill);
    std::fill_n(Room(s, static_cast<std::size_t>(fill)), fill, std::int16_t{0});
    s.fed += fill;
    s.written = position;
    if (fill < gap) s.breaks.emplace_back(s.fed, s.written);
  }
  s.longestPacket = std::max(s.longestPacket, length);
  s.lostSinceAudio = false;
  const std::int16_t* table = p.payloadType == 8 ? alaw.data() : ulaw.data();
  const auto n = static_cast<std::size_t>(length - skip);
  const std::uint8_t* from = p.payload.data() + skip;
  std::int16_t* to = Room(s, n);
  // A payload of one code (silence, mostly) is a fill.
  if (n > 1 && std::memcmp(from, from + 1, n - 1) == 0) {
    std::fill_n(to, n, table[from[0]]);
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = table[from[i]];
  }
  Feed(s, false);
  s.fed += length - skip;
  s.written += length - skip;
}

void rtp_detail::DecoderState::Events(Stream& s, const Packet& p, std::int64_t position) {
  const int type = p.payloadType;
  const std::size_t size = p.payload.size();
  if (settings.eventPayloadType >= 0) {
    if (type != settings.eventPayloadType || size < kTelephoneEventSize) return;
  } else {
    EventType& t = s.eventTypes[type];
    if (t.excluded) return;
    if (size != kTelephoneEventSize || p.payload[0] > 15) {
      t.excluded = true;
      t.reports.clear();
      return;
    }
  }
  EventType& t = s.eventTypes[type];
  // Several events in one packet follow each other from its timestamp.
  std::int64_t at = position;
  for (std::size_t i = 0; i + kTelephoneEventSize <= size; i += kTelephoneEventSize) {
    const TelephoneEvent e = GetTelephoneEvent(p.payload.data() + i);
    if (e.duration == 0) continue;
    EventReport& r = t.reports[{at, e.event}];
    r.duration = std::max<std::int64_t>(r.duration, e.duration);
    r.end = r.end || e.end;
    r.volume = e.volume;
    at += e.duration;
  }
}

// Room for n more samples for the detector, which the caller fills.
std::int16_t* rtp_detail::DecoderState::Room(Stream& s, std::size_t n) {
  if (s.linear.size() < s.gathered + n) s.linear.resize(s.gathered + n);
  std::int16_t* at = s.linear.data() + s.gathered;
  s.gathered += n;
  return at;
}

// Hands the samples gathered to the detector in blocks (its keys do not
// depend on how the input is cut), or all of them when last is set.
void rtp_detail::DecoderState::Feed(Stream& s, bool last) {
  constexpr std::size_t kBlock = 65536;
  if (s.gathered < kBlock && !last) return;
  s.detector.Process(s.linear.data(), s.gathered);
  s.gathered = 0;
}

double rtp_detail::DecoderState::MediaSeconds(const Stream& s, double detectorSeconds) const {
  const double sample = detectorSeconds * kRate;
  double media = sample;
  // The last shortened fill at or before the sample moves it on.
  auto it = std::upper_bound(s.breaks.begin(), s.breaks.end(), sample,
                             [](double v, const std::pair<std::int64_t, std::int64_t>& b) {
                               return v < static_cast<double>(b.first);
                             });
  if (it != s.breaks.begin()) {
    --it;
    media = sample - static_cast<double>(it->first) + static_cast<double>(it->second);
  }
  return s.firstTime - firstTime + media / kRate;
}

std::vector<RtpKeyHeard> rtp_detail::DecoderState::InBandKeys(Stream& s) {
  Feed(s, true);
  s.detector.Finish();
  const std::vector<DtmfTone> tones = s.detector.TakeTones();
  std::vector<DtmfTone> joined;
  // Near a fill: within the detector's reach of a tone's edge (its
  // 16 ms windows and the 16 ms that end a run).
  constexpr double kReach = 0.04;
  for (const DtmfTone& t : tones) {
    if (!joined.empty() && joined.back().key == t.key) {
      const DtmfTone& last = joined.back();
      bool bridged = false;
      for (const auto& f : s.lossFills) {
        const double from = static_cast<double>(f.first) / kRate;
        const double to = static_cast<double>(f.second) / kRate;
        if (last.end >= from - kReach && last.end <= to + kReach && t.start >= from - kReach &&
            t.start <= to + kReach) {
          bridged = true;
        }
      }
      if (bridged) {
        joined.back().end = t.end;
        joined.back().level = std::max(last.level, t.level);
        continue;
      }
    }
    joined.push_back(t);
  }
  std::vector<RtpKeyHeard> keys;
  keys.reserve(joined.size());
  for (const DtmfTone& t : joined) {
    keys.push_back({t.key, MediaSeconds(s, t.start), MediaSeconds(s, t.end), t.level,
                    RtpKeyHeard::Source::InBand});
  }
  return keys;
}

std::vector<RtpKeyHeard> rtp_detail::DecoderState::EventKeys(const Stream& s, int& payloadType) const {
  std::vector<RtpKeyHeard> keys;
  payloadType = -1;
  for (const auto& [type, t] : s.eventTypes) {
    if (t.excluded || t.reports.empty()) continue;
    if (payloadType < 0) payloadType = type;
    // By position: a segment that continues the one before joins it.
    std::int64_t start = 0, end = 0, segment = -1;
    int code = -1;
    std::uint8_t volume = 0;
    bool open = false;  // the last segment ended at 65535 without its end
    const double fullScaleDbm0 = s.audioPayloadType == 8 ? 3.14 : 3.17;
    const auto close = [&] {
      if (code >= 0) {
        keys.push_back({DtmfEventKey(code), s.firstTime - firstTime + start / kRate,
                        s.firstTime - firstTime + end / kRate,
                        -static_cast<double>(volume) - fullScaleDbm0,
                        RtpKeyHeard::Source::Rfc4733});
      }
    };
    for (const auto& [at, r] : t.reports) {
      const std::int64_t position = at.first;
      if (open && at.second == code && position == segment + kSegmentLimit) {
        segment = position;
        end = position + r.duration;
        open = r.duration == kSegmentLimit && !r.end;
        continue;
      }
      close();
      code = at.second;
      start = segment = position;
      end = position + r.duration;
      volume = r.volume;
      open = r.duration == kSegmentLimit && !r.end;
    }
    close();
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [](const RtpKeyHeard& a, const RtpKeyHeard& b) { return a.start < b.start; });
  return keys;
}

bool RtpDecoder::StreamsLeftOut() const { return state_->leftOut; }

std::vector<RtpStreamKeys> RtpDecoder::Finish() {
  rtp_detail::DecoderState& st = *state_;
  std::vector<Stream*> order;
  for (auto& s : st.streams) order.push_back(s.get());
  std::sort(order.begin(), order.end(),
            [](const Stream* a, const Stream* b) { return a->order < b->order; });
  std::vector<RtpStreamKeys> result;
  for (Stream* s : order) {
    st.FlushWindow(*s, s->maxExtended);
    RtpStreamKeys k;
    k.ssrc = s->ssrc;
    k.source = s->source;
    k.destination = s->destination;
    k.audioPayloadType = s->audioPayloadType;
    k.events = st.EventKeys(*s, k.eventPayloadType);
    if (k.audioPayloadType >= 0) k.inBand = st.InBandKeys(*s);
    if (k.audioPayloadType < 0 && k.eventPayloadType < 0) continue;
    result.push_back(std::move(k));
  }
  st.streams.clear();
  st.flows.clear();
  return result;
}

}  // namespace dialwav
