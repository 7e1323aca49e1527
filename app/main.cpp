// SPDX-License-Identifier: MIT
// dialwav: writes the touch tones of a dial string to a WAVE file.
#include <csignal>
#include <cstdio>

#include "banner_config.h"
#include "dialwav/app/render.h"
#include "dialwav/synth/touch_tone.h"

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
#include <string>
#include <vector>
#endif

namespace {

constexpr double kToneSeconds = 0.12;
constexpr double kGapSeconds = 0.07;
constexpr double kPauseSeconds = 1.0;
constexpr double kAmplitude = 30000.0;  // peak of the two-tone sum
constexpr double kOffset = 0.0;
constexpr std::int16_t kBitsPerSample = 16;
constexpr std::int16_t kChannels = 1;
constexpr std::uint32_t kSampleRate = 22050;

#ifdef _WIN32
// A console shows UTF-16, so a line bound for one is converted from UTF-8 and
// ended as consoles end lines; anywhere else the C runtime's text mode ends it
// with CR LF. True when the line went to a console.
bool ConsoleLine(std::FILE* to, const char* text, const char* more) {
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
#endif

// Every line goes out whole and at once, in the order it was written.
void Line(std::FILE* to, const char* text, const char* more = "") {
#ifdef _WIN32
  if (ConsoleLine(to, text, more)) return;
#endif
  std::fputs(text, to);
  std::fputs(more, to);
  std::fputc('\n', to);
  std::fflush(to);
}

// The command on UTF-8 arguments. fileName is the name to create, or null
// when the name given cannot be had in UTF-8; shownName is the name for the
// message.
int Dialwav(int argc, char** argv, const char* fileName, const char* shownName) {
#ifdef SIGXFSZ
  // Past a file-size limit a write then fails and is reported, instead of
  // the signal ending the process with a half-finished file.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  Line(stdout, "DIALWAV " DIALWAV_VERSION " - touch-tone dial string to WAVE file");
  Line(stdout, "email:  " DIALWAV_CONTACT_EMAIL);
  Line(stdout, "web:    " DIALWAV_CONTACT_WEB);
  Line(stdout, "");

  if (argc != 3) {
    Line(stderr, "Use:  DIALWAV phonenumber wavefile");
    return 1;
  }
  dialwav::KWM_TouchToneSynth synth(argv[1], kToneSeconds, kGapSeconds, kPauseSeconds, kAmplitude,
                                    kOffset);
  const dialwav::RiffStatus status = dialwav::RenderToWaveFile(
      synth, fileName, 0.0, synth.TotalDuration(), kBitsPerSample, kChannels, kSampleRate);
  if (status != dialwav::RiffStatus::Ok) {
    Line(stderr, "Error writing to file ", shownName);
    return 1;
  }
  return 0;
}

#ifdef _WIN32
// The UTF-8 form of a UTF-16 argument; with strict, false when it holds an
// unpaired surrogate (otherwise that becomes U+FFFD).
bool Utf8(const wchar_t* text, bool strict, std::string& out) {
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
#endif

}  // namespace

#ifdef _WIN32
// Windows hands over the arguments as UTF-16; the library takes UTF-8.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) (void)Utf8(argv[i], false, args[static_cast<std::size_t>(i)]);
  std::vector<char*> utf8;
  for (std::string& a : args) utf8.push_back(a.data());
  utf8.push_back(nullptr);
  // A name that no UTF-8 text can spell names no file that the library can
  // create.
  std::string exact;
  const char* fileName = argc == 3 && Utf8(argv[2], true, exact) ? utf8[2] : nullptr;
  return Dialwav(argc, utf8.data(), fileName, argc == 3 ? utf8[2] : "");
}
#else
int main(int argc, char** argv) {
  const char* fileName = argc == 3 ? argv[2] : nullptr;
  return Dialwav(argc, argv, fileName, fileName);
}
#endif
