// Cutting a file back to a given length.
#include "platform/file_truncate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fault.h"
#include "platform/path.h"

namespace zarn::platform {
namespace {

int fail(int code) {
  set_last_error(code);
  return -1;
}

// Cuts through a descriptor opened without following a link, once it shows a regular
// file: truncate(2) would cut whatever a planted link names.
int truncate_regular(const std::string& host, long length) {
  int fd;
  do {
    fd = ::open(host.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return detail::refused_open(host, errno);
  struct stat st {};
  int result = 0;
  if (::fstat(fd, &st) != 0) {
    result = fail(errno);
  } else if (detail::check_regular(st) != 0) {
    result = -1;
  } else if (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    result = fail(errno);
  }
  ::close(fd);
  return result;
}

}  // namespace

int truncate_file(std::string_view path, long length, file_check check) {
  std::string host = host_path(path);
  if (fault_hit(fault_op::truncate)) return -1;
  if (check == file_check::regular_only) return truncate_regular(host, length);
  if (::truncate(host.c_str(), static_cast<off_t>(length)) != 0) return fail(errno);
  return 0;
}

}  // namespace zarn::platform
