// Cutting a file back to a given length.
#include "platform/file_truncate.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fault.h"
#include "platform/file.h"

namespace zarn::platform {

int truncate_file(std::string_view path, long length) {
  std::string host = host_path(path);
  if (fault_hit(fault_op::truncate)) return -1;
  if (::truncate(host.c_str(), static_cast<off_t>(length)) != 0) {
    set_last_error(errno);
    return -1;
  }
  return 0;
}

}  // namespace zarn::platform
