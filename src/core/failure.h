// Failures that leave work undone (a message not packed or not disposed of, a failed
// rename, a failed archiver, a file that could not be created): reported where they
// happen, marked as errors in the run log, and counted in the run's totals, so that the
// log's end line tells how many and a run that goes through to its end ends with
// status 2.
#pragma once

#include "core/context.h"

namespace zarn {

// Counts one such failure that the caller has reported.
inline void note_failure(run_context& ctx) { ++ctx.totals.failures; }

// printf to standard output for the report of one (platform::print_failure), counted.
void fail(run_context& ctx, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// The system error report of one ("<word>: <system text>", platform::print_error),
// counted. Returns -1.
int report_error(run_context& ctx, const char* word);

}  // namespace zarn
