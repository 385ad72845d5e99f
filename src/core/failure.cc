// Failures that leave work undone: reported through the console and counted.
#include "core/failure.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/console.h"

namespace zarn {

// Turns failures into console reports and counts each in the run's totals, whether the text is
// formatted here or comes from the system.
void fail(run_context& ctx, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list copy;
  // Measuring uses up a va_list, so it gets the copy and `ap` stays fresh for the real formatting.
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string text;
  if (n > 0) {
    text.resize(size_t(n));
    std::vsnprintf(text.data(), text.size() + 1, fmt, ap);
  }
  va_end(ap);
  platform::print_failure("%s", text.c_str());
  note_failure(ctx);
}

int report_error(run_context& ctx, const char* word) {
  platform::print_error(word);
  note_failure(ctx);
  return -1;
}

}  // namespace zarn
