// SPDX-License-Identifier: MIT
#include "dialwav/rtp/pcap_reader.h"

#include <cstring>
#include <string>

#include "dialwav/rtp/rtp_packet.h"

#ifdef DIALWAV_HAVE_PCAP
#include <pcap/pcap.h>
#endif

namespace dialwav {

bool IsPcapMagic(const std::uint8_t* b, std::size_t count) {
  if (count < 4) return false;
  const std::uint32_t big = (static_cast<std::uint32_t>(b[0]) << 24) |
                            (static_cast<std::uint32_t>(b[1]) << 16) |
                            (static_cast<std::uint32_t>(b[2]) << 8) | b[3];
  switch (big) {
    case 0xA1B2C3D4: case 0xD4C3B2A1:  // microseconds
    case 0xA1B23C4D: case 0x4D3CB2A1:  // nanoseconds
    case 0xA1B2CD34: case 0x34CDB2A1:  // the modified format of some patched libpcaps
    case 0x0A0D0D0A:                   // pcapng section header (a palindrome)
      return true;
    default:
      return false;
  }
}

#ifdef DIALWAV_HAVE_PCAP

bool PcapReadingAvailable() { return true; }

PcapReader::~PcapReader() {
  if (handle_ != nullptr) pcap_close(static_cast<pcap_t*>(handle_));
}

Status PcapReader::Open(const char* name) {
  // Through a stream of our own with a large buffer: a few large reads
  // instead of one for every 4 KiB. "-" stays standard input.
  std::FILE* stream = std::strcmp(name, "-") == 0 ? nullptr : std::fopen(name, "rb");
  if (stream == nullptr) {
    char error[PCAP_ERRBUF_SIZE] = "";
    handle_ = pcap_open_offline(name, error);
    if (handle_ == nullptr) return status_ = Status::FileError(error);
    return Opened();
  }
  std::setvbuf(stream, nullptr, _IOFBF, std::size_t{1} << 20);
  return Open(stream);
}

Status PcapReader::Open(std::FILE* stream) {
  char error[PCAP_ERRBUF_SIZE] = "";
  handle_ = pcap_fopen_offline(stream, error);
  if (handle_ == nullptr) {
    std::fclose(stream);
    return status_ = Status::FileError(error);
  }
  return Opened();
}

Status PcapReader::Opened() {
  const int link = pcap_datalink(static_cast<pcap_t*>(handle_));
  if (link < 0 || !LinkTypeRead(static_cast<std::uint32_t>(link))) {
    status_ = Status::Unsupported("link type " + DecimalText(link) + " is not read");
  } else {
    status_ = Status::Success();
  }
  return status_;
}

bool PcapReader::Next(PcapPacket& packet) {
  if (handle_ == nullptr || !status_.ok()) return false;
  auto* p = static_cast<pcap_t*>(handle_);
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  const int got = pcap_next_ex(p, &header, &data);
  if (got == 1) {
    packet.seconds = static_cast<double>(header->ts.tv_sec) +
                     static_cast<double>(header->ts.tv_usec) / 1e6;
    // pcapng may change the link type between interfaces.
    const int link = pcap_datalink(p);
    packet.linkType = static_cast<std::uint32_t>(link);
    packet.data = data;
    packet.size = header->caplen;
    return true;
  }
  if (got == PCAP_ERROR_BREAK) return false;  // the end of the file
  status_ = Status::FileError(got == PCAP_ERROR ? pcap_geterr(p) : "the packets could not be read");
  return false;
}

#else  // no libpcap

namespace {
Status Lacking() { return Status::Unsupported("pcap input needs libpcap, which this build lacks"); }
}  // namespace

bool PcapReadingAvailable() { return false; }
PcapReader::~PcapReader() = default;
Status PcapReader::Open(const char*) { return status_ = Lacking(); }
Status PcapReader::Open(std::FILE* stream) {
  if (stream != nullptr) std::fclose(stream);
  return status_ = Lacking();
}
Status PcapReader::Opened() { return status_ = Lacking(); }
bool PcapReader::Next(PcapPacket&) { return false; }

#endif

}  // namespace dialwav
