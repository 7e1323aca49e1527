// SPDX-License-Identifier: MIT
// The fuzzers' input as a file, in memory: a file system that hands out a
// seekable file of the input's bytes whatever the name, so that no input
// goes through the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/memory_files.h"

namespace dialwav::fuzz {

inline testing::OneFileSystem InputAsFile(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  return testing::OneFileSystem([bytes]() -> std::unique_ptr<File> {
    return std::make_unique<testing::ComputedFile>(
        bytes, static_cast<std::int64_t>(bytes.size()),
        [](std::int64_t) -> std::uint8_t { return 0; }, true);
  });
}

// The name the input is opened by (any name opens it).
inline constexpr char kInputName[] = "input.wav";

}  // namespace dialwav::fuzz
