// SPDX-License-Identifier: MIT
#include "dialwav/rtp/pcap_writer.h"

#include "dialwav/riff/byte_order.h"

namespace dialwav {

Status PcapWriter::Begin(File& file, std::uint32_t linkType) {
  file_ = &file;
  unsigned char header[kFileHeaderSize] = {};
  PutU32LE(header, 0xA1B2C3D4u);  // microsecond times
  PutU16LE(header + 4, 2);
  PutU16LE(header + 6, 4);
  PutU32LE(header + 16, kSnapLength);
  PutU32LE(header + 20, linkType);
  if (!file.WriteBlock(header, sizeof header)) {
    return Status::FileError("the pcap file header could not be written");
  }
  return Status::Success();
}

Status PcapWriter::Write(std::uint64_t seconds, std::uint32_t microseconds,
                         const std::uint8_t* data, std::size_t size) {
  if (file_ == nullptr) return Status::InvalidArgument("the pcap file was not begun");
  if (size > kSnapLength) {
    return Status::InvalidArgument("a packet of " + DecimalText(size) +
                                   " bytes is longer than the snapshot length");
  }
  if (seconds > UINT32_MAX || microseconds >= 1000000) {
    return Status::InvalidArgument("a packet time beyond what pcap holds");
  }
  unsigned char record[kRecordHeaderSize];
  PutU32LE(record, static_cast<std::uint32_t>(seconds));
  PutU32LE(record + 4, microseconds);
  PutU32LE(record + 8, static_cast<std::uint32_t>(size));
  PutU32LE(record + 12, static_cast<std::uint32_t>(size));
  if (!file_->WriteBlock(record, sizeof record) || !file_->WriteBlock(data, size)) {
    return Status::FileError("a packet could not be written");
  }
  return Status::Success();
}

Status PcapWriter::Finish() {
  if (file_ == nullptr) return Status::InvalidArgument("the pcap file was not begun");
  if (!file_->Flush()) return Status::FileError("the pcap file could not be written");
  return Status::Success();
}

}  // namespace dialwav
