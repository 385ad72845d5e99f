// The route file reader: schedule sections, the keyword scan and command dispatch.
#include "route/route_file.h"

#include <cstring>

#include "core/failure.h"
#include "core/text.h"
#include "platform/console.h"
#include "platform/file.h"
#include "route/address.h"

namespace zarn {

namespace {

// Reads a route file line by line and runs the command each line names. read_route_file and
// run_route_line both put a line into the shared route_line through reset_line and then call
// handle_line, which cuts comments, follows schedule sections and scans command_table. Each
// matching row loads its presets with apply_row, and command_for then picks the function to call
// with the route_line. Command, target, flavour and extensions outlive the line, so a line that
// starts with a digit can go on with the last command. The reader's section tag also lasts from
// one file to the next.
constexpr int16_t N = ADDR_NONE;  // archive target preset
// apply_row compares against a literal -1, so this has to stay -1, and N has to differ from it or
// its presets would not be stored.
constexpr int16_t K = -1;         // leaves the target field

// A line is read in pieces of at most this many characters, the newline included.
constexpr size_t LINE_PIECE_MAX = 89;

}  // namespace

// clang-format off
const route_cmd command_table[] = {
  // keyword, command, target (zone, net, node), flavour, extensions 1 to 4, handler,
  // add mode
  {"arcaddcm",       route_code::arc_crash,      {N, N, N}, flavour_change::crash,      {"FLO", nullptr, nullptr, nullptr}, nullptr, 1},
  {"arcadddirect",   route_code::arc_direct,      {N, N, N}, flavour_change::direct,      {"FLO", nullptr, nullptr, nullptr}, nullptr, 1},
  {"arcaddhold",     route_code::arc_hold,      {N, N, N}, flavour_change::hold,      {"FLO", nullptr, nullptr, nullptr}, nullptr, 1},
  {"arccm",          route_code::arc_crash,      {N, N, N}, flavour_change::crash,      {"FLO", nullptr, nullptr, nullptr}, nullptr, 0},
  {"arcdirect",      route_code::arc_direct,      {N, N, N}, flavour_change::direct,      {"FLO", nullptr, nullptr, nullptr}, nullptr, 0},
  {"archold",        route_code::arc_hold,      {N, N, N}, flavour_change::hold,      {"FLO", nullptr, nullptr, nullptr}, nullptr, 0},
  {"docm",           route_code::docm,      {N, N, N}, flavour_change::keep, {nullptr, nullptr, nullptr, nullptr}, nullptr, 0},
  {"hostroute",      route_code::hostroute,      {N, N, N}, flavour_change::keep, {nullptr, nullptr, nullptr, nullptr}, nullptr, 0},
  {"leave",          route_code::leave,      {N, N, N}, flavour_change::keep, {nullptr, nullptr, nullptr, nullptr}, nullptr, 0},
  {"normcm",         route_code::normcm,      {N, N, N}, flavour_change::crash,      {"OUT", "FLO", "DUT", "DLO"}, nullptr, 0},
  {"normdirect",     route_code::normdirect,      {N, N, N}, flavour_change::direct,      {"OUT", "FLO", "", ""}, nullptr, 0},
  {"normhold",       route_code::normhold,      {N, N, N}, flavour_change::hold,      {"OUT", "FLO", "DUT", "DLO"}, nullptr, 0},
  {"oneaddcm",       route_code::one_crash,      {N, N, N}, flavour_change::crash,      {"FLO", nullptr, nullptr, nullptr}, nullptr, 1},
  {"oneadddirect",   route_code::one_direct,      {N, N, N}, flavour_change::direct,      {"FLO", nullptr, nullptr, nullptr}, nullptr, 1},
  {"oneaddhold",     route_code::one_hold,      {N, N, N}, flavour_change::hold,      {"FLO", nullptr, nullptr, nullptr}, nullptr, 1},
  {"onecm",          route_code::one_crash,      {N, N, N}, flavour_change::crash,      {"FLO", nullptr, nullptr, nullptr}, nullptr, 0},
  {"onedirect",      route_code::one_direct,      {N, N, N}, flavour_change::direct,      {"FLO", nullptr, nullptr, nullptr}, nullptr, 0},
  {"onehold",        route_code::one_hold,      {N, N, N}, flavour_change::hold,      {"FLO", nullptr, nullptr, nullptr}, nullptr, 0},
  {"password",       route_code::keep, {K, K, K}, flavour_change::keep, {nullptr, nullptr, nullptr, nullptr}, &route_commands::password, 0},
  {"poll",           route_code::poll,      {N, N, N}, flavour_change::keep, {nullptr, nullptr, nullptr, nullptr}, nullptr, 0},
  {"route-to",       route_code::route_to,      {N, N, N}, flavour_change::keep, {nullptr, nullptr, nullptr, nullptr}, nullptr, 0},
  {"send",           route_code::send,      {N, N, N}, flavour_change::keep, {nullptr, nullptr, nullptr, nullptr}, nullptr, 0},
  {"uncm",           route_code::uncm,      {N, N, N}, flavour_change::normal,      {"CUT", "CLO", "", ""}, nullptr, 0},
  {"undirect",       route_code::undirect,      {N, N, N}, flavour_change::normal,      {"DUT", "DLO", "", ""}, nullptr, 0},
  {"unhold",         route_code::unhold,      {N, N, N}, flavour_change::normal,      {"HUT", "HLO", "", ""}, nullptr, 0},
  {"zooaddcm",       route_code::arc_crash,      {N, N, N}, flavour_change::crash,      {"FLO", nullptr, nullptr, nullptr}, nullptr, 1},
  {"zooadddirect",   route_code::arc_direct,      {N, N, N}, flavour_change::direct,      {"FLO", nullptr, nullptr, nullptr}, nullptr, 1},
  {"zooaddhold",     route_code::arc_hold,      {N, N, N}, flavour_change::hold,      {"FLO", nullptr, nullptr, nullptr}, nullptr, 1},
  {"zoocm",          route_code::arc_crash,      {N, N, N}, flavour_change::crash,      {"FLO", nullptr, nullptr, nullptr}, nullptr, 0},
  {"zoodirect",      route_code::arc_direct,      {N, N, N}, flavour_change::direct,      {"FLO", nullptr, nullptr, nullptr}, nullptr, 0},
  {"zoohold",        route_code::arc_hold,      {N, N, N}, flavour_change::hold,      {"FLO", nullptr, nullptr, nullptr}, nullptr, 0},
  {"z1addcm",        route_code::one_crash,      {N, N, N}, flavour_change::crash,      {"FLO", nullptr, nullptr, nullptr}, nullptr, 1},
  {"z1adddirect",    route_code::one_direct,      {N, N, N}, flavour_change::direct,      {"FLO", nullptr, nullptr, nullptr}, nullptr, 1},
  {"z1addhold",      route_code::one_hold,      {N, N, N}, flavour_change::hold,      {"FLO", nullptr, nullptr, nullptr}, nullptr, 1},
  {"z1cm",           route_code::one_crash,      {N, N, N}, flavour_change::crash,      {"FLO", nullptr, nullptr, nullptr}, nullptr, 0},
  {"z1direct",       route_code::one_direct,      {N, N, N}, flavour_change::direct,      {"FLO", nullptr, nullptr, nullptr}, nullptr, 0},
  {"z1hold",         route_code::one_hold,      {N, N, N}, flavour_change::hold,      {"FLO", nullptr, nullptr, nullptr}, nullptr, 0},
  {nullptr,          route_code::none,        {K, K, K}, flavour_change::keep, {nullptr, nullptr, nullptr, nullptr}, nullptr, 0},
};
// clang-format on

namespace {

// The bound check comes first because substr throws when pos is past the end; pos equal to the
// size gives an empty view.
bool starts_with_at(std::string_view text, size_t pos, std::string_view word) {
  return pos <= text.size() && text.substr(pos).starts_with(word);
}

// Loads a matching row's presets into the route state.
void apply_row(route_line& r, const route_cmd& row) {
  // Add mode and letter are set without a "keep" value, so when two keywords match on one line the
  // later row decides both.
  r.add_mode = row.add_mode != 0;
  r.keyword_letter = row.keyword[0];
  // The "password" row carries keep, so the command of an earlier line survives it and can still
  // be continued.
  if (row.command != route_code::keep) r.command = row.command;
  // Pointers in the order of preset_target: zone, net, node.
  int16_t* fields[3] = {&r.target.zone, &r.target.net, &r.target.node};
  for (int i = 0; i < 3; ++i) {
    if (row.preset_target[i] != -1) *fields[i] = row.preset_target[i];
  }
  if (row.flavour != flavour_change::keep) r.flavour = row.flavour;
  for (int i = 0; i < 4; ++i) {
    // An empty string is stored, a null pointer is not. After "normcm" has filled all four slots,
    // "normdirect" empties the last two, while "arccm" replaces only the first and leaves the
    // others as they were.
    if (row.extensions[i] != nullptr) r.extensions[i] = row.extensions[i];
  }
}

// The command a line's code runs.
route_command_fn route_commands::*command_slot(route_code code) {
  switch (code) {
    case route_code::normhold:
    case route_code::normcm:
    case route_code::unhold:
    case route_code::uncm:
    case route_code::undirect:
    case route_code::normdirect:
      return &route_commands::flavour_change;
    case route_code::leave:
      return &route_commands::leave;
    case route_code::send:
      return &route_commands::send;
    case route_code::docm:
      return &route_commands::docm;
    case route_code::poll:
      return &route_commands::poll;
    case route_code::hostroute:
      return &route_commands::hostroute;
    case route_code::one_crash:
    case route_code::one_direct:
    case route_code::one_hold:
      return &route_commands::archive_each_node;
    default:
      return &route_commands::archive_to_target;
  }
}

void reset_line(const run_context& ctx, route_line& r) {
  r.text.clear();
  r.cursor = 0;
  ++r.number;
  r.add_mode = false;
  r.keyword_letter = 'a';
  r.first = {ctx.settings.zone, ADDR_NONE, ADDR_NONE};
  r.fault = {};
}

// Lower-cases the line and cuts it at a ";" (a comment) or another control character;
// the cursor stands on its first non-blank. False when nothing is left there.
bool cut_line(route_line& r) {
  std::string& line = r.text;
  lower_case(line);
  r.cursor = skip_blanks(line, 0);
  for (size_t i = r.cursor; i < line.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == ';' || (c < 32 && !is_line_blank(char(c)))) {
      line.resize(i);
      break;
    }
  }
  return r.cursor < line.size();
}

// A schedule line opens a section: its tag, or none. False for any other line.
bool read_schedule_line(route_reader& reader, char schedule) {
  const route_line& r = reader.line;
  const std::string& line = r.text;
  if (!starts_with_at(line, r.cursor, "sched")) return false;
  size_t pos = r.cursor;
  while (pos < line.size() && !is_line_blank(line[pos])) ++pos;
  pos = skip_blanks(line, pos);
  char tag = pos < line.size() ? line[pos] : 0;
  tag = ascii_upper(tag);
  reader.section_tag = tag == schedule ? 0 : tag;
  return true;
}

// Applies every row whose keyword stands at the cursor, each after the one before, and
// runs a row's handler at once; true when a handler ran. A line that no row matches
// and that begins with no digit has no command.
bool scan_keywords(route_line& r, const route_commands& commands) {
  bool matched = false;
  bool handler_ran = false;
  for (const route_cmd* row = command_table; row->keyword != nullptr; ++row) {
    if (!starts_with_at(r.text, r.cursor, row->keyword)) continue;
    matched = true;
    r.cursor += std::strlen(row->keyword);
    apply_row(r, *row);
    if (row->handler != nullptr) {
      const route_command_fn& handler = commands.*(row->handler);
      if (handler) handler(r);
      handler_ran = true;
    }
  }
  bool digit =
      r.cursor < r.text.size() && r.text[r.cursor] >= '0' && r.text[r.cursor] <= '9';
  if (!matched && !digit) r.command = route_code::none;
  return handler_ran;
}

// The first specifier of an arc, zoo or route-to line. On the line that names the
// command (its row has preset the target to none) it names the target, when it names
// one system; a continuation line keeps the target of the line before, in the zone of
// this specifier, and its first specifier is a source like the others.
void read_first_specifier(const run_context& ctx, route_line& r) {
  address_reading first = parse_address(ctx, r, r.cursor);
  r.cursor = first.end;
  r.first = first.address;
  r.target.zone = first.address.zone;
  const net_address& a = first.address;
  bool one_system =
      a.net != ADDR_NONE && a.net != ADDR_OURNET && !is_group(a.net) && !is_group(a.node);
  if (r.target.net == ADDR_NONE && one_system) r.target = a;
}

// Steps of one line after its per-line reset: the line is already in its text.
void handle_line(const run_context& ctx, route_reader& reader, char schedule,
                 const route_commands& commands) {
  route_line& r = reader.line;
  if (!cut_line(r)) return;
  if (read_schedule_line(reader, schedule)) return;
  if (reader.section_tag != 0) return;
  if (scan_keywords(r, commands)) return;
  if (r.command == route_code::none) {
    platform::out("\nCan't figure out line #%d\n", r.number);
    r.fault.what = "unknown command";
    return;
  }
  route_command_fn route_commands::*slot = command_slot(r.command);
  if (slot == &route_commands::archive_to_target) read_first_specifier(ctx, r);
  const route_command_fn& fn = commands.*slot;
  if (fn) fn(r);
}

// The line as a person reads it: without its line end, control characters shown as '?'.
std::string shown_line(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  std::string shown;
  for (char c : text)
    shown.push_back(static_cast<unsigned char>(c) < ' ' && c != '\t' ? '?' : c);
  // A password line shows its address, never its password.
  const std::string lower = lower_cased(shown);
  size_t pos = skip_blanks(lower, 0);
  if (lower.compare(pos, 8, "password") == 0) {
    pos = skip_blanks(lower, pos + 8);
    while (pos < lower.size() && !is_line_blank(lower[pos])) ++pos;
    shown.resize(pos);
    shown += " ********";
  }
  return shown;
}

void note_line_fault(run_context& ctx, route_reader& reader, const std::string& path,
                     std::string_view as_read) {
  route_reader::problem p{path, reader.line.number, reader.line.fault.what,
                          shown_line(as_read)};
  if (reader.checking) {
    reader.problems.push_back(std::move(p));
    return;
  }
  // The console keeps its own words; the log tells where the line is and what it says.
  platform::log_note(
      '!', p.file + " line " + std::to_string(p.line) + ": " + p.what + ": " + p.text);
  // A line that ran all the same leaves no work undone.
  if (!reader.line.fault.ran) note_failure(ctx);
}

}  // namespace

int read_route_file(run_context& ctx, route_reader& reader, const std::string& path,
                    char schedule, const route_commands& commands) {
  if (path.empty()) {
    platform::out("\nNo routefile given\n");
    return 0;
  }
  route_line& r = reader.line;
  r.command = route_code::none;
  r.number = 0;
  platform::file f;
  // A regular file only: a FIFO or a device (/dev/zero) would hold the run, and its
  // lock, forever.
  if (f.open(path, platform::open_mode::read, platform::file_type::text,
             platform::file_check::regular_only) != 0) {
    // A prescan file not read is work undone, though the run goes on.
    fail(ctx, "\nCan't open route file (%s)\n", path.c_str());
    return 1;
  }
  for (;;) {
    reset_line(ctx, r);
    std::string piece;
    bool at_end = false;
    if (f.read_line(piece, LINE_PIECE_MAX) != 0) {
      // A read error ends the file as its end would, after saying so.
      if (f.error()) report_error(ctx, path.c_str());
      piece.clear();
      at_end = true;
    }
    // An editor's UTF-8 byte-order mark in front of the first line is not part of it.
    if (r.number == 1 && piece.compare(0, 3, "\xEF\xBB\xBF") == 0) piece.erase(0, 3);
    std::string as_read = piece;
    r.text = std::move(piece);
    handle_line(ctx, reader, schedule, commands);
    if (!r.fault.what.empty()) note_line_fault(ctx, reader, path, as_read);
    if (ctx.stopped) {
      f.close();
      return ctx.exit_status;
    }
    if (at_end) break;
  }
  f.close();
  return 0;
}

void run_route_line(run_context& ctx, route_reader& reader, std::string_view line,
                    char schedule, const route_commands& commands) {
  reset_line(ctx, reader.line);
  reader.line.text.assign(line);
  handle_line(ctx, reader, schedule, commands);
}

}  // namespace zarn
