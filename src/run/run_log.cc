// The run log's first and last lines, and the exit status from the run's totals.
#include "run/run_log.h"

#include <cstdio>

#include "core/failure.h"
#include "platform/console.h"
#include "run/settings.h"

namespace zarn {

std::string log_begin_line(const run_settings& s) {
  std::string line = std::string("BEGIN, Zarn ") + ZARN_VERSION + ", schedule ";
  if (s.schedule != 0)
    line += s.schedule;
  else
    line += "none";
  return line;
}

std::string log_end_line(const run_totals& t, int64_t seconds, int status) {
  char line[256];
  std::snprintf(line, sizeof line,
                "END, %d messages packed (%d normal, %d crash, %d hold, %d direct), %d "
                "files renamed, %d bundles made, %d failures, %lld s, exit status %d",
                t.packed(), t.packed_normal, t.packed_crash, t.packed_hold,
                t.packed_direct, t.files_renamed, t.bundles_made, t.failures,
                static_cast<long long>(seconds), status);
  return line;
}

void start_run_log(run_context& ctx) {
  const std::string& path = ctx.settings.log_file;
  if (path.empty()) {
    platform::no_log();
    return;
  }
  if (platform::start_log(path, log_begin_line(ctx.settings)) != 0)
    report_error(ctx, ("Can't open log " + path).c_str());
}

void end_run_log(const run_context& ctx, int64_t seconds, int status) {
  platform::end_log(status == 0 ? '+' : '!', log_end_line(ctx.totals, seconds, status));
}

int final_status(int status, const run_totals& totals) {
  return status == 0 && totals.failures > 0 ? 2 : status;
}

}  // namespace zarn
