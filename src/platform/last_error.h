// The layer's last error: what its operations set when they fail, for their callers'
// reports.
#pragma once

namespace zarn::platform {

// The error code (errno value) of the last failed operation of this layer.
int last_error();
// The system's text for last_error(), or this layer's own where it set one.
const char* error_text();
void set_last_error(int code);
// Sets last_error() with a text of this layer's own for error_text(), in place of the
// system's (a string that lives as long as the program).
void set_last_error(int code, const char* text);

}  // namespace zarn::platform
