// The run log's first and last lines, and the exit status that follows from what the
// run did.
#pragma once

#include <cstdint>
#include <string>

#include "core/context.h"

namespace zarn {

// "BEGIN, Zarn <version>, schedule <letter>" ("schedule none" without one).
std::string log_begin_line(const run_settings& settings);
// "END, <n> messages packed (<n> normal, <n> crash, <n> hold, <n> direct), <n> files
// renamed, <n> bundles made, <n> failures, <seconds> s, exit status <status>", each
// count with its noun in the singular for 1 ("1 message packed", "1 failure").
std::string log_end_line(const run_totals& totals, int64_t seconds, int status);

// Starts the log that ctx.settings.log_file names, or settles that the run has none.
// A log that cannot be opened (also one that is no regular file) is reported and
// counted as a failure, and the run goes on without one; so is a run whose console
// shows only failures (`log_only`) and that has no log.
void start_run_log(run_context& ctx, bool log_only);
// Writes the end line (marked as an error unless the status is 0) and closes the log.
void end_run_log(const run_context& ctx, int64_t seconds, int status);

// The exit status of a run: a normal end (0) after a failure that left work undone
// becomes 2; every other status stays.
int final_status(int status, const run_totals& totals);

}  // namespace zarn
