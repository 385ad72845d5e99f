// The route line a command is handed: its text, where the reader stands in it, and
// what the keyword rows and address specifiers have set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/address.h"

namespace zarn {

struct route_line {
  std::string text;   // the current line, lower-cased and cut at its end
  size_t cursor = 0;  // index into text
  int16_t number = 0;
  // Set by the keyword rows and kept for a continuation line (one that begins with a
  // digit): the command, the archive target, the flavour and the extensions.
  int command = 0;  // 0 = none
  net_address target;
  char flavour = 0;
  std::array<std::string, 4> extensions;
  // Of this line's keyword only.
  bool add_mode = false;
  char keyword_letter = 'a';
  // What the last address specifier gave.
  net_address current;
};

}  // namespace zarn
