// The route line a command is handed: its text, where the reader stands in it, and
// what the keyword rows and address specifiers have set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/net_address.h"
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

// A blank of a route line: space, tab, LF, VT, FF or CR.
inline bool is_line_blank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// The first position at or after `pos` that is not a blank.
inline size_t skip_blanks(std::string_view text, size_t pos) {
  while (pos < text.size() && is_line_blank(text[pos])) ++pos;
  return pos;
}

// Why a line could not be run as written (an unknown address, no command, ...).
struct line_fault {
  std::string what;  // empty when nothing was wrong
  bool ran = false;  // the line ran all the same (a password cut to its field)
};

// Written by the reader alone; a command gets it read-only and keeps the addresses it
// reads in its own variables, so that nothing one command does shapes the next line.
struct route_line {
  std::string text;  // the current line, lower-cased and cut at its end
  // Where the command's specifiers begin: after the last keyword matched, or after the
  // first specifier of an arc, zoo or route-to line (`first`).
  size_t cursor = 0;
  int16_t number = 0;
  // Set by the keyword rows and kept for a continuation line (one that begins with a
  // digit): the command, the archive target, the flavour and the extensions. An arc,
  // zoo or route-to line that names its command names the target by its first
  // specifier; a continuation line keeps the target before, in the zone of its own
  // first specifier.
  route_code command = route_code::none;
  net_address target;
  flavour_change flavour = flavour_change::none;
  std::array<std::string, 4> extensions;
  // Of this line's keyword only.
  bool add_mode = false;
  char keyword_letter = 'a';
  // The first specifier of an arc, zoo or route-to line, as the reader read it.
  net_address first{0, ADDR_NONE, ADDR_NONE};
  // What a command says back of the line, the one thing it writes: reset by the reader
  // for each line and read by it after the command, for the run log and zarn --check.
  // It never shapes how a line is read.
  mutable line_fault fault;
};

}  // namespace zarn
