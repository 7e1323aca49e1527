// SPDX-License-Identifier: MIT
// Writes a classic pcap file: a 24-byte file header and a 16-byte header
// before each packet, in little-endian byte order with microsecond times,
// so that the bytes are the same on every host (libpcap itself writes in
// the host's order).
#pragma once

#include <cstddef>
#include <cstdint>

#include "dialwav/riff/file_io.h"
#include "dialwav/rtp/rtp_export.h"
#include "dialwav/status.h"

namespace dialwav {

class DIALWAV_RTP_EXPORT PcapWriter {
 public:
  static constexpr std::uint32_t kLinkTypeEthernet = 1;
  static constexpr std::uint32_t kSnapLength = 65535;
  static constexpr std::size_t kFileHeaderSize = 24;
  static constexpr std::size_t kRecordHeaderSize = 16;

  // Writes the file header to file, which the writer uses until Close and
  // does not own.
  [[nodiscard]] Status Begin(File& file, std::uint32_t linkType = kLinkTypeEthernet);
  // One packet of size bytes (at most kSnapLength), captured at seconds +
  // microseconds / 10^6 since 1970.
  [[nodiscard]] Status Write(std::uint64_t seconds, std::uint32_t microseconds,
                             const std::uint8_t* data, std::size_t size);
  // Flushes; the file stays open for its owner to close.
  [[nodiscard]] Status Finish();

 private:
  File* file_ = nullptr;
};

}  // namespace dialwav
