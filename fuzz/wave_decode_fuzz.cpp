// SPDX-License-Identifier: MIT
// Arbitrary bytes as a WAVE file for the decoder: the chunk walk of
// WaveReader, the sample reads and the detector on whatever the file
// holds. Nothing may crash, touch memory out of bounds, loop without end or
// allocate without bound, whatever the chunks claim.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dialwav/detect/wave_decode.h"

namespace {

// One file for the whole run, rewritten for every input and removed at exit.
struct ScratchFile {
  ScratchFile() {
    char name[] = "/tmp/dialwav-decode-fuzz-XXXXXX";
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
  const dialwav::DecodedWave wave = dialwav::DecodeWaveFile(scratch.path.c_str());
  (void)wave.reason.size();
  (void)dialwav::DialString(wave.tones, wave.Duration());
  return 0;
}
