// SPDX-License-Identifier: MIT
#include "decode_report.h"

#include <cctype>

#include "command_line.h"

namespace dialwav::cli {
namespace {

// The keypad's letters, a to z: the key that carries each, 0 for none.
constexpr char kLetterKeys[] = "22233344455566670778889990";

}  // namespace

std::string ExpectedKeys(std::string_view dialString) {
  std::string keys;
  for (const char c : dialString) {
    // The ctype functions take unsigned char values; a negative char from a UTF-8 byte would be
    // undefined behaviour.
    const auto u = static_cast<unsigned char>(c);
    // Digits, * and #, and upper-case A to D for the fourth column.
    if (std::isdigit(u) != 0 || c == '*' || c == '#' || (c >= 'A' && c <= 'D')) {
      // Tested before the letters, so upper-case A to D stay themselves while a to d become
      // digits: "Ab1" gives "A21".
      keys += c;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      const char key = kLetterKeys[std::tolower(u) - 'a'];
      // A '0' here can only come from the table (q and z), since a dialled 0 was kept above.
      if (key != '0') keys += key;
    }
  }
  return keys;
}

void KeyReport::Key(const DtmfTone& t) {
  // Kept in every mode, so Heard() doesn't depend on what is printed.
  heard_ += t.key;
  char line[160];
  switch (mode_) {
    case KeyOutput::Events:
      std::snprintf(line, sizeof line, "%c %.3f %.3f %.1f", t.key, t.start, t.end, t.level);
      Line(out_, line);
      return;
    case KeyOutput::Json:
      std::snprintf(line, sizeof line,
                    "{\"key\":\"%c\",\"start\":%.3f,\"end\":%.3f,\"level_db\":%.1f,\"channel\":%u}",
                    t.key, t.start, t.end, t.level, static_cast<unsigned>(t.channel));
      Line(out_, line);
      return;
    case KeyOutput::Line:
      std::fputs(spelling_.Key(t).c_str(), out_);
      break;
    case KeyOutput::NoPauses:
      std::fputc(t.key, out_);
      break;
  }
  std::fflush(out_);
  // Reached only by the two single-line modes; Events and Json return above with their lines
  // already ended, so Abort adds nothing there.
  printed_ = true;
}

void KeyReport::End(double duration) {
  // Ends the line even when no key was heard.
  if (mode_ == KeyOutput::Line) Line(out_, spelling_.End(duration));
  if (mode_ == KeyOutput::NoPauses) Line(out_, "");
}

void KeyReport::Abort() {
  if (printed_) Line(out_, "");
}

}  // namespace dialwav::cli
