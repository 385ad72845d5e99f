// Address specifiers: zone:net/node, its short forms and the wildcard words.
#include "route/address.h"

#include <string>
#include <string_view>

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
  uint16_t v = 0;
  while (pos < text.size() && is_digit(text[pos])) {
    v = static_cast<uint16_t>(v * 10u + static_cast<uint16_t>(text[pos] - '0'));
    ++pos;
  }
  value = static_cast<int16_t>(v);
  return pos;
}

// The number after "net": leading blanks and one sign are allowed, no digits give 0.
int16_t read_signed(std::string_view text, size_t pos) {
  pos = skip_blanks(text, pos);
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  int16_t value = 0;
  read_digits(text, pos, value);
  return negative ? static_cast<int16_t>(-static_cast<uint16_t>(value)) : value;
}

}  // namespace

size_t parse_address(run_context& ctx, size_t pos) {
  const std::string& line = ctx.route.line_buffer;
  std::string_view text = line;
  net_address& cur = ctx.route.current;
  const int16_t our_net = ctx.own.primary().net;

  pos = skip_blanks(text, pos);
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
      if (pos < text.size() && is_digit(text[pos]))
        return read_digits(text, pos, cur.node);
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
    return pos;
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
    platform::out("Unknown address `%s' in line %d\n", word.c_str(),
                  ctx.route.line_number);
    return pos;
  }
  while (pos < text.size() && !is_letter(text[pos]) && !is_digit(text[pos])) ++pos;
  return pos;
}

}  // namespace zarn
