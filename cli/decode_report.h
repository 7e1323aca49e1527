// SPDX-License-Identifier: MIT
// What dialwav-decode prints of the keys it hears: the line of keys (with
// or without the commas of silence), one line per key, or JSON Lines; and
// the comparison with an expected dial string. Not installed.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "dialwav/detect/wave_decode.h"

namespace dialwav::cli {

enum class KeyOutput {
  Line,      // the keys as one line, a comma for every second of silence
  NoPauses,  // the keys as one line, without the commas
  Events,    // per key: key, start, end, level
  Json,      // per key: a JSON object on a line of its own
};

// The keys of a dial string as dialwav --keys-abcd dials them: digits, *
// and #, upper-case A to D the fourth column, other letters the keys that
// carry them (Q and Z none); everything else is skipped.
std::string ExpectedKeys(std::string_view dialString);

// Prints each key as it comes (flushed at once) and keeps the keys heard.
class KeyReport {
 public:
  KeyReport(std::FILE* out, KeyOutput mode) : out_(out), mode_(mode) {}
  void Key(const DtmfTone& tone);
  // Ends the output of a whole input of duration seconds.
  void End(double duration);
  // Ends the line of keys after a failure, when anything is on it.
  void Abort();
  const std::string& Heard() const { return heard_; }

 private:
  std::FILE* out_;
  KeyOutput mode_;
  DialStringWriter spelling_;
  std::string heard_;
  bool printed_ = false;
};

}  // namespace dialwav::cli
