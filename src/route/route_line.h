// The route line a command is handed: its text, where the reader stands in it, and
// what the keyword rows and address specifiers have set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/address.h"
#include "outbound/naming.h"

namespace zarn {

// What a route line's keyword asks for. The value is the code's letter, which for the
// archive codes is the letter of the flow file their bundle is listed in.
enum class route_code : uint8_t {
  none = 0,
  normhold = '1',
  normcm = '2',
  unhold = '3',
  uncm = '4',
  undirect = '5',
  normdirect = 'N',
  leave = 'L',
  send = 'S',
  docm = 'Z',
  poll = 'P',
  hostroute = 'R',
  arc_crash = 'C',  // arc*, zoo*: one bundle for the line's target
  arc_direct = 'D',
  arc_hold = 'H',
  one_crash = 'c',  // one*, z1*: a bundle for each node
  one_direct = 'd',
  one_hold = 'h',
  route_to = 'r',
  keep = 0xFF,  // in the command table: the line's code stays as it is
};

inline char code_letter(route_code code) { return char(code); }

struct route_line {
  std::string text;   // the current line, lower-cased and cut at its end
  size_t cursor = 0;  // index into text
  int16_t number = 0;
  // Set by the keyword rows and kept for a continuation line (one that begins with a
  // digit): the command, the archive target, the flavour and the extensions.
  route_code command = route_code::none;
  net_address target;
  flavour_change flavour = flavour_change::none;
  std::array<std::string, 4> extensions;
  // Of this line's keyword only.
  bool add_mode = false;
  char keyword_letter = 'a';
  // What the last address specifier gave.
  net_address current;
  // Why this line could not be run as written (an unknown address, no command, ...),
  // for the run log and zarn --check; empty when nothing was wrong.
  std::string fault;
  bool fault_ran = false;  // the line ran all the same (a password cut to its field)
};

}  // namespace zarn
