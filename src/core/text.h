// Small text helpers: ASCII case, hexadecimal fields, decimal numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ascii.h"

namespace zarn {

// ASCII case: the platform's (platform/ascii.h), the one copy.
using platform::ascii_lower;
using platform::ascii_upper;
using platform::equal_ignoring_case;
using platform::lower_case;
using platform::lower_cased;
using platform::upper_case;
using platform::upper_cased;

// True when the text holds a control character (a byte below 32, line ends among them,
// or DEL): written into a list of names, such a name would end its line early or add
// one of its own.
bool has_control_char(std::string_view text);

// The blanks of the C library's isspace in the "C" locale: space, tab, LF, VT, FF, CR.
inline bool is_c_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// One decimal number as the readers of Zarn's files and lines take it: optional
// leading blanks (`skip` says which), an optional sign (`sign`), then decimal digits.
struct decimal_reading {
  size_t end = 0;     // the position after the digits (or after blanks and sign)
  size_t digits = 0;  // how many digits were read
  bool negative = false;
  uint32_t wrapped = 0;    // the value modulo 2^32, sign applied
  bool over_16 = false;    // the value lies outside -32768..65535 (or too many digits)
  long value = 0;          // the value, sign applied; meaningful unless over_16
  uint64_t magnitude = 0;  // the digits' value without sign, held at MAGNITUDE_MAX
  static constexpr uint64_t MAGNITUDE_MAX = 1000000000000ull;
  int16_t as_int16() const { return int16_t(uint16_t(wrapped)); }
};
enum class blanks { none, space_tab, c_space };
decimal_reading read_decimal(std::string_view text, size_t pos, blanks skip, bool sign);

// The number appended in decimal, or in lower-case hexadecimal of at least `width`
// digits (zeros in front): the journals' fields, written for every message.
void append_decimal(std::string& out, long value);
void append_hex(std::string& out, uint64_t value, int width);

// "%04x" (or "%04X" with `upper`) of the value taken as unsigned 16 bits.
std::string hex4(int16_t value, bool upper = false);

}  // namespace zarn
