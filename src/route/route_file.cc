// The route file reader: schedule sections, the keyword scan and command dispatch.
#include "route/route_file.h"

#include <cstring>

#include "core/failure.h"
#include "core/text.h"
#include "platform/console.h"
#include "platform/file.h"

namespace zarn {

namespace {

constexpr int16_t N = ADDR_NONE;  // archive target preset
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

bool is_blank(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

bool starts_with_at(std::string_view text, size_t pos, std::string_view word) {
  return pos <= text.size() && text.substr(pos).starts_with(word);
}

// Loads a matching row's presets into the route state.
void apply_row(route_line& r, const route_cmd& row) {
  r.add_mode = row.add_mode != 0;
  r.keyword_letter = row.keyword[0];
  if (row.command != route_code::keep) r.command = row.command;
  int16_t* fields[3] = {&r.target.zone, &r.target.net, &r.target.node};
  for (int i = 0; i < 3; ++i) {
    if (row.preset_target[i] != -1) *fields[i] = row.preset_target[i];
  }
  if (row.flavour != flavour_change::keep) r.flavour = row.flavour;
  for (int i = 0; i < 4; ++i) {
    if (row.extensions[i] != nullptr) r.extensions[i] = row.extensions[i];
  }
}

const route_command_fn& command_for(const route_commands& commands, route_code code) {
  switch (code) {
    case route_code::normhold:
    case route_code::normcm:
    case route_code::unhold:
    case route_code::uncm:
    case route_code::undirect:
    case route_code::normdirect:
      return commands.flavour_change;
    case route_code::leave:
      return commands.leave;
    case route_code::send:
      return commands.send;
    case route_code::docm:
      return commands.docm;
    case route_code::poll:
      return commands.poll;
    case route_code::hostroute:
      return commands.hostroute;
    case route_code::one_crash:
    case route_code::one_direct:
    case route_code::one_hold:
      return commands.archive_each_node;
    default:
      return commands.archive_to_target;
  }
}

void reset_line(const run_context& ctx, route_line& r) {
  r.text.clear();
  r.cursor = 0;
  ++r.number;
  r.add_mode = false;
  r.keyword_letter = 'a';
  r.current.zone = ctx.settings.zone;
  r.current.net = ctx.own.primary().net;
  r.current.node = ctx.own.primary().node;
}

// Steps of one line after its per-line reset: the line is already in its text.
void handle_line(route_reader& reader, char schedule, const route_commands& commands) {
  route_line& r = reader.line;
  std::string& line = r.text;

  lower_case(line);
  r.cursor = skip_blanks(line, 0);

  // A ";" starts a comment; other control characters end the line as well.
  for (size_t i = r.cursor; i < line.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == ';' || (c < 32 && !is_blank(c))) {
      line.resize(i);
      break;
    }
  }
  if (r.cursor >= line.size()) return;

  if (starts_with_at(line, r.cursor, "sched")) {
    size_t pos = r.cursor;
    while (pos < line.size() && !is_blank(static_cast<unsigned char>(line[pos]))) ++pos;
    pos = skip_blanks(line, pos);
    char tag = pos < line.size() ? line[pos] : 0;
    tag = ascii_upper(tag);
    reader.section_tag = tag == schedule ? 0 : tag;
    return;
  }
  if (reader.section_tag != 0) return;

  bool matched = false;
  bool handler_ran = false;
  for (const route_cmd* row = command_table; row->keyword != nullptr; ++row) {
    if (!starts_with_at(line, r.cursor, row->keyword)) continue;
    matched = true;
    r.cursor += std::strlen(row->keyword);
    apply_row(r, *row);
    if (row->handler != nullptr) {
      const route_command_fn& handler = commands.*(row->handler);
      if (handler) handler(r);
      handler_ran = true;
    }
  }
  if (!matched &&
      !(r.cursor < line.size() && line[r.cursor] >= '0' && line[r.cursor] <= '9')) {
    r.command = route_code::none;
  }
  if (handler_ran) return;

  if (r.command == route_code::none) {
    platform::out("\nCan't figure out line #%d\n", r.number);
    return;
  }
  const route_command_fn& fn = command_for(commands, r.command);
  if (fn) fn(r);
}

}  // namespace

size_t skip_blanks(std::string_view text, size_t pos) {
  while (pos < text.size() && is_blank(static_cast<unsigned char>(text[pos]))) ++pos;
  return pos;
}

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
    r.text = std::move(piece);
    handle_line(reader, schedule, commands);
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
  handle_line(reader, schedule, commands);
}

}  // namespace zarn
