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
#include <spawn.h>
#include <sys/wait.h>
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

inline HANDLE Inheritable(const std::string& path) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileW(PathOf(path).wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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

// Runs command[0] with the other entries as its arguments.
inline Outcome RunCommand(const std::vector<std::string>& command, const std::string& outPath,
                          const std::string& errPath) {
  Outcome run;
#ifdef _WIN32
  std::wstring line;
  for (const std::string& arg : command) {
    if (!line.empty()) line += L' ';
    line += detail::Quoted(PathOf(arg).wstring());
  }
  const HANDLE out = detail::Inheritable(outPath), err = detail::Inheritable(errPath);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = INVALID_HANDLE_VALUE;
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
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int wstatus = 0;
    if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  }
  posix_spawn_file_actions_destroy(&actions);
#endif
  run.out = detail::Slurp(outPath);
  run.err = detail::Slurp(errPath);
  return run;
}

}  // namespace dialwav::testing
