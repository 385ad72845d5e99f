// Cutting a file back to a given length (a packet whose last message was written only
// in part is cut back to its last whole message).
#pragma once

#include <string_view>

namespace zarn::platform {

// Cuts the file `path` (DOS-style, found without regard to case) to `length` bytes.
// The file must not have unflushed writes pending in an open platform::file. 0, or -1
// with last_error set.
int truncate_file(std::string_view path, long length);

}  // namespace zarn::platform
