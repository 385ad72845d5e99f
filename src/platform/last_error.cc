// The layer's last error.
#include "platform/last_error.h"

#include <cstring>

namespace zarn::platform {

namespace {

int g_last_error = 0;
const char* g_error_text = nullptr;  // this layer's own text for g_last_error

}  // namespace

int last_error() { return g_last_error; }
const char* error_text() {
  return g_error_text ? g_error_text : std::strerror(g_last_error);
}
void set_last_error(int code) { set_last_error(code, nullptr); }
void set_last_error(int code, const char* text) {
  g_last_error = code;
  g_error_text = text;
}

}  // namespace zarn::platform
