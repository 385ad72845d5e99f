// Small text helpers.
#include "core/text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace zarn {

// Classifies bytes, reads decimal numbers and writes decimal or hexadecimal ones. The reader never
// fails outright: callers judge the result by its digit count, end position and range flag.
bool has_control_char(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, bytes from 128 up would otherwise be negative and count as control
    // characters.
    const unsigned char b = static_cast<unsigned char>(c);
    return b < 32 || b == 127;
  });
}

decimal_reading read_decimal(std::string_view text, size_t pos, blanks skip, bool sign) {
  decimal_reading r;
  while (pos < text.size() &&
         ((skip == blanks::space_tab && (text[pos] == ' ' || text[pos] == '\t')) ||
          (skip == blanks::c_space && is_c_space(text[pos]))))
    ++pos;
  if (sign && pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
    r.negative = text[pos++] == '-';
  // Unsigned arithmetic wraps modulo 2^32, which keeps the value exact modulo 2^16
  // however many digits there are.
  uint32_t v = 0;
  long exact = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++r.digits) {
    v = v * 10u + uint32_t(text[pos] - '0');
    // Stops growing once past 65535, so it cannot overflow: "655360" leaves 65536 here, while `v`
    // goes on to 655360.
    if (!r.over_16) exact = exact * 10 + (text[pos] - '0');
    r.magnitude = std::min(decimal_reading::MAGNITUDE_MAX,
                           r.magnitude * 10 + uint64_t(text[pos] - '0'));
    if (exact > 65535) r.over_16 = true;
  }
  r.end = pos;
  r.wrapped = r.negative ? 0u - v : v;
  r.value = r.negative ? -exact : exact;
  // The loop sees only the unsigned digits, so -40000 passes its limit and is caught here.
  if (r.value < -32768) r.over_16 = true;
  return r;
}

void append_decimal(std::string& out, long value) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

void append_hex(std::string& out, uint64_t value, int width) {
  char buf[24];
  char* end = std::to_chars(buf, buf + sizeof buf, value, 16).ptr;
  // Zeros go in before the digits; a longer number is never cut.
  if (end - buf < width) out.append(size_t(width - (end - buf)), '0');
  out.append(buf, end);
}

std::string hex4(int16_t value, bool upper) {
  char buf[8];
  // Without the 16-bit cast, -1 would print as ffffffff and be cut short by the buffer.
  std::snprintf(buf, sizeof buf, upper ? "%04X" : "%04x", unsigned(uint16_t(value)));
  return buf;
}

}  // namespace zarn
