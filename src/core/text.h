// Small text helpers: ASCII case, hexadecimal fields, decimal numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarn {

inline char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}
inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}
void upper_case(std::string& text);
void lower_case(std::string& text);
bool equal_ignoring_case(std::string_view a, std::string_view b);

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

// "%04x" (or "%04X" with `upper`) of the value taken as unsigned 16 bits.
std::string hex4(int16_t value, bool upper = false);

}  // namespace zarn
