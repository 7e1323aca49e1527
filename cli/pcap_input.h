// SPDX-License-Identifier: MIT
// dialwav-decode's pcap input: telling a capture from a WAVE file by its
// first bytes, and printing the keys of its RTP streams. Not installed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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

// Prints a block of keys for each RTP stream of the capture (the named file,
// or the open file in, its first bytes peeked, when given); the exit
// status: 1 when the file could not be read to its end (after the blocks of
// what was read).
int DecodeCapture(const char* fileName, std::unique_ptr<File> in, const Peeked& peeked,
                  const std::string& shownName, const RtpDecodeSettings& settings, bool events);

}  // namespace dialwav::cli
