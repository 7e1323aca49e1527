// SPDX-License-Identifier: MIT
// Arbitrary bytes as an .au file (or, after a first byte that picks a form,
// as headerless samples), seen as WAVE and read to the end, coming in pieces
// of a size the input picks. Nothing may crash, touch memory out of bounds
// or loop without end.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "dialwav/riff/au_raw_input.h"
#include "dialwav/riff/wave_reader.h"

namespace {

class Input final : public dialwav::File {
 public:
  Input(const std::uint8_t* data, std::size_t size, std::size_t piece)
      : data_(data), size_(size), piece_(piece) {}
  std::size_t ReadSome(void* out, std::size_t count) override {
    const std::size_t n = std::min({count, size_ - at_, piece_});
    if (n > 0) std::memcpy(out, data_ + at_, n);
    at_ += n;
    return n < count && at_ < size_ ? n + ReadSome(static_cast<std::uint8_t*>(out) + n, count - n)
                                    : n;
  }
  bool ReadBlock(void* out, std::size_t count) override {
    return count != 0 && ReadSome(out, count) == count;
  }
  int ReadByte() override {
    std::uint8_t b;
    return ReadSome(&b, 1) == 1 ? b : -1;
  }
  bool WriteBlock(const void*, std::size_t) override { return false; }
  bool Flush() override { return false; }
  bool Seek(std::int64_t) override { return false; }
  std::int64_t Tell() override { return static_cast<std::int64_t>(at_); }
  std::int64_t Length() override { return -1; }
  bool Close() override { return true; }

 private:
  const std::uint8_t* data_;
  std::size_t size_, at_ = 0, piece_;
};

constexpr const char* kRawForms[] = {"pcm8:8000",      "pcm16:8000:2",   "pcm24:16000:3",
                                     "pcm32:8000",     "float32:8000:8", "float64:48000",
                                     "ulaw:8000",      "alaw:8000:2"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t pick = data[0];
  const std::size_t piece = 1 + data[1] % 64;
  dialwav::RawFormat raw;
  const bool headerless = pick < 64;
  if (headerless) (void)dialwav::ParseRawFormat(kRawForms[pick % 8], raw);
  std::unique_ptr<dialwav::File> wave;
  if (!dialwav::OpenAsWave(std::make_unique<Input>(data + 2, size - 2, piece),
                           headerless ? &raw : nullptr, wave)
           .ok()) {
    return 0;
  }
  dialwav::WaveReader reader;
  if (reader.Open(std::move(wave)) != dialwav::RiffStatus::Ok) return 0;
  std::vector<float> frames(64 * dialwav::WaveReader::kMaxChannels);
  for (;;) {
    std::size_t got = 0;
    if (reader.Read(frames.data(), 64, got) != dialwav::RiffStatus::Ok || got == 0) break;
  }
  return 0;
}
