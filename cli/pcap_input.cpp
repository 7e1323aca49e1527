// SPDX-License-Identifier: MIT
#include "pcap_input.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "command_line.h"
#include "dialwav/rtp/pcap_reader.h"

namespace dialwav::cli {
namespace {

// A file whose first bytes were read already: they come first again.
class PrefixedFile final : public File {
 public:
  PrefixedFile(std::unique_ptr<File> in, const Peeked& p) : in_(std::move(in)), peeked_(p) {}
  bool WriteBlock(const void*, std::size_t) override { return false; }
  bool ReadBlock(void* data, std::size_t count) override {
    return count > 0 && ReadSome(data, count) == count;
  }
  int ReadByte() override {
    if (at_ < peeked_.count) return peeked_.bytes[at_++];
    return in_->ReadByte();
  }
  std::size_t ReadSome(void* data, std::size_t count) override {
    auto* out = static_cast<std::uint8_t*>(data);
    std::size_t n = 0;
    while (n < count && at_ < peeked_.count) out[n++] = peeked_.bytes[at_++];
    return n < count ? n + in_->ReadSome(out + n, count - n) : n;
  }
  bool Skip(std::uint64_t count) override {
    while (count > 0 && at_ < peeked_.count) {
      ++at_;
      --count;
    }
    return count == 0 || in_->Skip(count);
  }
  std::string LastError() const override { return in_->LastError(); }
  bool Flush() override { return true; }
  bool Seek(std::int64_t offset) override {
    if (offset < 0) return false;
    const auto peekedEnd = static_cast<std::int64_t>(peeked_.count);
    if (!in_->Seek(std::max(offset, peekedEnd))) return false;
    at_ = static_cast<std::size_t>(std::min(offset, peekedEnd));
    return true;
  }
  std::int64_t Tell() override {
    if (at_ < peeked_.count) return static_cast<std::int64_t>(at_);
    return in_->Tell();
  }
  std::int64_t Length() override { return in_->Length(); }
  bool Close() override { return in_->Close(); }

 private:
  std::unique_ptr<File> in_;
  Peeked peeked_;
  std::size_t at_ = 0;
};

// Standard input as a stdio stream for libpcap, its peeked bytes first.
#if defined(__GLIBC__)
struct Cookie {
  std::unique_ptr<File> in;
  Peeked peeked;
  std::size_t at = 0;
};
ssize_t CookieRead(void* c, char* buffer, std::size_t size) {
  auto* cookie = static_cast<Cookie*>(c);
  std::size_t n = 0;
  while (n < size && cookie->at < cookie->peeked.count) {
    buffer[n++] = static_cast<char>(cookie->peeked.bytes[cookie->at++]);
  }
  if (n < size) n += cookie->in->ReadSome(buffer + n, size - n);
  return static_cast<ssize_t>(n);
}
int CookieClose(void* c) {
  delete static_cast<Cookie*>(c);
  return 0;
}
std::FILE* InputStream(std::unique_ptr<File> in, const Peeked& peeked) {
  auto* cookie = new Cookie{std::move(in), peeked, 0};
  cookie_io_functions_t io{};
  io.read = CookieRead;
  io.close = CookieClose;
  std::FILE* f = fopencookie(cookie, "rb", io);
  if (f == nullptr) delete cookie;
  return f;
}
#else
// Elsewhere through a temporary file.
std::FILE* InputStream(std::unique_ptr<File> in, const Peeked& peeked) {
  std::FILE* f = std::tmpfile();
  if (f == nullptr) return nullptr;
  std::vector<char> buffer(1 << 16);
  bool good = std::fwrite(peeked.bytes, 1, peeked.count, f) == peeked.count;
  for (std::size_t n; good && (n = in->ReadSome(buffer.data(), buffer.size())) > 0;) {
    good = std::fwrite(buffer.data(), 1, n, f) == n;
  }
  if (!good || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}
#endif

void PrintKeys(const char* source, const std::vector<RtpKeyHeard>& keys, bool events) {
  if (keys.empty()) return;
  if (!events) {
    Line(stdout, std::string("  ") + source + " " + RtpStreamKeys::Keys(keys));
    return;
  }
  for (const RtpKeyHeard& k : keys) {
    char line[96];
    std::snprintf(line, sizeof line, "  %s %c %.3f %.3f %.1f", source, k.key, k.start, k.end,
                  k.level);
    Line(stdout, line);
  }
}

// A stream's keys as JSON Lines, in time order, the audio's first at one
// instant.
void PrintJson(const RtpStreamKeys& s, const char* ssrc) {
  std::vector<RtpKeyHeard> keys = s.inBand;
  keys.insert(keys.end(), s.events.begin(), s.events.end());
  std::stable_sort(keys.begin(), keys.end(),
                   [](const RtpKeyHeard& a, const RtpKeyHeard& b) { return a.start < b.start; });
  for (const RtpKeyHeard& k : keys) {
    char line[192];
    std::snprintf(line, sizeof line,
                  "{\"key\":\"%c\",\"start\":%.3f,\"end\":%.3f,\"level_db\":%.1f,"
                  "\"source\":\"%s\",\"ssrc\":\"%s\"}",
                  k.key, k.start, k.end, k.level,
                  k.source == RtpKeyHeard::Source::InBand ? "inband" : "rfc4733", ssrc);
    Line(stdout, line);
  }
}

}  // namespace

Peeked PeekInput(File& in) {
  Peeked p;
  p.count = in.ReadSome(p.bytes, sizeof p.bytes);
  p.pcap = IsPcapMagic(p.bytes, p.count);
  return p;
}

std::unique_ptr<File> Unpeeked(std::unique_ptr<File> in, const Peeked& peeked) {
  return std::make_unique<PrefixedFile>(std::move(in), peeked);
}

int DecodeCapture(const char* fileName, std::unique_ptr<File> in, const Peeked& peeked,
                  const std::string& shownName, const RtpDecodeSettings& settings,
                  KeyOutput output, const std::string* expected) {
  PcapReader reader;
  Status opened;
  if (!PcapReadingAvailable()) {
    opened = reader.Open(fileName != nullptr ? fileName : "-");
  } else if (in) {
    std::FILE* stream = InputStream(std::move(in), peeked);
    opened = stream != nullptr ? reader.Open(stream)
                               : Status::FileError("standard input cannot be read as a stream");
  } else {
    opened = reader.Open(fileName);
  }
  if (!opened.ok()) {
    Line(stderr, "Cannot read " + shownName + ": " + opened.reason());
    return 1;
  }
  RtpDecoder decoder(settings);
  PcapPacket packet;
  while (reader.Next(packet)) decoder.Take(packet.seconds, packet.linkType, packet.data, packet.size);
  const std::vector<RtpStreamKeys> streams = decoder.Finish();
  std::vector<std::string> differences;
  bool anyKeys = false;
  for (const RtpStreamKeys& s : streams) {
    char ssrc[16];
    std::snprintf(ssrc, sizeof ssrc, "0x%08x", static_cast<unsigned>(s.ssrc));
    const std::string inBand = RtpStreamKeys::Keys(s.inBand);
    const std::string events = RtpStreamKeys::Keys(s.events);
    if (output == KeyOutput::Json) {
      PrintJson(s, ssrc);
    } else {
      Line(stdout, std::string("stream ") + ssrc + " " + s.source.ToString() + " -> " +
                       s.destination.ToString() + " " + s.PayloadName());
      PrintKeys("in-band", s.inBand, output == KeyOutput::Events);
      PrintKeys("rfc4733", s.events, output == KeyOutput::Events);
      if (!s.inBand.empty() && !s.events.empty()) {
        Line(stdout, inBand == events ? "  agree" : "  differ");
      }
    }
    const auto check = [&](const std::string& heard, const char* source) {
      if (heard.empty()) return;
      anyKeys = true;
      if (expected == nullptr || heard == *expected) return;
      differences.push_back("Expected " + (expected->empty() ? std::string("nothing") : *expected) +
                            ", heard " + heard + " (stream " + ssrc + ", " + source + ")");
    };
    check(inBand, "in-band");
    check(events, "rfc4733");
  }
  // A capture without keys is checked as a file without keys is.
  if (expected != nullptr && !anyKeys && !expected->empty()) {
    differences.push_back("Expected " + *expected + ", heard nothing");
  }
  if (decoder.StreamsLeftOut()) {
    Line(stderr, "Cannot read " + shownName + ": more than " +
                     std::to_string(RtpDecoder::kMaxStreams) +
                     " RTP streams; the keys of the first are shown");
    return 1;
  }
  if (!reader.status().ok()) {
    Line(stderr, "Cannot read " + shownName + ": " + reader.status().reason());
    return 1;
  }
  for (const std::string& d : differences) Line(stderr, d);
  return differences.empty() ? 0 : 2;
}

}  // namespace dialwav::cli
