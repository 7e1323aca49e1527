// SPDX-License-Identifier: MIT
// Runs a program as a child process with its standard output and error in
// files, and waits for it: posix_spawn on POSIX, CreateProcessW on Windows.
// Arguments are UTF-8. A cross build's tests may run the program through a
// launcher (an emulator) given at build time as DIALWAV_LAUNCHER.
#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#ifndef DIALWAV_LAUNCHER
#define DIALWAV_LAUNCHER
#endif

namespace dialwav::testing {

// What the messages end their lines with: the console's convention.
#ifdef _WIN32
inline constexpr const char* kLineEnd = "\r\n";
#else
inline constexpr const char* kLineEnd = "\n";
#endif

struct Outcome {
  int status = -1;  // the exit status; -1 when the program did not end normally
  std::string out, err;
};

namespace detail {

inline std::string Slurp(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

#ifdef _WIN32
// One argument quoted so that the C runtime's parser gives it back as it is.
inline std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring q = L"\"";
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      q.append(backslashes * 2, L'\\');
      break;
    }
    q.append(*it == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    q.push_back(*it);
  }
  q.push_back(L'"');
  return q;
}

inline HANDLE Inheritable(const std::string& path, bool forReading = false) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileW(PathOf(path).wstring().c_str(), forReading ? GENERIC_READ : GENERIC_WRITE,
                       FILE_SHARE_READ, &inherit, forReading ? OPEN_EXISTING : CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}
#endif

}  // namespace detail

#ifndef _WIN32
// The words that start command[0] with its arguments here: behind the
// launcher, when there is one.
inline std::vector<std::string> WithLauncher(const std::vector<std::string>& command) {
  std::vector<std::string> words;
  const char* const launcher[] = {DIALWAV_LAUNCHER nullptr};
  for (const char* const* part = launcher; *part != nullptr; ++part) words.emplace_back(*part);
  words.insert(words.end(), command.begin(), command.end());
  return words;
}
#endif

// How the child's standard input is given.
struct Input {
  std::string path;   // empty: none (closed on POSIX)
  bool pipe = false;  // POSIX: the file's bytes through a pipe; elsewhere the file itself
};

// Runs command[0] with the other entries as its arguments.
inline Outcome RunCommand(const std::vector<std::string>& command, const std::string& outPath,
                          const std::string& errPath, const Input& input = {}) {
  Outcome run;
#ifdef _WIN32
  std::wstring line;
  for (const std::string& arg : command) {
    if (!line.empty()) line += L' ';
    line += detail::Quoted(PathOf(arg).wstring());
  }
  const HANDLE out = detail::Inheritable(outPath), err = detail::Inheritable(errPath);
  const HANDLE in = input.path.empty() ? INVALID_HANDLE_VALUE : detail::Inheritable(input.path, true);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  if (out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
      ::CreateProcessW(PathOf(command.at(0)).wstring().c_str(), line.data(), nullptr, nullptr,
                       TRUE, 0, nullptr, nullptr, &startup, &process)) {
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (::GetExitCodeProcess(process.hProcess, &code)) run.status = static_cast<int>(code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  if (in != INVALID_HANDLE_VALUE) ::CloseHandle(in);
  if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
  if (err != INVALID_HANDLE_VALUE) ::CloseHandle(err);
#else
  std::vector<std::string> words = WithLauncher(command);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  int fds[2] = {-1, -1};
  if (input.pipe && ::pipe(fds) == 0) {
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
  } else if (!input.path.empty()) {
    posix_spawn_file_actions_addopen(&actions, 0, input.path.c_str(), O_RDONLY, 0);
  }
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    if (fds[1] >= 0) {
      // The child may stop reading early: a write into the closed pipe then
      // fails instead of ending the test.
      ::signal(SIGPIPE, SIG_IGN);
      ::close(fds[0]);
      fds[0] = -1;
      const std::vector<std::uint8_t> bytes = ReadBytes(input.path);
      for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fds[1]);
      fds[1] = -1;
    }
    int wstatus = 0;
    if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  }
  for (const int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
  posix_spawn_file_actions_destroy(&actions);
#endif
  run.out = detail::Slurp(outPath);
  run.err = detail::Slurp(errPath);
  return run;
}

}  // namespace dialwav::testing
