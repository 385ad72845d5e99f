// The console: standard output, standard error and the system error report, and the
// run log, which keeps in whole lines what the console shows.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"

namespace zarn::platform {

// printf to standard output.
void out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// printf to standard output, for the report of a failure: the run log marks the line
// that holds it as an error.
void fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// printf to standard error (standard output is flushed first, to keep the order).
void err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Direct console output: standard output on Linux.
void direct(const char* text);
// The system error report: "<word>: <system text of last_error()>\n" on standard error.
// The run log marks its line as an error.
void report_error(const char* word);
void flush_console();

// The run log. Everything written to the console through this interface also goes to
// the log, assembled into lines as a terminal shows them: a carriage return goes back
// to the start of the line, and what follows overwrites it; a newline ends the line.
// Each line is written whole (trailing blanks cut, empty lines left out) with its stamp:
// log_line(), mark '!' when any of it came from report_error or fail, '+' otherwise.
//
// Nothing is kept until keep_log_lines(); from then on lines are kept in memory until
// start_log() writes them to the log, or no_log() drops them.
void keep_log_lines();
// Opens `path` for appending (created when missing), writes the line `first` and the
// lines kept, and from then on writes each line as it ends, flushed at once, so that a
// killed run leaves its lines. 0, or -1 (last_error set) when the file cannot be
// opened: the kept lines are dropped and the run has no log. Only a regular file under
// that very name is a log: a symbolic link or a special file (a FIFO, which is never
// waited on) is refused as file_check::regular_only refuses it.
int start_log(std::string_view path, std::string_view first);
// This run has no log: kept lines are dropped and no more are kept.
void no_log();
// Lines are kept for a log not started yet.
bool log_waiting();
// A log was started and then lost to a write that failed (reported on standard error).
bool log_failed();
// Ends the line the console left open, writes the line `last` with `mark` and closes
// the log. A write that fails stops the log, with a report on standard error only.
void end_log(char mark, std::string_view last);

// A line of the log: "<mark> DD Mon HH:MM:SS [pid] text\n", as binkd stamps its log.
// Control characters in `text` become '?', so that no text can forge a line.
std::string log_line(char mark, const local_time& time, long pid, std::string_view text);

}  // namespace zarn::platform
