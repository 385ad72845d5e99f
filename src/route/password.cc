// Packet passwords: the "password" route line.
#include "route/password.h"

#include <string>
#include <string_view>

#include "platform/console.h"

namespace zarn {

namespace {

bool is_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// A scanf-style reader over one text: each step fails once the text does not fit.
struct scanner {
  std::string_view text;
  size_t pos = 0;

  void skip_space() {
    while (pos < text.size() && is_space(text[pos])) ++pos;
  }
  // "%d": blanks, one sign, at least one digit; wraps to 16 bits.
  bool number(int16_t& out) {
    skip_space();
    size_t p = pos;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-'))
      negative = text[p++] == '-';
    if (p >= text.size() || text[p] < '0' || text[p] > '9') return false;
    uint16_t v = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
      v = static_cast<uint16_t>(v * 10u + static_cast<uint16_t>(text[p] - '0'));
      ++p;
    }
    out = static_cast<int16_t>(negative ? static_cast<uint16_t>(-v) : v);
    pos = p;
    return true;
  }
  bool literal(char c) {
    if (pos < text.size() && text[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  // "%s": blanks, then one word of non-blank characters.
  bool word(std::string& out) {
    skip_space();
    size_t start = pos;
    while (pos < text.size() && !is_space(text[pos])) ++pos;
    if (pos == start) return false;
    out.assign(text.substr(start, pos - start));
    return true;
  }
};

bool read_full_form(std::string_view text, password_entry& e) {
  scanner s{text};
  return s.number(e.zone) && s.literal(':') && s.number(e.net) && s.literal('/') &&
         s.number(e.node) && s.word(e.password);
}

bool read_short_form(std::string_view text, password_entry& e) {
  scanner s{text};
  return s.number(e.net) && s.literal('/') && s.number(e.node) && s.word(e.password);
}

}  // namespace

void password_handler(run_context& ctx) {
  const route_state& r = ctx.route;
  std::string_view rest;
  if (r.cursor < r.line_buffer.size())
    rest = std::string_view(r.line_buffer).substr(r.cursor);

  password_entry e;
  if (!read_full_form(rest, e)) {
    e = password_entry{};
    if (!read_short_form(rest, e)) {
      platform::out("Bad password line #%d\n", r.line_number);
      return;
    }
    e.zone = ctx.settings.zone;
  }
  if (ctx.passwords.entries.size() >= static_cast<size_t>(PASSWORD_MAX)) {
    platform::out("Too many passwords, line %d ignored\n", r.line_number);
    return;
  }
  for (char& c : e.password) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  ctx.passwords.entries.push_back(std::move(e));
}

}  // namespace zarn
