// SPDX-License-Identifier: MIT
// dialwav-decode's pcap input: telling a capture from a WAVE file by its
// first bytes, and printing the keys of its RTP streams. Not installed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "decode_report.h"
#include "dialwav/riff/file_io.h"
#include "dialwav/rtp/rtp_decode.h"

namespace dialwav::cli {

// The first bytes of a file, looked at.
struct Peeked {
  std::uint8_t bytes[4] = {};
  std::size_t count = 0;
  bool pcap = false;
};

// Reads the first bytes of a file.
Peeked PeekInput(File& in);
// The file with the peeked bytes in front again, for the WAVE reader.
std::unique_ptr<File> Unpeeked(std::unique_ptr<File> in, const Peeked& peeked);

// Prints the keys of each RTP stream of the capture (the named file, or
// the open file in, its first bytes peeked, when given): a block for each
// stream (Line, NoPauses), with a line per key (Events), or a JSON object
// per key (Json). With expected, every list of keys of every stream that
// carries keys is compared with it, a line on standard error for each that
// differs. The exit status: 1 when the file could not be read to its end
// (after what was read), else 2 when a list differs, else 0.
int DecodeCapture(const char* fileName, std::unique_ptr<File> in, const Peeked& peeked,
                  const std::string& shownName, const RtpDecodeSettings& settings,
                  KeyOutput output, const std::string* expected);

}  // namespace dialwav::cli
