// SPDX-License-Identifier: MIT
// What the file layer's interfaces give where a layer does not say better.
#include "dialwav/riff/file_io.h"

namespace dialwav {

std::size_t File::ReadSome(void* data, std::size_t count) {
  if (count == 0) return 0;
  // ReadBlock only tells whether the whole block came, so the offsets around it show what a short
  // read stored: 100 before and 130 after a failed read of 50 bytes give 30.
  const std::int64_t before = Tell();
  if (ReadBlock(data, count)) return count;
  const std::int64_t after = Tell();
  // An offset that cannot be told counts as nothing read.
  if (before < 0 || after < before) return 0;
  const auto moved = static_cast<std::uint64_t>(after - before);
  return moved < count ? static_cast<std::size_t>(moved) : count;
}

bool File::Skip(std::uint64_t count) {
  unsigned char scratch[4096];
  while (count > 0) {
    // 10000 bytes go as 4096, 4096 and 1808.
    const std::size_t now = count < sizeof scratch ? static_cast<std::size_t>(count) : sizeof scratch;
    if (ReadSome(scratch, now) != now) return false;
    count -= now;
  }
  return true;
}

std::string File::LastError() const { return {}; }

std::string FileSystem::LastOpenError() const { return {}; }

}  // namespace dialwav
