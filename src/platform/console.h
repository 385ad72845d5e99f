// The console: standard output, standard error and the system error report.
#pragma once

namespace zarn::platform {

// printf to standard output.
void out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// printf to standard error (standard output is flushed first, to keep the order).
void err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Direct console output: standard output on Linux.
void direct(const char* text);
// The system error report: "<word>: <system text of last_error()>\n" on standard error.
void report_error(const char* word);
void flush_console();

}  // namespace zarn::platform
