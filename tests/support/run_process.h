// SPDX-License-Identifier: MIT
// Runs a program with arguments and collects its exit status and output.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace dialwav::testing {

struct ProcessOutcome {
  int status = -1;  // the exit status, -1 when the program did not exit normally
  std::string out, err;
};

// stdout and stderr go through files in scratchDir.
inline ProcessOutcome RunProcess(const std::string& exe, const std::vector<std::string>& args,
                                 const std::string& scratchDir) {
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  std::string program = exe;
  argv.push_back(program.data());
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string outPath = scratchDir + "/stdout", errPath = scratchDir + "/stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  ProcessOutcome run;
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  auto slurp = [](const std::string& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  run.out = slurp(outPath);
  run.err = slurp(errPath);
  return run;
}

}  // namespace dialwav::testing
