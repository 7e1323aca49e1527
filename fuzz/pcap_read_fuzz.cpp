// SPDX-License-Identifier: MIT
// Arbitrary bytes as a pcap or pcapng file: every packet libpcap hands over
// goes into the RTP decoder, whose streams are then finished. Nothing may
// crash, touch memory out of bounds, or take time or memory without bound,
// whatever the headers, sequence numbers and timestamps say.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dialwav/rtp/pcap_reader.h"
#include "dialwav/rtp/rtp_decode.h"

namespace {

// One file for the whole run, rewritten for every input and removed at exit.
struct ScratchFile {
  ScratchFile() {
    char name[] = "/tmp/dialwav-pcap-fuzz-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) std::abort();
    ::close(fd);
    path = name;
  }
  ~ScratchFile() { std::remove(path.c_str()); }
  std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ScratchFile scratch;
  if (std::FILE* f = std::fopen(scratch.path.c_str(), "wb")) {
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
  } else {
    std::abort();
  }
  dialwav::PcapReader reader;
  if (!reader.Open(scratch.path.c_str()).ok()) return 0;
  // The event payload type found, or named by the input's last byte.
  dialwav::RtpDecodeSettings settings;
  if (size > 0 && (data[size - 1] & 0x80) != 0) settings.eventPayloadType = data[size - 1] & 0x7F;
  dialwav::RtpDecoder decoder(settings);
  dialwav::PcapPacket packet;
  while (reader.Next(packet)) decoder.Take(packet.seconds, packet.linkType, packet.data, packet.size);
  for (const dialwav::RtpStreamKeys& s : decoder.Finish()) {
    if (s.source.ToString().empty() || s.PayloadName().empty()) std::abort();
  }
  return 0;
}
