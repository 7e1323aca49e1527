// SPDX-License-Identifier: MIT
// Captured packets from a pcap or pcapng file, read through libpcap. A build
// without libpcap keeps the calls, which then refuse with the reason
// "pcap input needs libpcap, which this build lacks".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "dialwav/rtp/rtp_export.h"
#include "dialwav/status.h"

namespace dialwav {

// Whether this build reads pcap and pcapng files.
DIALWAV_RTP_EXPORT bool PcapReadingAvailable();

// Whether bytes (at least 4 of them) begin with a magic number of pcap
// (microsecond or nanosecond times, either byte order) or of pcapng.
DIALWAV_RTP_EXPORT bool IsPcapMagic(const std::uint8_t* bytes, std::size_t count);

struct PcapPacket {
  double seconds = 0;  // since 1970
  std::uint32_t linkType = 0;
  const std::uint8_t* data = nullptr;  // valid until the next call of Next
  std::size_t size = 0;                // bytes captured
};

class DIALWAV_RTP_EXPORT PcapReader {
 public:
  PcapReader() = default;
  ~PcapReader();
  PcapReader(const PcapReader&) = delete;
  PcapReader& operator=(const PcapReader&) = delete;

  // Opens the file of that name.
  [[nodiscard]] Status Open(const char* name);
  // Reads from an open stdio stream, which the reader owns from now on
  // (also when the opening fails) and closes.
  [[nodiscard]] Status Open(std::FILE* stream);
  // The next packet, or false at the end of the file or on a failure, which
  // status() then tells (a truncated file, a record longer than the
  // snapshot length, a link type that is not read).
  bool Next(PcapPacket& packet);
  const Status& status() const { return status_; }

 private:
  Status Opened();
  void* handle_ = nullptr;  // pcap_t
  Status status_;
};

}  // namespace dialwav
