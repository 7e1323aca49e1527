// SPDX-License-Identifier: MIT
// Arbitrary bytes as a WAVE file for the decoder: the chunk walk of
// WaveReader, the sample reads and the detector on whatever the file
// holds. Nothing may crash, touch memory out of bounds, loop without end or
// allocate without bound, whatever the chunks claim.
#include <cstdint>

#include "dialwav/detect/wave_decode.h"
#include "input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dialwav::testing::OneFileSystem files = dialwav::fuzz::InputAsFile(data, size);
  const dialwav::DecodedWave wave = dialwav::DecodeWaveFile(dialwav::fuzz::kInputName, files);
  (void)wave.status.reason().size();
  (void)dialwav::DialString(wave.tones, wave.Duration());
  return 0;
}
