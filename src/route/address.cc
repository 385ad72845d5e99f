// Address specifiers: zone:net/node, its short forms and the wildcard words.
#include "route/address.h"

#include <string>
#include <string_view>

#include "core/text.h"
#include "platform/console.h"
#include "route/route_file.h"

namespace zarn {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_blank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

bool word_at(std::string_view text, size_t pos, std::string_view word) {
  return pos <= text.size() && text.substr(pos).starts_with(word);
}

// Reads a run of decimal digits at pos into a 16-bit value; numbers beyond its range
// wrap. Returns the position after the digits.
size_t read_digits(std::string_view text, size_t pos, int16_t& value) {
  decimal_reading r = read_decimal(text, pos, blanks::none, false);
  value = r.as_int16();
  return r.end;
}

// A node number at `pos` followed directly by "." and digits names a point, which no
// route command can serve: the whole specifier from `start` is refused and reported,
// so that its point number is never read as a node of our net. Returns the position
// after the point number, or 0 when there is no point part.
size_t refuse_point(std::string_view text, size_t start, size_t pos, route_line& line) {
  if (pos + 1 >= text.size() || text[pos] != '.' || !is_digit(text[pos + 1])) return 0;
  pos += 1;
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  line.current.net = line.current.node = ADDR_NONE;
  std::string word(text.substr(start, pos - start));
  platform::out("Unknown address `%s' in line %d\n", word.c_str(), line.number);
  line.fault = "unknown address `" + word + "'";
  return pos;
}

// The number after "net": leading blanks and one sign are allowed, no digits give 0.
int16_t read_signed(std::string_view text, size_t pos) {
  return read_decimal(text, pos, blanks::c_space, true).as_int16();
}

}  // namespace

size_t parse_address(const run_context& ctx, route_line& line, size_t pos) {
  std::string_view text = line.text;
  net_address& cur = line.current;
  const int16_t our_net = ctx.own.primary().net;

  pos = skip_blanks(text, pos);
  const size_t start = pos;
  cur.zone = ctx.settings.zone;

  // Zone prefix: digits directly followed by ":".
  size_t end = pos;
  while (end < text.size() && is_digit(text[end])) ++end;
  if (end > pos && end < text.size() && text[end] == ':') {
    read_digits(text, pos, cur.zone);
    pos = end + 1;
  }

  if (pos < text.size() && is_digit(text[pos])) {
    int16_t v = 0;
    pos = read_digits(text, pos, v);
    if (pos < text.size() && text[pos] == '/') {
      cur.net = v;
      ++pos;
      if (pos < text.size() && is_digit(text[pos])) {
        pos = read_digits(text, pos, cur.node);
        size_t after_point = refuse_point(text, start, pos, line);
        return after_point != 0 ? after_point : pos;
      }
      if (word_at(text, pos, "others")) {
        cur.node = ADDR_OTHERS;
        return pos + 6;
      }
      if (word_at(text, pos, "all")) {
        cur.node = ADDR_ALL;
        return pos + 3;
      }
      if (word_at(text, pos, "world")) {
        cur.node = ADDR_ALL;
        return pos + 5;
      }
      return pos;
    }
    cur.net = our_net;
    cur.node = v;
    size_t after_point = refuse_point(text, start, pos, line);
    return after_point != 0 ? after_point : pos;
  }

  if (word_at(text, pos, "others")) {
    cur.net = ADDR_OTHERS;
    return pos + 6;
  }
  if (word_at(text, pos, "ournet")) {
    cur.net = ADDR_OURNET;
    return pos + 6;
  }
  if (word_at(text, pos, "all")) {
    cur.net = cur.node = ADDR_ALL;
    return pos + 3;
  }
  if (word_at(text, pos, "world")) {
    cur.net = cur.node = ADDR_ALL;
    return pos + 5;
  }
  if (word_at(text, pos, "net")) {
    pos += 3;
    cur.net = read_signed(text, pos);
    cur.node = ADDR_ALL;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    return pos;
  }

  cur.net = cur.node = ADDR_NONE;
  if (pos < text.size() && is_letter(text[pos])) {
    // A word that is no specifier (a misspelt wildcard, say): pass over it whole and
    // say so, so that a typo in a route file is seen.
    size_t start = pos;
    while (pos < text.size() && !is_blank(text[pos])) ++pos;
    std::string word(text.substr(start, pos - start));
    platform::out("Unknown address `%s' in line %d\n", word.c_str(), line.number);
    line.fault = "unknown address `" + word + "'";
    return pos;
  }
  while (pos < text.size() && !is_letter(text[pos]) && !is_digit(text[pos])) ++pos;
  return pos;
}

}  // namespace zarn
