// SPDX-License-Identifier: MIT
// Arbitrary bytes as a WAVE file: BeginRead, then every reading operation and
// SeekSample with sizes taken from the input. Nothing may crash, touch memory
// out of bounds or loop without end, whatever the header says.
#include <cstdint>
#include <vector>

#include "dialwav/riff/wave_stream.h"
#include "input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dialwav::testing::OneFileSystem files = dialwav::fuzz::InputAsFile(data, size);
  const auto at = [&](std::size_t i) -> std::uint32_t { return i < size ? data[i] : 0u; };

  dialwav::WaveStream stream(files);
  (void)stream.BeginRead(dialwav::fuzz::kInputName);
  const std::uint32_t count = stream.SampleCount();

  // Sizes taken from bytes behind the header, so the fuzzer can steer them.
  const std::uint32_t frames = (at(44) | (at(45) << 8)) % 20000;
  std::vector<dialwav::SampleFrame> records(frames + 1);
  std::vector<std::int16_t> values(frames * 2 + 2);
  std::vector<std::uint8_t> bytes(frames * 4 + 2);
  std::int16_t one[2] = {0, 0}, left = 0, right = 0;

  (void)stream.SeekSample(count > 0 ? count - 1 : 0);
  (void)stream.SeekSample(count);
  (void)stream.SeekSample(at(46) | (at(47) << 8) | (at(48) << 16) | (at(49) << 24));
  (void)stream.SeekSample(0);
  (void)stream.GetSample(one);
  (void)stream.GetMonoSample(left);
  (void)stream.GetStereoSample(left, right);
  (void)stream.GetSamples(static_cast<std::int32_t>(frames), records.data());
  (void)stream.GetSamples(-static_cast<std::int32_t>(at(50)), records.data());
  (void)stream.SeekSample(at(51));
  (void)stream.GetRaw16(values.data(), frames * 2);
  (void)stream.GetRaw8(bytes.data(), frames * 4);
  (void)stream.Close();  // refuses a reading stream, moves to the data header
  // Read the rest frame by frame; the end of the file ends the loop.
  for (std::uint32_t i = 0; i <= size && stream.GetSample(one) == dialwav::RiffStatus::Ok; ++i) {
  }
  (void)stream.RiffStream::Close();
  return 0;
}
