// Cutting a file back to a given length (a packet whose last message was written only
// in part is cut back to its last whole message).
#pragma once

#include <string_view>

#include "platform/file.h"

namespace zarn::platform {

// Cuts the file `path` (DOS-style, found without regard to case) to `length` bytes.
// The file must not have unflushed writes pending in an open platform::file. 0, or -1
// with last_error set. With file_check::regular_only a symbolic link or a special file
// under that name is refused (see file_check) and what it names is left as it is.
int truncate_file(std::string_view path, long length,
                  file_check check = file_check::none);

}  // namespace zarn::platform
