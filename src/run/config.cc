// The configuration file Zarn.CFG: keywords that preset the switches.
#include "run/config.h"

#include <algorithm>
#include <cstddef>

#include "core/text.h"
#include "platform/console.h"
#include "platform/file.h"
#include "run/settings.h"

namespace zarn {

namespace {

// The line buffer held 128 bytes: longer lines arrive in pieces of 127 characters.
constexpr size_t CONFIG_PIECE_MAX = 127;

// The decimal number at the start of `text`, at most `max`; 0 when there is none.
int read_count(const std::string& text, int max) {
  decimal_reading r = read_decimal(text, 0, blanks::none, false);
  return r.magnitude > uint64_t(max) ? max : int(r.magnitude);
}

// What applying a value can refuse besides a path too long for its field.
enum class config_result { ok, bad_address, too_many_addresses };

// A keyword either sets a path setting (normalised, checked against its field) or
// applies its own change.
using config_apply_fn = config_result (*)(run_settings&, const std::string& value);

struct config_keyword {
  const char* keyword;
  std::string run_settings::*path;
  bool directory;
  config_apply_fn apply;
};

config_result add_address(run_settings& s, const std::string& value) {
  net_address a;
  if (parse_own_address(value, a) != 0) return config_result::bad_address;
  if (s.addresses.size() >= size_t(OWN_ADDRESS_MAX))
    return config_result::too_many_addresses;
  s.addresses.push_back(a);
  return config_result::ok;
}

const config_keyword CONFIG_KEYWORDS[] = {
    {"infopath", &run_settings::info_path, false, nullptr},
    {"messagepath", &run_settings::message_path, true, nullptr},
    {"holdpath", &run_settings::hold_path, true, nullptr},
    {"prescanpath", &run_settings::prescan_path, false, nullptr},
    {"routefile", &run_settings::route_file, false, nullptr},
    {"zone", nullptr, false,
     [](run_settings& s, const std::string& v) {
       s.zone = read_zone_number(v);
       return config_result::ok;
     }},
    {"forward", nullptr, false,
     [](run_settings& s, const std::string&) {
       s.no_forward = false;
       return config_result::ok;
     }},
    {"mo?", nullptr, false,
     [](run_settings& s, const std::string&) {
       s.old_arcmail_names = true;
       return config_result::ok;
     }},
    {"gateroute", nullptr, false,
     [](run_settings& s, const std::string&) {
       s.gate_route = true;
       return config_result::ok;
     }},
    {"arca", nullptr, false,
     [](run_settings& s, const std::string&) {
       s.use_pkarc = false;
       return config_result::ok;
     }},
    {"pkarc", nullptr, false,
     [](run_settings& s, const std::string&) {
       s.use_pkarc = true;
       return config_result::ok;
     }},
    // Minutes after which another program's busy flag counts as left behind; a value
    // that is no positive number turns the age test off.
    {"bsyage", nullptr, false,
     [](run_settings& s, const std::string& v) {
       s.busy_age_minutes = read_count(v, 366 * 24 * 60);
       return config_result::ok;
     }},
    // One own address per line; the first is the primary.
    {"address", nullptr, false, add_address},
    // The run log, as given: not case-normalised, since a new log file takes its name
    // as written and logrotate looks for it by that name.
    {"logfile", nullptr, false,
     [](run_settings& s, const std::string& v) {
       s.log_file = v;
       return config_result::ok;
     }},
    // Seconds to wait for the run lock, at most a day.
    {"locktimeout", nullptr, false,
     [](run_settings& s, const std::string& v) {
       s.lock_timeout_seconds = read_count(v, 24 * 60 * 60);
       return config_result::ok;
     }},
};

// A number of at most five digits no greater than `max`; -1 when there is none.
long read_address_part(std::string_view text, size_t& pos, long max = 32767) {
  decimal_reading r = read_decimal(text, pos, blanks::none, false);
  if (r.digits == 0 || r.digits > 5 || r.over_16 || r.value > max) return -1;
  pos = r.end;
  return int(r.value);
}

bool is_keyword_end(char c) { return c == ' ' || c == '\t' || c == '\n' || c == ':'; }
bool is_value_end(char c) { return c == ' ' || c == '\t' || c == '\n' || c == ';'; }

}  // namespace

int parse_own_address(std::string_view text, net_address& address) {
  size_t pos = 0;
  long zone = read_address_part(text, pos);
  if (zone < 1 || pos >= text.size() || text[pos++] != ':') return -1;
  long net = read_address_part(text, pos);
  if (net < 1 || pos >= text.size() || text[pos++] != '/') return -1;
  long node = read_address_part(text, pos);
  if (node < 0) return -1;
  long point = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    point = read_address_part(text, pos, 65535);
    if (point < 0) return -1;
  }
  if (pos != text.size()) return -1;
  address = {int16_t(zone), int16_t(net), int16_t(node), uint16_t(point)};
  return 0;
}

config_line split_config_line(std::string_view line) {
  config_line result;
  // The line is a C string in the file's world: a NUL byte ends it.
  line = line.substr(0, line.find('\0'));
  if (line.empty() || line.front() == ';') return result;

  size_t pos = 0;
  while (pos < line.size() && is_keyword_end(line[pos])) ++pos;
  size_t start = pos;
  while (pos < line.size() && !is_keyword_end(line[pos])) ++pos;
  if (pos == start || line[start] == ';') return result;
  for (size_t i = start; i < pos; ++i) result.keyword.push_back(ascii_lower(line[i]));

  // The character that ended the keyword belongs to it, so "holdpath:c:\out" keeps
  // its drive colon; a semicolon in front of the value is passed over like a blank.
  if (pos < line.size()) ++pos;
  while (pos < line.size() && is_value_end(line[pos])) ++pos;
  start = pos;
  while (pos < line.size() && !is_value_end(line[pos])) ++pos;
  result.value.assign(line.substr(start, pos - start));
  return result;
}

void apply_config_line(run_context& ctx, std::string_view line, int line_number,
                       const char* file_name, bool cut) {
  config_line parts = split_config_line(line);
  if (parts.keyword.empty()) return;
  // The log's name has no field to fit: one cut short would name another file.
  if (cut && parts.keyword == "logfile" && !parts.value.empty() &&
      line.substr(0, line.find('\0')).ends_with(parts.value)) {
    platform::print_failure("Error (line %d)\n", line_number);
    report_long_path("logfile", parts.value);
    ctx.stop(1);
    return;
  }

  const config_keyword* found = nullptr;
  for (const config_keyword& k : CONFIG_KEYWORDS)
    if (parts.keyword == k.keyword) found = &k;
  if (!found) {
    platform::print_failure("Error (line %d)\n", line_number);
    platform::print_failure("Unknown command \"%s\" in %s file\n", parts.keyword.c_str(),
                            file_name);
    ctx.stop(1);
    return;
  }

  if (found->apply) {
    switch (found->apply(ctx.settings, parts.value)) {
      case config_result::ok:
        return;
      case config_result::bad_address:
        platform::print_failure("Error (line %d)\n", line_number);
        platform::print_failure("Bad address \"%s\" in %s file\n", parts.value.c_str(),
                                file_name);
        break;
      case config_result::too_many_addresses:
        platform::print_failure("Error (line %d)\n", line_number);
        platform::print_failure("More than %d addresses in %s file\n", OWN_ADDRESS_MAX,
                                file_name);
        break;
    }
    ctx.stop(1);
    return;
  }
  if (found->path == &run_settings::info_path) ctx.settings.info_path_named = true;
  if (set_path_setting(ctx.settings.*found->path, parts.value, found->directory) == 0)
    return;
  platform::print_failure("Error (line %d)\n", line_number);
  report_long_path(found->keyword, parts.value);
  ctx.stop(1);
}

bool read_config(run_context& ctx, const std::string& path, bool named) {
  platform::file cfg;
  if (cfg.open(path, platform::open_mode::read, platform::file_type::text) != 0) {
    // Zarn.CFG is optional; a file named on purpose is not.
    if (named) {
      platform::print_failure("Could not open configuration file '%s' - exiting\n",
                              path.c_str());
      ctx.stop(1);
    }
    return false;
  }
  // The messages name Zarn.CFG as they always have, and any other file as given.
  const bool usual = !named;
  platform::out("Reading %s file", usual ? "Zarn.CFG" : path.c_str());
  const char* error_name = usual ? "ZARN.CFG" : path.c_str();
  std::string line, next;
  int line_number = 0;
  bool more = cfg.read_line(next, CONFIG_PIECE_MAX) == 0;
  while (more) {
    line = std::move(next);
    more = cfg.read_line(next, CONFIG_PIECE_MAX) == 0;
    // A piece that ends without a line end, and more of its line follows.
    const bool cut = line.back() != '\n' && more && next != "\n";
    // An editor's UTF-8 byte-order mark in front of the first line is no keyword.
    if (line_number == 0 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    platform::out(".");
    ++line_number;
    apply_config_line(ctx, line, line_number, error_name, cut);
    if (ctx.stopped) {
      // Where the run stopped, for the log: the file, the line and what it says.
      std::string shown = line.substr(0, line.find_last_not_of("\r\n") + 1);
      platform::log_note('!', std::string(usual ? "Zarn.CFG" : path) + " line " +
                                  std::to_string(line_number) + ": " + shown);
      return true;
    }
  }
  cfg.close();
  platform::out("\n");
  return true;
}

}  // namespace zarn
