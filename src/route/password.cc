// Packet passwords: the "password" route line.
#include "route/password.h"

#include <string>
#include <string_view>

#include "core/text.h"
#include "platform/console.h"

namespace zarn {

namespace {

// The password field of a packet header.
constexpr size_t PACKET_PASSWORD_MAX = 8;

// A scanf-style reader over one text: each step fails once the text does not fit.
struct scanner {
  std::string_view text;
  size_t pos = 0;

  void skip_space() {
    while (pos < text.size() && is_c_space(text[pos])) ++pos;
  }
  // "%d": blanks, one sign, at least one digit; wraps to 16 bits.
  bool number(int16_t& out) {
    decimal_reading r = read_decimal(text, pos, blanks::c_space, true);
    if (r.digits == 0) return false;
    out = r.as_int16();
    pos = r.end;
    return true;
  }
  // ".point" after a node, when there is one: digits, 0 to 65535. A dot followed by
  // anything else ("1:2/3.* pw") is no address, never part of the password.
  bool point(uint16_t& out) {
    if (pos >= text.size() || text[pos] != '.') return true;
    decimal_reading r = read_decimal(text, pos + 1, blanks::none, false);
    if (r.digits == 0 || r.over_16 || r.value > 65535) return false;
    out = uint16_t(r.value);
    pos = r.end;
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
    while (pos < text.size() && !is_c_space(text[pos])) ++pos;
    if (pos == start) return false;
    out.assign(text.substr(start, pos - start));
    return true;
  }
};

bool read_full_form(std::string_view text, password_entry& e) {
  scanner s{text};
  return s.number(e.zone) && s.literal(':') && s.number(e.net) && s.literal('/') &&
         s.number(e.node) && s.point(e.point) && s.word(e.password);
}

bool read_short_form(std::string_view text, password_entry& e) {
  scanner s{text};
  return s.number(e.net) && s.literal('/') && s.number(e.node) && s.point(e.point) &&
         s.word(e.password);
}

}  // namespace

void password_handler(const run_context& ctx, password_table& passwords,
                      const route_line& r) {
  std::string_view rest;
  if (r.cursor < r.text.size()) rest = std::string_view(r.text).substr(r.cursor);

  password_entry e;
  if (!read_full_form(rest, e)) {
    e = password_entry{};
    if (!read_short_form(rest, e)) {
      platform::out("Bad password line #%d\n", r.number);
      r.fault.what = "bad password line";
      return;
    }
    e.zone = ctx.settings.zone;
  }
  if (passwords.entries.size() >= static_cast<size_t>(PASSWORD_MAX)) {
    platform::out("Too many passwords, line %d ignored\n", r.number);
    r.fault.what = "too many passwords";
    return;
  }
  // The packet header holds eight characters: a longer one is cut there, which the
  // peer, given the whole word, would refuse.
  if (e.password.size() > PACKET_PASSWORD_MAX) {
    r.fault.ran = true;
    r.fault.what =
        "password longer than " + std::to_string(PACKET_PASSWORD_MAX) + " characters";
  }
  upper_case(e.password);
  passwords.entries.push_back(std::move(e));
}

}  // namespace zarn
