// Busy flags: exclusive creation, stale flags, the report of busy nodes.
#include "outbound/busy.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "core/failure.h"
#include "core/text.h"
#include "outbound/naming.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/file.h"
#include "platform/flag_file.h"

namespace zarn {

namespace {

// Enough of the first line for any process id.
constexpr size_t FLAG_READ_MAX = 64;
// A flag the mailer removes between our tries is taken on the next one.
constexpr int TAKE_TRIES = 3;

held_busy_flag* find_held(busy_flags& busy, const std::string& path) {
  for (held_busy_flag& h : busy.held)
    if (h.path == path) return &h;
  return nullptr;
}

void report_busy(const run_context& ctx, busy_flags& busy, const std::string& path,
                 net_address node) {
  std::vector<std::string>& reported = busy.reported;
  if (std::find(reported.begin(), reported.end(), path) != reported.end()) return;
  reported.push_back(path);
  // Zone 0 stands for our own zone's directory (host packets of hostroute).
  if (node.zone <= 0) node.zone = ctx.settings.zone;
  platform::out("Node %s busy, skipped\n", address_text(node).c_str());
}

// True when the node's files lie in a directory that is made as needed.
bool dir_made_as_needed(const run_context& ctx, const net_address& node) {
  return node.is_point() || outbound_dir(ctx, node.zone) != ctx.settings.hold_path;
}

// A link or a special file stands under the flag's name (read_flag refused it).
bool flag_refused() {
  return platform::last_error() == ELOOP || platform::last_error() == EINVAL;
}

bool already_reported(const busy_flags& busy, const std::string& path) {
  return std::find(busy.reported.begin(), busy.reported.end(), path) !=
         busy.reported.end();
}

// Reads the flag and removes it when it is stale. 1 when removed, 0 when it is live,
// -1 when it could not be read, -2 when not removed (last_error ENOENT: gone meanwhile).
int remove_if_stale(const run_context& ctx, const std::string& path) {
  std::string found;
  int64_t write_time = 0;
  if (platform::read_flag(path, found, FLAG_READ_MAX, write_time) != 0) return -1;
  if (!busy_flag_stale(found, write_time, platform::now_seconds(),
                       ctx.settings.busy_age_minutes))
    return 0;
  if (platform::remove_flag(path) != 0) return -2;
  platform::out("\rStale busy flag %s removed\n", path.c_str());
  return 1;
}

}  // namespace

bool busy_flag_stale(const std::string& content, int64_t write_time, int64_t now,
                     int age_minutes) {
  if (age_minutes > 0 && now - write_time > int64_t(age_minutes) * 60) return true;
  // The first line: a decimal process id, blanks around it allowed, and its line end,
  // so that an id still being written is never taken for another. A flag its owner has
  // not written yet (empty) or one in another form names no process.
  size_t line_end = content.find('\n');
  if (line_end == std::string::npos) return false;
  std::string_view line(content.data(), line_end);
  decimal_reading r = read_decimal(line, 0, blanks::space_tab, false);
  // More than nine digits is longer than any process id.
  if (r.digits == 0 || r.digits > 9 ||
      (r.end < line.size() &&
       line.find_first_not_of(" \t\r", r.end) != std::string_view::npos))
    return false;
  const long pid = long(r.magnitude);
  if (pid == platform::process_id()) return true;
  return !platform::process_exists(pid);
}

void remove_unwritten_flag(const std::string& path, int64_t before, int64_t since) {
  std::string found;
  int64_t write_time = 0;
  if (platform::read_flag(path, found, FLAG_READ_MAX, write_time) != 0) return;
  if (write_time > before || write_time < since || found.find('\n') != std::string::npos)
    return;
  if (platform::remove_flag(path) != 0) return;
  platform::out("\rStale busy flag %s removed\n", path.c_str());
}

std::string busy_flag_path(const run_context& ctx, const net_address& node) {
  return node_files_base(ctx, node) + ".bsy";
}

busy_result take_busy_flag(run_context& ctx, busy_flags& busy, const net_address& node) {
  std::string path = busy_flag_path(ctx, node);
  if (held_busy_flag* h = find_held(busy, path)) {
    ++h->holds;
    return busy_result::taken;
  }
  // A path the caller cannot use either: it reports that in its own words.
  if (path.size() > PATH_FIELD_MAX) return busy_result::no_flag;

  const std::string content = std::to_string(platform::process_id()) + "\n";
  int dirs_made = 0;
  for (int attempt = 0; attempt < TAKE_TRIES; ++attempt) {
    if (platform::create_flag(path, content) == 0) {
      busy.held.push_back({path, 1});
      return busy_result::taken;
    }
    // The node's directory is not there (yet, or no more: a mailer removes empty ones):
    // made, then tried again; twice at most.
    const int code = platform::last_error();
    if ((code == ENOENT || code == ENOTDIR) && dirs_made < 2 &&
        dir_made_as_needed(ctx, node)) {
      if (make_node_dirs(ctx, node) != 0) return busy_result::no_dir;
      ++dirs_made;
      --attempt;
      continue;
    }
    // No outbound directory, no right to write there: nobody shares such a node, and
    // the caller's own steps meet and report the same fault.
    if (platform::last_error() != EEXIST) return busy_result::no_flag;

    int removed = remove_if_stale(ctx, path);
    if (removed == 0) break;
    if (removed < 0) {
      if (platform::last_error() == ENOENT) continue;  // gone meanwhile
      if (removed == -2 || (flag_refused() && !already_reported(busy, path)))
        report_error(ctx, path.c_str());
      break;
    }
  }
  report_busy(ctx, busy, path, node);
  return busy_result::busy;
}

void drop_busy_flag(run_context& ctx, busy_flags& busy, const net_address& node) {
  std::string path = busy_flag_path(ctx, node);
  auto& held = busy.held;
  auto it = std::find_if(held.begin(), held.end(),
                         [&](const held_busy_flag& h) { return h.path == path; });
  if (it == held.end() || --it->holds > 0) return;
  if (platform::remove_flag(path) != 0 && platform::last_error() != ENOENT)
    report_error(ctx, path.c_str());
  held.erase(it);
}

void release_busy_flags(run_context& ctx, busy_flags& busy) {
  for (const held_busy_flag& h : busy.held) {
    if (platform::remove_flag(h.path) != 0 && platform::last_error() != ENOENT)
      report_error(ctx, h.path.c_str());
  }
  busy.held.clear();
}

void sweep_stale_busy_flags(run_context& ctx, const std::string& dir,
                            int64_t unwritten_since) {
  std::vector<std::string> flags;
  platform::dir_search search;
  platform::find_entry e;
  for (int r = platform::find_first(search, dir + "*.BSY", e); r == 0;
       r = platform::find_next(search, e)) {
    // Named as flags are formed (the search reports names in upper case).
    lower_case(e.name);
    flags.push_back(dir + e.name);
  }
  const int64_t now = platform::now_seconds();
  for (const std::string& path : flags) {
    const int removed = remove_if_stale(ctx, path);
    if (removed == -1 && flag_refused()) report_error(ctx, path.c_str());
    if (removed == 0 && unwritten_since >= 0 &&
        now - unwritten_since >= UNWRITTEN_MIN_AGE)
      remove_unwritten_flag(path, now - UNWRITTEN_MIN_AGE, unwritten_since);
  }
}

bool held_by_live_process(const run_context& ctx, const net_address& node) {
  const std::string path = busy_flag_path(ctx, node);
  std::string found;
  int64_t write_time = 0;
  if (platform::read_flag(path, found, FLAG_READ_MAX, write_time) != 0)
    return platform::last_error() != ENOENT;
  return !busy_flag_stale(found, write_time, platform::now_seconds(),
                          ctx.settings.busy_age_minutes);
}

busy_lock::busy_lock(run_context& ctx, busy_flags& busy, const net_address& node)
    : ctx_(ctx), busy_(busy), node_(node), result_(take_busy_flag(ctx, busy, node)) {
  if (result_ == busy_result::busy || busy.unsynced_marks.empty()) return;
  const std::string dir = std::move(busy.unsynced_marks);
  busy.unsynced_marks.clear();
  if (platform::sync_file_system(dir) != 0) report_error(ctx, dir.c_str());
}

busy_lock::~busy_lock() {
  if (result_ == busy_result::taken) drop_busy_flag(ctx_, busy_, node_);
}

busy_command::busy_command(busy_flags& busy) : busy_(busy) {
  if (busy_.command_depth++ == 0) busy_.reported.clear();
}

busy_command::~busy_command() { --busy_.command_depth; }

}  // namespace zarn
