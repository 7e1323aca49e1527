// SPDX-License-Identifier: MIT
// What the project's commands share: whole lines on the standard streams and,
// on Windows, the UTF-16 arguments in the library's UTF-8. Not installed.
#pragma once

#include <cctype>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <memory>
#include <new>
#endif

namespace dialwav::cli {

#ifdef _WIN32
// A console shows UTF-16, so a line bound for one is converted from UTF-8 and
// ended as consoles end lines; anywhere else the C runtime's text mode ends it
// with CR LF. True when the line went to a console.
inline bool ConsoleLine(std::FILE* to, const char* text, const char* more) {
  const HANDLE console = ::GetStdHandle(to == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode;
  if (console == nullptr || console == INVALID_HANDLE_VALUE || !::GetConsoleMode(console, &mode))
    return false;
  const std::string line = std::string(text) + more + "\r\n";
  const int length = static_cast<int>(line.size());
  const int wide = ::MultiByteToWideChar(CP_UTF8, 0, line.data(), length, nullptr, 0);
  std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[static_cast<std::size_t>(wide) + 1]);
  if (wide <= 0 || !buffer ||
      ::MultiByteToWideChar(CP_UTF8, 0, line.data(), length, buffer.get(), wide) != wide)
    return false;
  std::fflush(to);
  DWORD written;
  return ::WriteConsoleW(console, buffer.get(), static_cast<DWORD>(wide), &written, nullptr) != 0;
}

// The UTF-8 form of a UTF-16 argument; with strict, false when it holds an
// unpaired surrogate (otherwise that becomes U+FFFD).
inline bool Utf8(const wchar_t* text, bool strict, std::string& out) {
  const DWORD flags = strict ? WC_ERR_INVALID_CHARS : 0;
  const int length = ::WideCharToMultiByte(CP_UTF8, flags, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return false;
  out.assign(static_cast<std::size_t>(length), '\0');
  if (::WideCharToMultiByte(CP_UTF8, flags, text, -1, out.data(), length, nullptr, nullptr) !=
      length)
    return false;
  out.pop_back();  // the terminating NUL
  return true;
}

// The arguments in UTF-8, each as close as UTF-8 can spell it; args keeps the
// text that the returned pointers (null-terminated like argv) point into.
inline std::vector<char*> Utf8Arguments(int argc, wchar_t** argv, std::vector<std::string>& args) {
  args.assign(static_cast<std::size_t>(argc), std::string());
  std::vector<char*> utf8;
  for (int i = 0; i < argc; ++i) {
    std::string& a = args[static_cast<std::size_t>(i)];
    (void)Utf8(argv[i], false, a);
    utf8.push_back(a.data());
  }
  utf8.push_back(nullptr);
  return utf8;
}
#endif

// Every line goes out whole and at once, in the order it was written.
inline void Line(std::FILE* to, const char* text, const char* more = "") {
#ifdef _WIN32
  if (ConsoleLine(to, text, more)) return;
#endif
  std::fputs(text, to);
  std::fputs(more, to);
  std::fputc('\n', to);
  std::fflush(to);
}

inline void Line(std::FILE* to, const std::string& text) { Line(to, text.c_str()); }

// A number in plain decimal notation (a leading '+' allowed), the whole of it.
inline bool ParseNumber(std::string_view text, double& out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) != 0 ||
                        text.front() == '-' || text.front() == '.')) {
    return false;
  }
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, out, std::chars_format::fixed);
  return result.ec == std::errc() && result.ptr == end;
}

}  // namespace dialwav::cli
