// SPDX-License-Identifier: MIT
#include "dialwav/rtp/rtp_sender.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "dialwav/riff/g711.h"

namespace dialwav {
namespace {

// The duration field of an event report is 16 bits wide, so 65535 samples is the longest time one
// segment can state.
constexpr std::uint64_t kSegmentLimit = 0xFFFF;
constexpr int kEndCopies = 3;
// 1000000 / 8000 is exactly 125, so packet times computed from sample counts gather no rounding
// error.
constexpr std::uint64_t kMicrosecondsPerSample = 1000000 / RtpSendSettings::kClockRate;

}  // namespace

// Each tone's power goes as its peak squared, so the squares are added before the logarithm. Two
// tones of peak 3276.7 give a ratio of 0.02, or -16.99 dB; in mu-law that is -13.82 dBm0, returned
// as 14. Louder than 0 dBm0 is held at 0.
std::uint8_t ToneVolume(double lowPeak, double highPeak, bool alaw) {
  constexpr double kFullScale = 32767.0;
  const double ratio = (lowPeak * lowPeak + highPeak * highPeak) / (kFullScale * kFullScale);
  // Written as a negation so that NaN is caught along with zero; neither may reach log10, and both
  // count as the quietest volume.
  if (!(ratio > 0.0)) return 63;
  const double dbm0 = 10.0 * std::log10(ratio) + (alaw ? 3.14 : 3.17);
  const double volume = std::round(-dbm0);
  return static_cast<std::uint8_t>(std::clamp(volume, 0.0, 63.0));
}

// All event packets are planned here, before any audio arrives, and sorted by interval;
// SendInterval later only walks that list. Nothing in the object changes until every check has
// passed, so a refused call leaves the earlier state as it was.
Status RtpPcapSender::Begin(File& file, const RtpSendSettings& settings, std::vector<RtpKey> keys) {
  if (settings.ptimeMs != 10 && settings.ptimeMs != 20 && settings.ptimeMs != 30) {
    return Status::InvalidArgument("a packet time of " + DecimalText(settings.ptimeMs) +
                                   " ms; 10, 20 or 30 are sent");
  }
  if (settings.payloadType != 0 && settings.payloadType != 8) {
    return Status::InvalidArgument("payload type " + DecimalText(settings.payloadType) +
                                   "; 0 (PCMU) or 8 (PCMA) are sent");
  }
  // With the marker bit set, types 72-76 make the second header byte 200-204, which ParseRtp takes
  // for RTCP. A type equal to the audio's would leave a receiver unable to tell the two apart.
  if (settings.eventPayloadType > 127 || settings.eventPayloadType == settings.payloadType ||
      (settings.eventPayloadType >= 72 && settings.eventPayloadType <= 76)) {
    return Status::InvalidArgument("event payload type " +
                                   DecimalText(settings.eventPayloadType) +
                                   ": 0-127, not the audio's nor 72-76 (taken as RTCP)");
  }
  // A key may start on the very sample where the one before ends. The order matters beyond the
  // events: Silence does a binary search over the ends, which must therefore ascend.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (DtmfEventCode(keys[i].key) < 0 || keys[i].end < keys[i].start ||
        (i > 0 && keys[i].start < keys[i - 1].end)) {
      return Status::InvalidArgument("the keys are not in time order, apart");
    }
  }
  file_ = &file;
  settings_ = settings;
  keys_ = std::move(keys);
  samplesPerPacket_ = settings.ptimeMs * (RtpSendSettings::kClockRate / 1000);
  sequence_ = settings.firstSequence;
  taken_ = interval_ = packets_ = 0;
  nextEvent_ = 0;
  packet_.clear();
  events_.clear();
  if (settings.transport != DtmfTransport::InBand) {
    const std::uint64_t p = samplesPerPacket_;
    for (const RtpKey& key : keys_) {
      // An empty key passes the checks but has no duration to report, so it gets no packets.
      if (key.end <= key.start) continue;
      TelephoneEvent e;
      e.event = static_cast<std::uint8_t>(DtmfEventCode(key.key));
      e.volume = key.volume;
      // The last interval is the one holding sample end - 1, hence the rounding up and the minus
      // 1. With p = 160, a key [400, 1000) covers intervals 2 to 6 with durations 80, 240, 400,
      // 560 and 600; the last report goes out in intervals 6, 7 and 8.
      const std::uint64_t first = key.start / p, last = (key.end + p - 1) / p - 1;
      std::uint64_t segment = key.start;
      bool marker = true;
      for (std::uint64_t k = first; k <= last; ++k) {
        const std::uint64_t reached = std::min((k + 1) * p, key.end);
        // For a key starting at 0 with p = 160, interval 409 reaches 65600. The 65535 report is
        // queued for intervals 409, 410 and 411, and the new segment at 65535 starts in 409 with
        // duration 65.
        while (reached - segment > kSegmentLimit) {
          e.end = false;
          e.duration = static_cast<std::uint16_t>(kSegmentLimit);
          for (int c = 0; c < kEndCopies; ++c) events_.push_back({k + c, segment, marker, e});
          marker = false;
          segment += kSegmentLimit;
        }
        e.end = k == last;
        e.duration = static_cast<std::uint16_t>(reached - segment);
        // Copies may fall in intervals past the key's end, even into those of the next key, which
        // is why the list has to be sorted afterwards.
        for (int c = 0; c < (e.end ? kEndCopies : 1); ++c) {
          events_.push_back({k + c, segment, marker && c == 0, e});
        }
        marker = false;
      }
    }
    // Packets of one interval keep the order in which they were made.
    std::stable_sort(events_.begin(), events_.end(),
                     [](const EventPacket& a, const EventPacket& b) { return a.interval < b.interval; });
  }
  Status s = pcap_.Begin(file);
  begun_ = s.ok();
  return s;
}

// Blanks the parts of this block that lie under a key, in Rfc4733 mode only. It reads taken_ as
// the position of samples[0], so Write must call it before advancing taken_.
void RtpPcapSender::Silence(std::int16_t* samples, std::size_t count) const {
  if (settings_.transport != DtmfTransport::Rfc4733) return;
  const std::uint64_t from = taken_, to = taken_ + count;
  // The first key that ends after the block's start.
  auto key = std::upper_bound(keys_.begin(), keys_.end(), from,
                              [](std::uint64_t at, const RtpKey& k) { return at < k.end; });
  for (; key != keys_.end() && key->start < to; ++key) {
    const std::uint64_t a = std::max(key->start, from), b = std::min(key->end, to);
    if (a < b) std::fill(samples + (a - from), samples + (b - from), std::int16_t{0});
  }
}

// Accepts blocks of any size: samples are encoded into packet_, and an interval goes out each time
// it fills. A partly filled packet stays for the next call or for Finish.
Status RtpPcapSender::Write(const std::int16_t* samples, std::size_t count) {
  if (!begun_) return Status::InvalidArgument("the RTP stream was not begun");
  const bool alaw = settings_.payloadType == 8;
  while (count > 0) {
    const std::size_t n = std::min<std::size_t>(count, samplesPerPacket_ - packet_.size());
    // Silence overwrites samples, so it works on a copy and the caller's buffer stays untouched.
    scratch_.assign(samples, samples + n);
    Silence(scratch_.data(), n);
    for (std::int16_t v : scratch_) packet_.push_back(alaw ? LinearToAlaw(v) : LinearToUlaw(v));
    taken_ += n;
    samples += n;
    count -= n;
    if (packet_.size() == samplesPerPacket_) {
      Status s = SendInterval(packet_.data());
      if (!s.ok()) return s;
      packet_.clear();
    }
  }
  return Status::Success();
}

Status RtpPcapSender::Finish() {
  if (!begun_) return Status::InvalidArgument("the RTP stream was not begun");
  if (!packet_.empty()) {
    // Silence has to be encoded by the law in use, as a zero byte is not a zero sample in G.711.
    const std::uint8_t silence = settings_.payloadType == 8 ? LinearToAlaw(0) : LinearToUlaw(0);
    packet_.resize(samplesPerPacket_, silence);
    Status s = SendInterval(packet_.data());
    if (!s.ok()) return s;
    packet_.clear();
  }
  // Events can outlast the audio, through the repeated end packets or keys beyond the last sample.
  // Each pass advances one interval, with or without an event in it, so pcap times keep their
  // spacing.
  while (nextEvent_ < events_.size()) {
    Status s = SendInterval(nullptr);
    if (!s.ok()) return s;
  }
  // Cleared so that further Write or Finish calls are refused until the next Begin.
  begun_ = false;
  return pcap_.Finish();
}

// Sends one interval's audio, if there is any, then the events planned for it. The interval number
// advances only when all of them were written.
Status RtpPcapSender::SendInterval(const std::uint8_t* audio) {
  if (audio != nullptr) {
    Status s = Send(interval_, false, settings_.payloadType, interval_ * samplesPerPacket_, audio,
                    samplesPerPacket_);
    if (!s.ok()) return s;
  }
  // The list is sorted by interval and each interval is visited in turn, so comparing with the
  // next entry is enough; no event is left behind.
  for (; nextEvent_ < events_.size() && events_[nextEvent_].interval == interval_; ++nextEvent_) {
    const EventPacket& e = events_[nextEvent_];
    std::uint8_t payload[kTelephoneEventSize];
    PutTelephoneEvent(payload, e.event);
    Status s = Send(interval_, e.marker, settings_.eventPayloadType, e.timestamp, payload,
                    sizeof payload);
    if (!s.ok()) return s;
  }
  ++interval_;
  return Status::Success();
}

// Wraps the payload in RTP, then in a UDP frame, and writes that as one pcap record. The interval
// sets the capture time, while the timestamp is passed separately because an event keeps its
// segment's start over many intervals.
Status RtpPcapSender::Send(std::uint64_t interval, bool marker, std::uint8_t payloadType,
                           std::uint64_t timestamp, const std::uint8_t* payload,
                           std::size_t size) {
  std::vector<std::uint8_t> rtp(kRtpHeaderSize + size);
  RtpHeader h;
  h.marker = marker;
  h.payloadType = payloadType;
  // Audio and events draw on the same counter, which wraps from 65535 to 0.
  h.sequence = sequence_++;
  // Added in 64 bits and cut to 32, so the RTP timestamp wraps as the field does.
  h.timestamp = static_cast<std::uint32_t>(settings_.firstTimestamp + timestamp);
  h.ssrc = settings_.ssrc;
  PutRtpHeader(rtp.data(), h);
  std::copy(payload, payload + size, rtp.begin() + kRtpHeaderSize);
  BuildUdpFrame(settings_.source, settings_.destination, static_cast<std::uint16_t>(packets_),
                rtp.data(), rtp.size(), frame_);
  // Interval 75 of 160 samples gives 75 * 160 * 125 = 1500000, that is 1 second and 500000
  // microseconds after startSeconds.
  const std::uint64_t micro = interval * samplesPerPacket_ * kMicrosecondsPerSample;
  Status s = pcap_.Write(settings_.startSeconds + micro / 1000000,
                         static_cast<std::uint32_t>(micro % 1000000), frame_.data(), frame_.size());
  if (s.ok()) ++packets_;
  return s;
}

}  // namespace dialwav
