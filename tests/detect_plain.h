// SPDX-License-Identifier: MIT
// The detector without its shortcuts for digital silence (detect_plain.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dialwav_plain_test {

struct PlainTone {
  char key;
  double start, end, level;
};

// The keys in 16-bit samples at the given rate, handed over `piece` at a time.
std::vector<PlainTone> PlainDecode(const std::vector<std::int16_t>& samples, std::uint32_t rate,
                                   std::size_t piece);

}  // namespace dialwav_plain_test
