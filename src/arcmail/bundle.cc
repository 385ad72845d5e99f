// ARCmail bundles: the bundle's name, the archiver run and the flow-file entry.
#include "arcmail/bundle.h"

#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "arcmail/leftovers.h"
#include "outbound/naming.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/process.h"

namespace zarn {

namespace {

constexpr std::array<const char*, 7> DAYS{"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
constexpr int MONDAY = 1;

// Flow-file lines are read in pieces of this many characters.
constexpr size_t FLOW_LINE_PIECE = 79;

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

// Our primary net and node minus the target's, each as an unsigned 16-bit value.
std::string bundle_base(const run_context& ctx) {
  const net_address& own = ctx.own.primary();
  const net_address& t = ctx.route.target;
  return node_base_name(int16_t(uint16_t(own.net - t.net)),
                        int16_t(uint16_t(own.node - t.node)));
}

std::string bundle_path(const std::string& dir, const std::string& base, int day,
                        int digit) {
  return dir + base + "." + DAYS[size_t(day)] + char('0' + digit);
}

// The path with its extension in upper case: the one-node commands name their flow
// file with a lower-case code letter, and the file is the same as that of the
// upper-case letter, so it is created under that name.
std::string with_upper_extension(std::string path) {
  size_t i = path.size();
  while (i > 0 && path[i - 1] != '.' && path[i - 1] != '\\' && path[i - 1] != '/') --i;
  if (i > 0 && path[i - 1] == '.')
    for (size_t j = i; j < path.size(); ++j) path[j] = upper(path[j]);
  return path;
}

// True when the file's last byte is not a line end (nor the Ctrl-Z that ends the text),
// so that a line written after it would run on into its last line.
bool ends_mid_line(const std::string& path) {
  platform::file f;
  if (f.open(path, platform::open_mode::read) != 0) return false;
  char last = 0;
  if (f.size() <= 0 || f.seek(-1, platform::seek_from::end) != 0 || f.read(&last, 1) != 1)
    return false;
  return last != '\n' && last != 26;
}

// One whole line, however long (a bundle's host path can be longer than a DOS path).
// 0, or -1 at the end of the file.
int read_whole_line(platform::file& f, std::string& line) {
  line.clear();
  std::string piece;
  while (f.read_line(piece, FLOW_LINE_PIECE) == 0) {
    line += piece;
    if (line.back() == '\n') return 0;
  }
  return line.empty() ? -1 : 0;
}

// True when a line of the open flow file is a one-character prefix and `path`.
bool already_listed(platform::file& f, const std::string& path) {
  std::string line;
  while (read_whole_line(f, line) == 0) {
    size_t end = 0;
    while (end < line.size() && static_cast<unsigned char>(line[end]) > ' ') ++end;
    if (end > 1 && equal_ignoring_case(std::string_view(line).substr(1, end - 1), path))
      return true;
  }
  return false;
}

// Copies the lines of the plain flow file to the end of the open flavoured one and
// deletes the plain one once its lines are safely written. False when there is no
// plain flow file.
bool move_plain_lines(platform::file& flow, const std::string& flow_path,
                      const std::string& plain) {
  platform::file in;
  if (in.open(plain, platform::open_mode::read, platform::file_type::text) != 0)
    return false;
  bool ok = true;
  if (ends_mid_line(flow_path)) ok = flow.write_text("\n") == 0;
  std::string line;
  bool line_open = false;
  while (ok && in.read_line(line, FLOW_LINE_PIECE) == 0) {
    ok = flow.write_text(line) == 0;
    line_open = line.back() != '\n';
  }
  if (ok && line_open) ok = flow.write_text("\n") == 0;
  if (ok) ok = flow.flush() == 0;
  if (!ok) {
    platform::report_error(flow_path.c_str());
    return true;
  }
  if (in.error()) {
    // Lines not read are still in the plain file: keep it.
    platform::report_error(plain.c_str());
    return true;
  }
  in.close();
  if (platform::remove(plain) != 0) platform::report_error(plain.c_str());
  return true;
}

}  // namespace

std::string bundle_name(run_context& ctx) {
  const net_address& t = ctx.route.target;
  platform::out("\nArchive is to %d:%d/%d\n", t.zone, t.net, t.node);
  const std::string dir = outbound_dir(ctx, t.zone);
  const std::string base = bundle_base(ctx);
  if (check_path(bundle_path(dir, base, MONDAY, 1)) != 0) return "";

  for (int day = 0; day < int(DAYS.size()); ++day) {
    for (int digit = 0; digit <= 9; ++digit) {
      std::string path = bundle_path(dir, base, day, digit);
      platform::file_status st;
      if (platform::stat(path, st) != 0) continue;
      if (st.size > 0) {
        platform::out("Adding bundle to `%s'\n", path.c_str());
        return path;
      }
      // The mailer has sent it and cut it to nothing.
      platform::out("Deleting old truncated `%s'\n", path.c_str());
      if (platform::remove(path) != 0) platform::report_error("Can't delete");
      if (digit >= 1 && digit <= 8) return bundle_path(dir, base, day, digit + 1);
      if (digit == 9) return bundle_path(dir, base, day, 0);
      if (ctx.settings.old_arcmail_names) return bundle_path(dir, base, MONDAY, 1);
      return bundle_path(dir, base, (day + 1) % int(DAYS.size()), 1);
    }
  }
  std::string path = bundle_path(dir, base, MONDAY, 1);
  platform::out("New archive `%s'\n", path.c_str());
  return path;
}

namespace {

// The length of each entry when the list is made of temporary packets of one directory
// ("<directory><8 hex digits>.pkt ", as the gathering makes it); 0 when it is not.
size_t temp_entry_length(const std::string& arc_list) {
  size_t at = arc_list.find(".pkt ");
  while (at != std::string::npos && at < 8) at = arc_list.find(".pkt ", at + 1);
  if (at == std::string::npos) return 0;
  for (size_t i = at - 8; i < at; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(arc_list[i]))) return 0;
  const size_t length = at + 5;
  if (arc_list.size() % length != 0) return 0;
  const size_t dir = length - 13;
  for (size_t start = 0; start < arc_list.size(); start += length) {
    if (arc_list.compare(start, dir, arc_list, 0, dir) != 0 ||
        arc_list.compare(start + length - 5, 5, ".pkt ") != 0)
      return 0;
  }
  return length;
}

}  // namespace

std::vector<std::string> arc_list_paths(const std::string& arc_list) {
  std::vector<std::string> paths;
  // A directory with a blank in its name must not cut a path into two words.
  if (size_t length = temp_entry_length(arc_list)) {
    for (size_t start = 0; start < arc_list.size(); start += length)
      paths.push_back(arc_list.substr(start, length - 1));
    return paths;
  }
  size_t pos = 0;
  while (pos < arc_list.size()) {
    size_t blank = arc_list.find(' ', pos);
    if (blank == std::string::npos) blank = arc_list.size();
    if (blank > pos) paths.push_back(arc_list.substr(pos, blank - pos));
    pos = blank + 1;
  }
  return paths;
}

std::vector<std::string> archiver_words(const run_context& ctx, const std::string& bundle,
                                        const std::vector<std::string>& paths) {
  std::vector<std::string> words;
  if (ctx.route.keyword_letter == 'z') {
    words = {"zoo", "-move", bundle};
    words.insert(words.end(), paths.begin(), paths.end());
  } else if (ctx.settings.use_pkarc) {
    words = {"PKARC", "-OCT", "M", bundle};
    words.insert(words.end(), paths.begin(), paths.end());
  } else {
    words = {"ARCA", bundle};
    words.insert(words.end(), paths.begin(), paths.end());
    words.push_back("/D");
  }
  return words;
}

int run_archiver(run_context& ctx, const std::string& bundle,
                 const std::string& arc_list) {
  // The archiver is a program of this host: it is given host paths.
  std::vector<std::string> paths;
  for (const std::string& p : arc_list_paths(arc_list))
    paths.push_back(platform::host_path(p));
  std::vector<std::string> words =
      archiver_words(ctx, platform::host_path(bundle), paths);
  const std::string program = words.front();
  words.erase(words.begin());
  int status = platform::run_program(program, words);
  if (status != 0) platform::out("\nARC err#%d\n", status);
  return status;
}

std::string flavoured_flow_path(const run_context& ctx) {
  const route_state& r = ctx.route;
  char letter = char(r.command);
  // A ".rLO" file would never be sent: route-to lists its bundle by its flavour.
  if (r.command == 'r')
    letter = (r.flavour == 'C' || r.flavour == 'D' || r.flavour == 'H') ? r.flavour : 'F';
  const std::string plain = outbound_dir(ctx, r.target.zone) +
                            node_base_name(r.target.net, r.target.node) + ".FLO";
  return replace_ext(plain, std::string(1, letter) + "LO");
}

int list_bundle(run_context& ctx, const std::string& bundle) {
  const net_address& t = ctx.route.target;
  const std::string plain =
      outbound_dir(ctx, t.zone) + node_base_name(t.net, t.node) + ".FLO";
  const std::string flow = flavoured_flow_path(ctx);
  // The mailer reads the flow file on this host: it gets the bundle's host path.
  const std::string listed_path = platform::host_path(bundle);

  platform::file f;
  bool is_new = false;
  if (f.open(flow, platform::open_mode::update, platform::file_type::text) != 0) {
    platform::out("New FLO file `%s' for %d:%d/%d\n", flow.c_str(), t.zone, t.net,
                  t.node);
    if (f.open(with_upper_extension(flow), platform::open_mode::create_update,
               platform::file_type::text) != 0) {
      // No flow file to write to: the bundle waits in the outbound unlisted.
      platform::report_error("Can't create FLO file");
      return -1;
    }
    is_new = true;
  }
  if (f.seek(0, platform::seek_from::end) != 0) platform::report_error("SEEKEND");
  // Moving a flow file into itself would delete it.
  if (!equal_ignoring_case(plain, flow) && move_plain_lines(f, flow, plain))
    is_new = false;
  if (f.close() != 0) platform::report_error("CLOSE");

  if (f.open(flow, platform::open_mode::update, platform::file_type::text) != 0) {
    platform::report_error(flow.c_str());
    return -1;
  }
  if (!is_new && already_listed(f, listed_path)) {
    platform::out("File already listed for transmission.  \n");
    f.close();
    return 0;
  }

  bool mid_line = ends_mid_line(flow);
  f.clear_error();
  bool failed = false;
  auto step = [&](int result, const char* word) {
    if (result != 0 || f.error()) failed = true;
    if (failed) platform::report_error(word);
  };
  step(f.seek(0, platform::seek_from::start), "REWIND");
  step(f.seek(0, platform::seek_from::end), "SEEKEND");
  step(f.print("%s#%s\n", mid_line ? "\n" : "", listed_path.c_str()), "PRINT");
  step(f.close(), "CLOSE");
  return failed ? -1 : 0;
}

void pack_bundle(run_context& ctx, std::string& arc_list) {
  if (arc_list.empty()) return;
  const std::string bundle = bundle_name(ctx);
  // Add mode adds to a bundle that is already listed; a new bundle must be listed.
  if (!bundle.empty() && ctx.route.add_mode && !platform::exists(bundle))
    ctx.route.add_mode = false;
  // The journal names the bundle before the archiver runs, so that a run stopped
  // before the listing has it listed by the next.
  if (!bundle.empty() && (ctx.route.add_mode || journal_bundle(ctx, bundle) == 0)) {
    run_archiver(ctx, bundle, arc_list);
    if (ctx.route.add_mode) {
      const net_address& t = ctx.route.target;
      platform::out("Add mode for %d:%d/%d\n", t.zone, t.net, t.node);
    } else if (list_bundle(ctx, bundle) == 0) {
      journal_listed(ctx, bundle);
    }
  }
  // What the archiver did not take goes back under its own name.
  settle_journal(ctx, arc_list);
  arc_list.clear();
}

}  // namespace zarn
