// zarn --check: every stage's reader run over the set-up with commands that only read
// their lines.
#include "run/check.h"

#include <cerrno>
#include <set>

#include "core/failure.h"
#include "core/text.h"
#include "outbound/naming.h"
#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/file.h"
#include "platform/process.h"
#include "route/address.h"
#include "route/password.h"
#include "route/route_file.h"
#include "run/config.h"
#include "run/node_params.h"

namespace zarn {

namespace {

// The longest piece read_line hands over at once. A longer line of the file comes as several
// pieces, and check_config counts and applies each one as a line of its own.
constexpr size_t CONFIG_PIECE_MAX = 127;

std::string without_line_end(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// What a stage said, as one line: its lines joined, "Error (line %d)" left out (the
// report gives the line itself).
std::string said_in_one_line(const std::string& said) {
  // Readers often begin a message with a newline, so empty lines are dropped instead of leaving a
  // stray "; " in front. "\nfirst\nsecond - exiting\n" comes out as "first; second".
  std::string out;
  size_t start = 0;
  while (start < said.size()) {
    size_t end = said.find('\n', start);
    if (end == std::string::npos) end = said.size();
    std::string line = said.substr(start, end - start);
    // When no newline was found, end is the size of the text, so start lands past it and the loop
    // ends.
    start = end + 1;
    if (line.empty() || line.starts_with("Error (line ")) continue;
    // A check goes on where a run would exit.
    if (line.ends_with(" - exiting")) line.resize(line.size() - 10);
    if (!out.empty()) out += "; ";
    out += line;
  }
  return out;
}

// Tests by listing, so a directory that cannot be listed counts as missing too. Callers take the
// reason from platform::error_text() or last_error() right afterwards; another platform call in
// between could replace it.
bool is_directory(const std::string& path) {
  std::vector<std::string> names;
  return platform::list_directories(path, names) == 0;
}

// The schedule letters a route file has sections for, as the reader takes them.
std::set<char> schedule_tags(const std::string& path) {
  std::set<char> tags;
  platform::file f;
  if (f.open(path, platform::open_mode::read, platform::file_type::text) != 0)
    return tags;
  std::string line;
  // 89 is the piece length the route reader works with, so a long line splits here at the same
  // places.
  while (f.read_line(line, 89) == 0) {
    lower_case(line);
    size_t pos = skip_blanks(line, 0);
    // Any word that begins with "sched" counts, "schedule" too. The rest of that word is skipped
    // and the letter must follow a blank: "Sched B" gives 'B', while "schedB", "sched" alone and
    // "sched ; x" give no tag.
    if (line.compare(pos, 5, "sched") != 0) continue;
    while (pos < line.size() && !is_c_space(line[pos])) ++pos;
    pos = skip_blanks(line, pos);
    if (pos < line.size() && line[pos] != ';') tags.insert(ascii_upper(line[pos]));
  }
  return tags;
}

// Gathers problems into the caller's report and works on the caller's ctx, both held by reference.
// hold_path_there must be set before own_addresses() runs, or the zone directories are passed
// over.
struct checker {
  run_context& ctx;
  check_report& report;
  bool hold_path_there = false;  // the zones' outbound directories lie beside it

  void problem(const std::string& file, int line, const std::string& what,
               const std::string& text = "") {
    // The route files are read once for each schedule, so the same fault can turn up on several
    // passes. File, line and message decide whether it is a repeat; the text is not compared.
    for (const check_problem& p : report.problems)
      if (p.file == file && p.line == line && p.what == what) return;
    report.problems.push_back({file, line, what, text});
  }
  // A problem of a setting: at the line of Zarn.CFG that set it, if one did.
  void setting_problem(const std::string& keyword, const std::string& what) {
    auto it = report.config_lines.find(keyword);
    if (it == report.config_lines.end())
      problem(report.config_file, 0, what);
    else
      problem(report.config_file, it->second.first, what, it->second.second);
  }

  void directory(const char* keyword, const char* what, const std::string& path) {
    if (path.empty()) {
      setting_problem(keyword, std::string("no ") + what + " (" + keyword + ")");
      return;
    }
    if (!is_directory(path))
      setting_problem(keyword,
                      std::string(what) + " " + path + ": " + platform::error_text());
  }

  void own_addresses() {
    run_settings& s = ctx.settings;
    if (!s.info_path_named && !s.addresses.empty()) {
      use_config_addresses(ctx);
    } else {
      std::string said;
      // check_setup is already capturing output, so the buffer in place is kept and put back
      // afterwards instead of switching to the console.
      std::string* outer = platform::capture_output(&said);
      read_node_params(ctx, s.info_path);
      platform::capture_output(outer);
      // A stop here would end a run. The check clears it, so that later stages are still read, and
      // skips the zones because the addresses were not read through.
      if (ctx.stopped) {
        ctx.stopped = false;
        ctx.exit_status = 0;
        setting_problem("infopath", said_in_one_line(said));
        return;
      }
    }
    // The zones of our other addresses have outbound directories of their own, made by
    // the run that first needs one: only one that cannot be made is a problem.
    std::set<int> zones;
    for (int i = 0; i < ctx.own.count; ++i) {
      const int16_t zone = ctx.own.entries[size_t(i)].zone;
      // The insert comes last, so only zones that pass the other tests are remembered. With zone 1
      // set and own zones 1, 2, 2 and 3, the directories of 2 and 3 are looked at once each.
      if (!hold_path_there || zone <= 0 || zone == s.zone || s.zone == 0 ||
          !zones.insert(zone).second)
        continue;
      const std::string dir = outbound_dir(ctx, zone);
      if (!is_directory(dir) && platform::last_error() != ENOENT)
        setting_problem(s.addresses.empty() ? "holdpath" : "address",
                        "outbound directory of zone " + std::to_string(zone) + " " + dir +
                            ": " + platform::error_text());
    }
  }

  void archiver(const route_line& l) {
    // The letter is the first of the keyword, so z1 lines look for zoo just as zoo lines do.
    const char* name = l.keyword_letter == 'z'  ? "zoo"
                       : ctx.settings.use_pkarc ? "PKARC"
                                                : "ARCA";
    if (platform::find_program(name, platform::own_program_dir()).empty())
      l.fault.what = std::string("archiver ") + name + " not found";
  }

  // Reads every specifier of the line, as a command would (with point specifiers where
  // the command takes them); the parser notes the ones that name nothing. Calls `each`
  // with each reading.
  template <typename F>
  void addresses(const route_line& l, F each,
                 point_specifiers points = point_specifiers::refused) {
    size_t pos = l.cursor;
    while (pos < l.text.size()) {
      address_reading specifier = parse_address(ctx, l, pos, points);
      // A reading that does not move forward would repeat forever, so it ends the line.
      if (specifier.end <= pos) break;
      pos = specifier.end;
      each(specifier);
    }
  }

  static bool names_group(const net_address& a) {
    return is_group(a.net) || is_group(a.node) || a.net == ADDR_OURNET;
  }

  // The handlers keep references to this checker and to the password table, so both must outlive
  // the returned commands.
  route_commands commands(password_table& passwords) {
    route_commands c;
    auto only_addresses = [this](const route_line& l) {
      addresses(
          l, [](const address_reading&) {}, point_specifiers::taken);
    };
    c.flavour_change = c.leave = c.send = only_addresses;
    // What follows these two keywords is not read as addresses, so nothing in it is reported.
    c.docm = c.hostroute = [](const route_line&) {};
    c.poll = [this](const route_line& l) {
      addresses(
          l,
          [&l](const address_reading& a) {
            if (names_group(a.address) || a.every_point)
              l.fault.what = "a group of nodes to poll";
          },
          point_specifiers::taken);
    };
    c.archive_each_node = [this](const route_line& l) {
      addresses(l, [](const address_reading&) {});
      archiver(l);
    };
    c.archive_to_target = [this](const route_line& l) {
      // The reader has read the first specifier, and set the target when it names one.
      if (l.target.net == ADDR_NONE && names_group(l.first))
        l.fault.what = "a group of nodes as the bundle's target";
      addresses(l, [](const address_reading&) {});
      archiver(l);
    };
    c.password = [this, &passwords](const route_line& l) {
      password_handler(ctx, passwords, l);
    };
    return c;
  }

  // Opened only to learn whether it can be, so that a failure is reported at the setting's line
  // and the file is left out of the passes.
  bool route_file_opens(const char* keyword, const std::string& path) {
    platform::file f;
    if (f.open(path, platform::open_mode::read, platform::file_type::text) == 0)
      return true;
    setting_problem(keyword, "route file " + path + ": " + platform::error_text());
    return false;
  }

  void route_files() {
    const run_settings& s = ctx.settings;
    const bool prescan =
        !s.prescan_path.empty() && route_file_opens("prescanpath", s.prescan_path);
    const bool route =
        !s.route_file.empty() && route_file_opens("routefile", s.route_file);
    std::set<char> schedules;
    if (s.schedule != 0) {
      schedules.insert(s.schedule);
    } else {
      // Schedule 0 covers the lines outside any tagged section. A route file with sections a and b
      // is therefore read three times, for 0, 'A' and 'B'.
      schedules.insert(0);
      if (route) schedules.merge(schedule_tags(s.route_file));
    }
    for (char schedule : schedules) {
      // Each pass starts with a fresh reader and password table, so nothing carries over between
      // schedules. Within a pass one reader serves both files, prescan first, because a section
      // left open there still holds at the start of the route file.
      route_reader reader;
      reader.checking = true;
      password_table passwords;
      const route_commands c = commands(passwords);
      if (prescan) read_route_file(ctx, reader, s.prescan_path, 0, c);
      if (route) read_route_file(ctx, reader, s.route_file, schedule, c);
      for (const auto& p : reader.problems) problem(p.file, p.line, p.what, p.text);
    }
  }
};

}  // namespace

// Applies the lines to ctx for real, so check_setup can then judge the settings they leave. An
// unreadable file is a problem only when it was named.
void check_config(run_context& ctx, const std::string& path, bool named,
                  check_report& report) {
  report.config_file = named ? path : "Zarn.CFG";
  platform::file cfg;
  if (cfg.open(path, platform::open_mode::read, platform::file_type::text) != 0) {
    if (named)
      report.problems.push_back({report.config_file, 0,
                                 std::string("cannot be read: ") + platform::error_text(),
                                 ""});
    return;
  }
  std::string line;
  int number = 0;
  while (cfg.read_line(line, CONFIG_PIECE_MAX) == 0) {
    // A UTF-8 byte order mark before the first line would otherwise become part of its keyword.
    if (number == 0 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    ++number;
    std::string said;
    platform::capture_output(&said);
    apply_config_line(ctx, line, number, named ? path.c_str() : "ZARN.CFG");
    // Must come before `said` goes out of scope at the end of this turn, as the console layer
    // holds a pointer to it.
    platform::capture_output(nullptr);
    const std::string shown = without_line_end(line);
    if (ctx.stopped) {
      ctx.stopped = false;
      ctx.exit_status = 0;
      report.problems.push_back(
          {report.config_file, number, said_in_one_line(said), shown});
      continue;
    }
    const config_line parts = split_config_line(line);
    // A later line with the same keyword replaces the earlier one, so a problem points at the
    // last. A line that stopped the reader is not entered.
    if (!parts.keyword.empty()) report.config_lines[parts.keyword] = {number, shown};
  }
}

int check_setup(run_context& ctx, check_report& report) {
  checker c{ctx, report};
  std::string said;  // what the readers say in their own words stays off the console
  platform::capture_output(&said);
  const run_settings& s = ctx.settings;
  c.directory("messagepath", "message path", s.message_path);
  c.directory("holdpath", "hold path", s.hold_path);
  c.hold_path_there = !s.hold_path.empty() && is_directory(s.hold_path);
  if (s.info_path.empty() && s.addresses.empty())
    c.setting_problem("infopath", "no parameter file (infopath) and no address");
  else
    c.own_addresses();
  c.route_files();
  // Capture has to end before the report is printed, or the report would land in `said`.
  platform::capture_output(nullptr);
  ctx.stopped = false;
  ctx.totals = run_totals{};

  for (const check_problem& p : report.problems) {
    std::string where = p.file + (p.line > 0 ? ":" + std::to_string(p.line) : "");
    if (p.text.empty())
      platform::out("%s: %s\n", where.c_str(), p.what.c_str());
    else
      platform::out("%s: %s: %s\n", where.c_str(), p.what.c_str(), p.text.c_str());
  }
  // The report also holds what check_config found, so a bad configuration line alone makes the
  // result 1.
  if (report.problems.empty()) {
    platform::out("OK\n");
    return 0;
  }
  return 1;
}

void note_missing_directory(run_context& ctx, const char* what, const std::string& path) {
  // An unset path is passed over silently here, whereas the check reports it.
  if (path.empty() || is_directory(path)) return;
  platform::log_note('!', std::string(what) + " " + path + ": " + platform::error_text());
  note_failure(ctx);
}

}  // namespace zarn
