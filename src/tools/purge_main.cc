// zarn-purge: removes the messages marked sent that are older than a number of days,
// holding the run lock as a run of zarn does.
#include <cerrno>
#include <string>

#include "core/context.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/run_lock.h"
#include "run/settings.h"
#include "tools/purge.h"
#include "tools/tool_setup.h"

namespace zarn {

namespace {

constexpr const char* PROGRAM = "zarn-purge";
constexpr int DEFAULT_DAYS = 30;

const char* const HELP =
    "Usage: zarn-purge [OPTION]...\n"
    "Removes from the message directory of Zarn.CFG the messages marked sent that\n"
    "were last written more than DAYS days ago. A message without the Sent bit is\n"
    "never removed. It waits for the run lock in the hold path as zarn does, so no\n"
    "run is packing the messages meanwhile.\n"
    "\n"
    "  -d, --days DAYS        the age in days (default: 30; 0: every sent message)\n"
    "  -n, --dry-run          list what would be removed, remove nothing\n"
    "  -v, --verbose          name each message removed\n"
    "      --config FILE      the configuration file (default: Zarn.CFG here)\n"
    "      --help             this text\n"
    "      --version          the version\n"
    "\n"
    "Exit status: 0 when done, 1 on a bad set-up, 2 when a message could not be\n"
    "read or removed, 3 when a run held the lock for longer than locktimeout.\n";

const std::vector<option_spec> OPTIONS = {
    {"days", 'd', true}, {"dry-run", 'n', false}, {"verbose", 'v', false},
    {"config", 0, true}, {"help", 0, false},      {"version", 0, false},
};

int refuse(const std::string& why) {
  platform::err("%s: %s\n", PROGRAM, why.c_str());
  return 1;
}

// Exit status 1 covers what goes wrong before the purge. Once purge_sent() runs, a failure on one
// message does not stop the rest and shows as 2 at the end.
int purge(int argc, char** argv) {
  parsed_options options;
  int status = take_options(PROGRAM, HELP, OPTIONS, false, argc, argv, options);
  if (status >= 0) return status;
  int days = DEFAULT_DAYS;
  if (options.has("days")) {
    const std::string v = options.value("days");
    // Three refusals: no digits at all, something left after them as in 30d, and more than 100000,
    // which also keeps the conversion to int in range.
    decimal_reading r = read_decimal(v, 0, blanks::none, false);
    if (r.digits == 0 || r.end != v.size() || r.magnitude > 100000)
      return refuse("bad number of days `" + v + "'");
    days = int(r.magnitude);
  }
  run_context ctx;
  if (load_settings(ctx, options, PROGRAM) != 0) return 1;
  const run_settings& s = ctx.settings;
  if (s.message_path.empty()) return refuse("Zarn.CFG names no messagepath");
  // Without this check a missing directory would pass for an empty one: purge_sent() would find no
  // names and report 0 messages removed.
  if (check_directory(s.message_path) != 0)
    return refuse(s.message_path + ": " + platform::error_text());

  // The run lock, as zarn takes it: where no lock file can be made, no run can pack.
  platform::run_lock lock;
  const bool dry_run = options.has("dry-run");
  // A dry run removes nothing and goes without the lock, so a run of zarn may change the directory
  // while it looks. With no hold path there is nowhere to put the lock file.
  if (!s.hold_path.empty() && !dry_run) {
    const std::string path = s.hold_path + "zarnrun.lock";
    if (lock.acquire(path, s.lock_timeout_seconds) != 0) {
      // Kept at once, before another call can replace it.
      const int code = platform::last_error();
      if (code == EWOULDBLOCK) {
        platform::err("%s: another run holds %s: gave up after %d seconds\n", PROGRAM,
                      path.c_str(), s.lock_timeout_seconds);
        return 3;
      }
      // These four go on to the purge without a lock. Another error is refused, since it does not
      // show that a run of zarn would be kept out as well.
      if (code != EACCES && code != EPERM && code != EROFS && code != ENOENT)
        return refuse(path + ": " + platform::error_text());
    }
  }
  purge_result r = purge_sent(s.message_path, days, platform::now_seconds(), dry_run);
  // Let go before the listing, which needs only the results. It is not held after a dry run,
  // without a hold path or after one of the errors let through above.
  if (lock.held()) lock.release_and_remove();
  if (dry_run || options.has("verbose"))
    for (const std::string& path : r.removed)
      platform::out("%s%s\n", dry_run ? "would remove " : "removed ", path.c_str());
  if (r.temp_removed != 0)
    platform::out("%d temporary files of posts killed before they were done %sremoved\n",
                  r.temp_removed, dry_run ? "would be " : "");
  platform::out("%zu messages %sremoved, %d unsent kept, %d sent within %d days kept\n",
                r.removed.size(), dry_run ? "would be " : "", r.kept_unsent, r.kept_young,
                days);
  return r.failed != 0 ? 2 : 0;
}

}  // namespace

}  // namespace zarn

int main(int argc, char** argv) {
  int status = zarn::purge(argc, argv);
  zarn::platform::flush_console();
  return status;
}
