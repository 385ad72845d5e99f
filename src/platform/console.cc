// The console over stdio: standard output is buffered, standard error is not.
#include "platform/console.h"

#include <cstdarg>
#include <cstdio>

#include "platform/file.h"

namespace zarn::platform {

void out(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stdout, fmt, ap);
  va_end(ap);
}

void err(const char* fmt, ...) {
  std::fflush(stdout);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}

void direct(const char* text) { std::fputs(text, stdout); }

void report_error(const char* word) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", word, error_text());
}

void flush_console() {
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace zarn::platform
