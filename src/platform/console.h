// The console: standard output, standard error and the system error report, and the
// run log, which keeps in whole lines what the console shows.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"

namespace zarn::platform {

// How the console shows what a run writes.
enum class console_kind {
  // As written, for a person watching: progress lines begin with a carriage return and
  // redraw the one before.
  terminal,
  // Whole lines, for a file or a pipe: a line redrawn with carriage returns is written
  // once, as it stands when it ends; a line the standard error stream breaks into ends
  // there; the last line ends with a newline.
  lines,
  // Nothing on the console: the text goes to the run log only, and each line that holds
  // a failure also to standard error, whole (for cron, which mails what a job prints).
  log_only,
};
// terminal when standard output is a terminal (or the test build stands one in for
// it), lines otherwise.
console_kind standard_output_kind();
// Until this is called, the console is of standard_output_kind().
void set_console(console_kind kind);
console_kind current_console();
// The test build's stand-in for a terminal on standard output.
void pretend_terminal();

// printf to standard output.
void out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// printf to standard output, for the report of a failure: the run log marks the line
// that holds it as an error. Printing only: a failure that leaves work undone is
// reported through zarn::fail (core/failure.h), which counts it toward the run's status.
void print_failure(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// printf to standard error (standard output is flushed first, to keep the order).
void err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// printf to standard error, for a failure: marked in the run log as print_failure() is,
// and shown on standard error by every kind of console.
void err_fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Direct console output: standard output on Linux.
void direct(const char* text);
// The system error report: "<word>: <system text of last_error()>\n" on standard error.
// The run log marks its line as an error. Printing only, as print_failure is; the
// counted form is zarn::report_error.
void print_error(const char* word);
// Hands what the console holds to the system (before another program writes to the
// same streams).
void flush_console();
// The end of the run's console: a console of whole lines ends its last line.
void end_console();
// Reads standard input to its end into `text`; 0, or -1 (last_error set) on an error.
int read_input(std::string& text);
// While a sink is set, what out, print_failure and direct would write to standard
// output goes to the end of `*sink` instead, and not to the log (a check that reports
// what the stages say in words of its own); nullptr writes to standard output again.
// Returns the sink set before, for the caller to set again.
std::string* capture_output(std::string* sink);

// The run log. Everything written to the console through this interface also goes to
// the log, in whole lines, each once: a newline ends a line, and so does a carriage
// return after text (a progress line redrawn). What follows a carriage return
// overwrites the line from its start, as on a terminal; the rest of the old line stays
// only where the new text stops at a blank (the packer's message number before its
// destination), so a shorter text never keeps a longer one's end. Each line is written
// with trailing blanks cut, empty lines left out, and its stamp: log_line(), mark '!'
// when any of it came from print_error, print_failure or err_fail, '+' otherwise.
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
// A line for the log alone, with its mark ('!' for a failure): what the console shows
// is left as it is (a failure is also told on standard error where the console shows
// nothing else). Nothing when the run has no log.
void log_note(char mark, std::string_view text);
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
