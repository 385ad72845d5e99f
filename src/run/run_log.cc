// The run log's first and last lines, and the exit status from the run's totals.
#include "run/run_log.h"

#include <cstdio>
#include <string>

#include "core/failure.h"
#include "platform/console.h"
#include "run/settings.h"

namespace zarn {

// Frames a run's log with a first line made from the settings and a last line made from the
// totals, and works out the exit status. The last line carries that status, so final_status has to
// come before end_run_log. A log that cannot be opened is itself reported as a failure, which can
// turn a normal end into 2.
std::string log_begin_line(const run_settings& s) {
  std::string line = std::string("BEGIN, Zarn ") + ZARN_VERSION + ", schedule ";
  // Schedule 0 means none, which is also what -s without a letter leaves.
  if (s.schedule != 0)
    line += s.schedule;
  else
    line += "none";
  return line;
}

namespace {

// "1 message", "2 messages".
std::string counted(int n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

}  // namespace

std::string log_end_line(const run_totals& t, int64_t seconds, int status) {
  char kinds[128];
  // Four ints of up to 11 characters and the fixed text stay well below 128.
  std::snprintf(kinds, sizeof kinds, " (%d normal, %d crash, %d hold, %d direct)",
                t.packed_normal, t.packed_crash, t.packed_hold, t.packed_direct);
  return "END, " + counted(t.packed(), "message") + " packed" + kinds + ", " +
         counted(t.files_renamed, "file") + " renamed, " +
         counted(t.bundles_made, "bundle") + " made, " + counted(t.failures, "failure") +
         ", " + std::to_string(seconds) + " s, exit status " + std::to_string(status);
}

void start_run_log(run_context& ctx, bool log_only) {
  const std::string& path = ctx.settings.log_file;
  if (path.empty()) {
    platform::no_log();
    if (log_only)
      platform::err_fail(
          "zarn: --log-only, but no logfile in the configuration: only failures are "
          "shown\n");
    return;
  }
  if (platform::start_log(path, log_begin_line(ctx.settings)) != 0)
    report_error(ctx, ("Can't open log " + path).c_str());
}

void end_run_log(const run_context& ctx, int64_t seconds, int status) {
  platform::end_log(status == 0 ? '+' : '!', log_end_line(ctx.totals, seconds, status));
}

int final_status(int status, const run_totals& totals) {
  // Only 0 is replaced, so 1 and 3 still tell why a run stopped.
  return status == 0 && totals.failures > 0 ? 2 : status;
}

}  // namespace zarn
