// SPDX-License-Identifier: MIT
// Whole numbers as decimal text for the library's messages and addresses
// (not installed): std::to_string would make the shared library export the
// standard library's digit table.
#pragma once

#include <cstdio>
#include <string>

namespace dialwav::rtp_detail {

inline std::string Decimal(long long value) {
  char text[24];
  std::snprintf(text, sizeof text, "%lld", value);
  return text;
}

}  // namespace dialwav::rtp_detail
