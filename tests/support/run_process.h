// SPDX-License-Identifier: MIT
// Runs a program with arguments and collects its exit status and output, on
// every system (support/run_command.h).
#pragma once

#include <string>
#include <vector>

#include "support/run_command.h"

namespace dialwav::testing {

using ProcessOutcome = Outcome;

// stdout and stderr go through files in scratchDir.
inline ProcessOutcome RunProcess(const std::string& exe, const std::vector<std::string>& args,
                                 const std::string& scratchDir, const Input& input = {}) {
  std::vector<std::string> command{exe};
  command.insert(command.end(), args.begin(), args.end());
  ProcessOutcome run = RunCommand(command, scratchDir + "/stdout", scratchDir + "/stderr", input);
#ifdef _WIN32
  // The programs end their lines with CR LF there; these tests compare text.
  for (std::string* text : {&run.out, &run.err}) {
    std::string lines;
    for (std::size_t i = 0; i < text->size(); ++i) {
      if (!((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n')) lines += (*text)[i];
    }
    *text = lines;
  }
#endif
  return run;
}

}  // namespace dialwav::testing
