// Address specifiers: zone:net/node, its short forms and the wildcard words.
#include "route/address.h"

#include <string>
#include <string_view>

#include "core/text.h"
#include "platform/console.h"

namespace zarn {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool word_at(std::string_view text, size_t pos, std::string_view word) {
  return pos <= text.size() && text.substr(pos).starts_with(word);
}

// A word and the net and node it names. Each matches as a prefix of a longer word; the
// rest of the word is left for the next specifier.
struct group_word {
  std::string_view word;
  int16_t net;
  int16_t node;
};

// The words that stand for a whole specifier, in the order they are tried.
constexpr group_word NET_WORDS[] = {
    {"others", ADDR_OTHERS, ADDR_ALL},  // every node of every net but ours
    {"ournet", ADDR_OURNET, ADDR_ALL},  // every node of our net
    {"all", ADDR_ALL, ADDR_ALL},
    {"world", ADDR_ALL, ADDR_ALL},
};

// The words that stand for the node after "N/".
constexpr group_word NODE_WORDS[] = {
    {"others", 0, ADDR_OTHERS},
    {"all", 0, ADDR_ALL},
    {"world", 0, ADDR_ALL},
};

// The numbers a field holds as themselves: the negative values are the wildcards, and a
// larger number would wrap onto another zone, net or node.
constexpr long FIELD_MAX = 32767;

// Reads a run of decimal digits at pos into a field; a number beyond the field's range
// sets `out_of_range`. Returns the position after the digits.
size_t read_digits(std::string_view text, size_t pos, int16_t& value,
                   bool& out_of_range) {
  decimal_reading r = read_decimal(text, pos, blanks::none, false);
  if (r.over_16 || r.value > FIELD_MAX) out_of_range = true;
  value = r.as_int16();
  return r.end;
}

// Zone prefix: digits directly followed by ":". Returns the position after the ":",
// or `pos` when there is no prefix.
size_t read_zone_prefix(std::string_view text, size_t pos, int16_t& zone,
                        bool& out_of_range) {
  size_t end = pos;
  while (end < text.size() && is_digit(text[end])) ++end;
  if (end == pos || end >= text.size() || text[end] != ':') return pos;
  read_digits(text, pos, zone, out_of_range);
  return end + 1;
}

void report_unknown(const route_line& line, std::string_view word) {
  std::string text(word);
  platform::out("Unknown address `%s' in line %d\n", text.c_str(), line.number);
  line.fault.what = "unknown address `" + text + "'";
}

// What follows a node number at `pos`: "." and digits name a point of the node, ".*"
// every point of it. Where points are refused, or the number is no point, the whole
// specifier from `start` is refused and reported, so that its point number is never
// read as a node of our net.
address_reading after_node(const route_line& line, size_t start, size_t pos,
                           net_address a, point_specifiers points) {
  std::string_view text = line.text;
  if (pos + 1 >= text.size() || text[pos] != '.' ||
      !(is_digit(text[pos + 1]) || text[pos + 1] == '*'))
    return {a, pos};
  pos += 1;
  address_reading reading{a, pos};
  if (text[pos] == '*') {
    reading.end = pos + 1;
    reading.every_point = true;
  } else {
    decimal_reading r = read_decimal(text, pos, blanks::none, false);
    reading.end = r.end;
    if (r.over_16 || r.value > 65535) points = point_specifiers::refused;
    reading.address.point = uint16_t(r.value);
  }
  if (points == point_specifiers::taken) return reading;
  report_unknown(line, text.substr(start, reading.end - start));
  return {{a.zone, ADDR_NONE, ADDR_NONE}, reading.end};
}

// A specifier that begins with a number at `pos` (after any zone prefix): "N/M",
// "N/others", "N/all", "N/world", or a bare node number of our net. "N/" followed by
// none of these names no system.
address_reading read_number_form(const run_context& ctx, const route_line& line,
                                 size_t start, size_t pos, net_address a,
                                 point_specifiers points, bool& out_of_range) {
  std::string_view text = line.text;
  int16_t number = 0;
  pos = read_digits(text, pos, number, out_of_range);
  if (pos >= text.size() || text[pos] != '/') {
    a.net = ctx.own.primary().net;
    a.node = number;
    return after_node(line, start, pos, a, points);
  }
  ++pos;
  a.net = number;
  if (pos < text.size() && is_digit(text[pos])) {
    pos = read_digits(text, pos, a.node, out_of_range);
    return after_node(line, start, pos, a, points);
  }
  for (const group_word& w : NODE_WORDS) {
    if (!word_at(text, pos, w.word)) continue;
    a.node = w.node;
    return {a, pos + w.word.size()};
  }
  return {{a.zone, ADDR_NONE, ADDR_NONE}, pos};
}

// A specifier that begins with no number: a group word, "net" and a number, or none.
address_reading read_word_form(const route_line& line, size_t start, size_t pos,
                               net_address a) {
  std::string_view text = line.text;
  for (const group_word& w : NET_WORDS) {
    if (!word_at(text, pos, w.word)) continue;
    a.net = w.net;
    a.node = w.node;
    return {a, pos + w.word.size()};
  }
  if (word_at(text, pos, "net")) {
    // Leading blanks and one sign are allowed, no digits give 0.
    pos += 3;
    decimal_reading r = read_decimal(text, pos, blanks::c_space, true);
    a.net = r.as_int16();
    a.node = ADDR_ALL;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    if (!r.over_16 && r.value >= 0 && r.value <= FIELD_MAX) return {a, pos};
    // Out of range: said and passed over with its blanks, sign and digits, so that
    // none of them is read as another specifier.
    report_unknown(line, text.substr(start, r.end - start));
    return {{a.zone, ADDR_NONE, ADDR_NONE}, r.end};
  }
  a.net = a.node = ADDR_NONE;
  if (pos < text.size() && is_letter(text[pos])) {
    // A word that is no specifier (a misspelt wildcard, say): pass over it whole and
    // say so, so that a typo in a route file is seen.
    size_t start = pos;
    while (pos < text.size() && !is_line_blank(text[pos])) ++pos;
    report_unknown(line, text.substr(start, pos - start));
    return {a, pos};
  }
  while (pos < text.size() && !is_letter(text[pos]) && !is_digit(text[pos])) ++pos;
  return {a, pos};
}

}  // namespace

address_reading parse_address(const run_context& ctx, const route_line& line, size_t pos,
                              point_specifiers points) {
  std::string_view text = line.text;
  pos = skip_blanks(text, pos);
  const size_t start = pos;
  net_address a{ctx.settings.zone, ADDR_NONE, ADDR_NONE};
  bool out_of_range = false;
  pos = read_zone_prefix(text, pos, a.zone, out_of_range);
  const int16_t zone = out_of_range ? ctx.settings.zone : a.zone;
  address_reading r =
      pos < text.size() && is_digit(text[pos])
          ? read_number_form(ctx, line, start, pos, a, points, out_of_range)
          : read_word_form(line, start, pos, a);
  // A number its field cannot hold names no system: wrapped, it would name another
  // (1:65736/3 would be 1:200/3, 65537:all our own zone).
  if (out_of_range) {
    if (r.address.net != ADDR_NONE)
      report_unknown(line, text.substr(start, r.end - start));
    r = address_reading{{zone, ADDR_NONE, ADDR_NONE}, r.end};
  }
  return r;
}

}  // namespace zarn
