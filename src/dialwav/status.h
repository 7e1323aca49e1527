// SPDX-License-Identifier: MIT
// How every library of the project reports a failure: a code and a one-line
// reason that says what is wrong, in words a message can show as it stands
// ("dial string too long: 70001 segments, at most 65535"). A default Status
// is success. The codes keep the values of RiffStatus, so that a file
// operation's status converts without a table.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace dialwav {

enum class StatusCode : int {
  Ok = 0,
  FileError = 3,        // the file access failed, or its bytes are not what they must be
  InvalidArgument = 4,  // an argument, or the state of the object, does not allow the call
  Unsupported = 5,      // well formed, but not something this library handles
};

class Status {
 public:
  Status() = default;
  Status(StatusCode code, std::string reason) : code_(code), reason_(std::move(reason)) {}

  static Status Success() { return Status(); }
  static Status FileError(std::string reason) {
    return Status(StatusCode::FileError, std::move(reason));
  }
  static Status InvalidArgument(std::string reason) {
    return Status(StatusCode::InvalidArgument, std::move(reason));
  }
  static Status Unsupported(std::string reason) {
    return Status(StatusCode::Unsupported, std::move(reason));
  }

  [[nodiscard]] bool ok() const { return code_ == StatusCode::Ok; }
  explicit operator bool() const { return ok(); }
  StatusCode code() const { return code_; }
  // Empty for success; otherwise one line without a line end.
  const std::string& reason() const { return reason_; }

 private:
  StatusCode code_ = StatusCode::Ok;
  std::string reason_;
};

// A whole number in decimal, for reasons. snprintf rather than
// std::to_string, whose digit table a shared library would otherwise export.
inline std::string DecimalText(std::int64_t n) {
  char text[24];
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(n));
  return text;
}

}  // namespace dialwav
