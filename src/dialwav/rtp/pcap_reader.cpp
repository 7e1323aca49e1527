// SPDX-License-Identifier: MIT
#include "dialwav/rtp/pcap_reader.h"

#include <cstring>
#include <string>

#include "dialwav/rtp/rtp_packet.h"

#ifdef DIALWAV_HAVE_PCAP
#include <pcap/pcap.h>
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif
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

namespace {

// libpcap is loaded when the first capture is opened, not when the program
// starts: linked in, it and what it brings (D-Bus, systemd, libgcrypt) cost
// every run of the decoder about a millisecond of loading, WAVE files too.
struct Pcap {
  decltype(&::pcap_open_offline) open_offline = nullptr;
  decltype(&::pcap_fopen_offline) fopen_offline = nullptr;
  decltype(&::pcap_datalink) datalink = nullptr;
  decltype(&::pcap_next_ex) next_ex = nullptr;
  decltype(&::pcap_geterr) geterr = nullptr;
  decltype(&::pcap_close) close = nullptr;
  std::string fault;  // why it could not be loaded; empty when loaded
};

template <typename F>
bool Find(void* library, const char* name, F& to) {
#ifdef _WIN32
  const FARPROC found = ::GetProcAddress(static_cast<HMODULE>(library), name);
#else
  void* const found = ::dlsym(library, name);
#endif
  if (found == nullptr) return false;
  to = reinterpret_cast<F>(found);
  return true;
}

Pcap Load() {
  Pcap p;
  // The names of the library as its packages install it, the newest first.
#ifdef _WIN32
  static constexpr const char* kNames[] = {"wpcap.dll"};
#elif defined(__APPLE__)
  static constexpr const char* kNames[] = {"libpcap.A.dylib", "libpcap.dylib"};
#else
  static constexpr const char* kNames[] = {"libpcap.so.1", "libpcap.so.0.8", "libpcap.so"};
#endif
  void* library = nullptr;
  for (const char* name : kNames) {
#ifdef _WIN32
    library = ::LoadLibraryA(name);
#else
    library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
#endif
    if (library != nullptr) break;
  }
  if (library == nullptr) {
    p.fault = "pcap input needs libpcap, which cannot be loaded (";
    for (const char* name : kNames) p.fault += std::string(name == kNames[0] ? "" : ", ") + name;
    p.fault += ")";
    return p;
  }
  // Kept loaded until the process ends.
  if (!Find(library, "pcap_open_offline", p.open_offline) ||
      !Find(library, "pcap_fopen_offline", p.fopen_offline) ||
      !Find(library, "pcap_datalink", p.datalink) || !Find(library, "pcap_next_ex", p.next_ex) ||
      !Find(library, "pcap_geterr", p.geterr) || !Find(library, "pcap_close", p.close)) {
    p.fault = "pcap input needs libpcap, whose library lacks a call it must have";
  }
  return p;
}

const Pcap& Library() {
  static const Pcap library = Load();
  return library;
}

}  // namespace

bool PcapReadingAvailable() { return Library().fault.empty(); }

PcapReader::~PcapReader() {
  if (handle_ != nullptr) Library().close(static_cast<pcap_t*>(handle_));
}

Status PcapReader::Open(const char* name) {
  // Through a stream of our own with a large buffer: a few large reads
  // instead of one for every 4 KiB. "-" stays standard input.
  const Pcap& pcap = Library();
  if (!pcap.fault.empty()) return status_ = Status::Unsupported(pcap.fault);
  std::FILE* stream = std::strcmp(name, "-") == 0 ? nullptr : std::fopen(name, "rb");
  if (stream == nullptr) {
    char error[PCAP_ERRBUF_SIZE] = "";
    handle_ = pcap.open_offline(name, error);
    if (handle_ == nullptr) return status_ = Status::FileError(error);
    return Opened();
  }
  std::setvbuf(stream, nullptr, _IOFBF, std::size_t{1} << 20);
  return Open(stream);
}

Status PcapReader::Open(std::FILE* stream) {
  const Pcap& pcap = Library();
  if (!pcap.fault.empty()) {
    std::fclose(stream);
    return status_ = Status::Unsupported(pcap.fault);
  }
  char error[PCAP_ERRBUF_SIZE] = "";
  handle_ = pcap.fopen_offline(stream, error);
  if (handle_ == nullptr) {
    std::fclose(stream);
    return status_ = Status::FileError(error);
  }
  return Opened();
}

Status PcapReader::Opened() {
  const int link = Library().datalink(static_cast<pcap_t*>(handle_));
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
  const Pcap& pcap = Library();
  const int got = pcap.next_ex(p, &header, &data);
  if (got == 1) {
    packet.seconds = static_cast<double>(header->ts.tv_sec) +
                     static_cast<double>(header->ts.tv_usec) / 1e6;
    // pcapng may change the link type between interfaces.
    const int link = pcap.datalink(p);
    packet.linkType = static_cast<std::uint32_t>(link);
    packet.data = data;
    packet.size = header->caplen;
    return true;
  }
  if (got == PCAP_ERROR_BREAK) return false;  // the end of the file
  status_ = Status::FileError(got == PCAP_ERROR ? pcap.geterr(p) : "the packets could not be read");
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
