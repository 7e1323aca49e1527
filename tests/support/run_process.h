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
                                 const std::string& scratchDir) {
  std::vector<std::string> command{exe};
  command.insert(command.end(), args.begin(), args.end());
  return RunCommand(command, scratchDir + "/stdout", scratchDir + "/stderr");
}

}  // namespace dialwav::testing
