// The configuration file Zarn.CFG: keywords that preset the switches.
#include "run/config.h"

#include <algorithm>
#include <cstddef>

#include "platform/console.h"
#include "platform/file.h"
#include "run/settings.h"

namespace zarn {

namespace {

// The line buffer held 128 bytes: longer lines arrive in pieces of 127 characters.
constexpr size_t CONFIG_PIECE_MAX = 127;

// The decimal number at the start of `text`, at most a year of minutes; 0 when there
// is none.
int read_minutes(const std::string& text) {
  constexpr int MINUTES_MAX = 366 * 24 * 60;
  int value = 0;
  for (size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = std::min(MINUTES_MAX, value * 10 + (text[i] - '0'));
  return value;
}

// A keyword either sets a path setting (normalised, checked against its field) or
// applies its own change.
using config_apply_fn = void (*)(run_settings&, const std::string& value);

struct config_keyword {
  const char* keyword;
  std::string run_settings::*path;
  bool directory;
  config_apply_fn apply;
};

const config_keyword CONFIG_KEYWORDS[] = {
    {"infopath", &run_settings::info_path, false, nullptr},
    {"messagepath", &run_settings::message_path, true, nullptr},
    {"holdpath", &run_settings::hold_path, true, nullptr},
    {"prescanpath", &run_settings::prescan_path, false, nullptr},
    {"routefile", &run_settings::route_file, false, nullptr},
    {"zone", nullptr, false,
     [](run_settings& s, const std::string& v) { s.zone = read_zone_number(v); }},
    {"forward", nullptr, false,
     [](run_settings& s, const std::string&) { s.no_forward = false; }},
    {"mo?", nullptr, false,
     [](run_settings& s, const std::string&) { s.old_arcmail_names = true; }},
    {"gateroute", nullptr, false,
     [](run_settings& s, const std::string&) { s.gate_route = true; }},
    {"arca", nullptr, false,
     [](run_settings& s, const std::string&) { s.use_pkarc = false; }},
    {"pkarc", nullptr, false,
     [](run_settings& s, const std::string&) { s.use_pkarc = true; }},
    // Minutes after which another program's busy flag counts as left behind; a value
    // that is no positive number turns the age test off.
    {"bsyage", nullptr, false,
     [](run_settings& s, const std::string& v) { s.busy_age_minutes = read_minutes(v); }},
};

bool is_keyword_end(char c) { return c == ' ' || c == '\t' || c == '\n' || c == ':'; }
bool is_value_end(char c) { return c == ' ' || c == '\t' || c == '\n' || c == ';'; }

char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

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
  for (size_t i = start; i < pos; ++i) result.keyword.push_back(to_lower(line[i]));

  // The character that ended the keyword belongs to it, so "holdpath:c:\out" keeps
  // its drive colon; a semicolon in front of the value is passed over like a blank.
  if (pos < line.size()) ++pos;
  while (pos < line.size() && is_value_end(line[pos])) ++pos;
  start = pos;
  while (pos < line.size() && !is_value_end(line[pos])) ++pos;
  result.value.assign(line.substr(start, pos - start));
  return result;
}

void apply_config_line(run_context& ctx, std::string_view line, int line_number) {
  config_line parts = split_config_line(line);
  if (parts.keyword.empty()) return;

  const config_keyword* found = nullptr;
  for (const config_keyword& k : CONFIG_KEYWORDS)
    if (parts.keyword == k.keyword) found = &k;
  if (!found) {
    platform::out("Error (line %d)\n", line_number);
    platform::out("Unknown command \"%s\" in ZARN.CFG file\n", parts.keyword.c_str());
    ctx.stop(1);
    return;
  }

  if (found->apply) {
    found->apply(ctx.settings, parts.value);
    return;
  }
  if (set_path_setting(ctx.settings.*found->path, parts.value, found->directory) == 0)
    return;
  platform::out("Error (line %d)\n", line_number);
  report_long_path(found->keyword, parts.value);
  ctx.stop(1);
}

void read_config(run_context& ctx) {
  platform::file cfg;
  if (cfg.open("Zarn.CFG", platform::open_mode::read, platform::file_type::text) != 0)
    return;
  platform::out("Reading Zarn.CFG file");
  std::string line;
  int line_number = 0;
  while (cfg.read_line(line, CONFIG_PIECE_MAX) == 0) {
    platform::out(".");
    ++line_number;
    apply_config_line(ctx, line, line_number);
    if (ctx.stopped) return;
  }
  cfg.close();
  platform::out("\n");
}

}  // namespace zarn
