// SPDX-License-Identifier: MIT
// The Windows side of the native file layer: Win32 file handles. Names come
// in UTF-8 and are handed to the wide-character calls, so that any name the
// file system can hold can be opened.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "os_file.h"

namespace dialwav::os {
namespace {

HANDLE Native(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

// At most this many bytes per call, well inside a DWORD.
constexpr std::size_t kMaxTransfer = 1u << 30;

// The name in UTF-16, or null when it is not valid UTF-8 or no memory is left.
std::unique_ptr<wchar_t[]> WideName(const char* name) {
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
  if (length <= 0) return nullptr;
  std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[static_cast<std::size_t>(length)]);
  if (wide && ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide.get(), length) !=
                  length) {
    return nullptr;
  }
  return wide;
}

}  // namespace

Handle DuplicateStandardOutput() {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return kNoHandle;
  const HANDLE process = ::GetCurrentProcess();
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(process, out, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return kNoHandle;
  }
  return reinterpret_cast<Handle>(copy);
}

Handle Open(const char* name, bool forWriting) {
  const std::unique_ptr<wchar_t[]> wide = WideName(name);
  if (!wide) return kNoHandle;
  // Others may read, write or remove the file meanwhile, as on POSIX.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const HANDLE h = ::CreateFileW(wide.get(), forWriting ? GENERIC_WRITE : GENERIC_READ, share,
                                 nullptr, forWriting ? CREATE_ALWAYS : OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return kNoHandle;
  return reinterpret_cast<Handle>(h);
}

Handle OpenForMapping(const char* name) { return Open(name, false); }

const void* MapForReading(Handle handle, std::size_t length) {
  const HANDLE mapping = ::CreateFileMappingW(Native(handle), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return nullptr;
  const void* data = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, length);
  // The view keeps the mapping object alive; its handle is not needed.
  const DWORD error = ::GetLastError();
  ::CloseHandle(mapping);
  ::SetLastError(error);
  return data;
}

void Unmap(const void* data, std::size_t) { (void)::UnmapViewOfFile(data); }

std::ptrdiff_t Write(Handle handle, const void* data, std::size_t count) {
  DWORD done = 0;
  const DWORD now = static_cast<DWORD>(count < kMaxTransfer ? count : kMaxTransfer);
  if (!::WriteFile(Native(handle), data, now, &done, nullptr)) return -1;
  return static_cast<std::ptrdiff_t>(done);
}

std::ptrdiff_t Read(Handle handle, void* data, std::size_t count) {
  DWORD done = 0;
  const DWORD now = static_cast<DWORD>(count < kMaxTransfer ? count : kMaxTransfer);
  if (!::ReadFile(Native(handle), data, now, &done, nullptr)) {
    // A pipe whose writer has gone has ended, as on POSIX.
    return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  return static_cast<std::ptrdiff_t>(done);
}

bool SeekTo(Handle handle, std::int64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = offset;
  return ::SetFilePointerEx(Native(handle), to, nullptr, FILE_BEGIN) != 0;
}

Handle StandardInput() {
  HANDLE own = nullptr;
  const HANDLE process = ::GetCurrentProcess();
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(process, in, process, &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return kNoHandle;
  }
  return reinterpret_cast<Handle>(own);
}

std::string LastErrorText() {
  const DWORD code = ::GetLastError();
  char text[256];
  DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                        text[length - 1] == '.' || text[length - 1] == ' ')) {
    --length;
  }
  if (length == 0) {
    std::snprintf(text, sizeof text, "Windows error %lu", static_cast<unsigned long>(code));
    return text;
  }
  return std::string(text, length);
}

std::int64_t Length(Handle handle) {
  // A pipe's or a device's size says nothing about what it will deliver.
  if (::GetFileType(Native(handle)) != FILE_TYPE_DISK) return -1;
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(Native(handle), &size)) return -1;
  return static_cast<std::int64_t>(size.QuadPart);
}

bool Close(Handle handle) { return ::CloseHandle(Native(handle)) != 0; }

bool Remove(const char* name) {
  const std::unique_ptr<wchar_t[]> wide = WideName(name);
  return wide && ::DeleteFileW(wide.get()) != 0;
}

}  // namespace dialwav::os
