// The run lock over flock(2), polled without blocking so that the wait has an end.
#include "platform/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/dir_index.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "platform/path.h"

namespace zarn::platform {
namespace {

int fail(int code) {
  set_last_error(code);
  return -1;
}

int64_t monotonic_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void sleep_ms(int64_t ms) {
  timespec t{time_t(ms / 1000), long(ms % 1000) * 1000000};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// The lock file, opened (and made when missing) as a regular file only; -1 on error.
// `host` is set to where it lies.
int open_lock_file(std::string_view path, std::string& host) {
  detail::resolved_path r = detail::resolve(path);
  if (r.name.empty()) return fail(EISDIR);
  if (fault_hit(fault_op::lock)) return -1;
  bool current = !r.found && detail::before_change(r.dir);
  int fd;
  do {
    fd =
        ::open(r.host.c_str(),
               O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return detail::refused_open(r.host, errno);
  if (!r.found) detail::after_change(r.dir, current, r.name, {});
  struct stat st {};
  if ((::fstat(fd, &st) != 0 ? fail(errno) : detail::check_regular(st)) != 0) {
    ::close(fd);
    return -1;
  }
  host = r.host;
  return fd;
}

// True when `host` names the file open in `fd` (not deleted, nor replaced since).
bool still_named(int fd, const std::string& host) {
  struct stat open_st {
  }, named_st{};
  return ::fstat(fd, &open_st) == 0 && ::lstat(host.c_str(), &named_st) == 0 &&
         open_st.st_dev == named_st.st_dev && open_st.st_ino == named_st.st_ino;
}

}  // namespace

run_lock::~run_lock() { release(); }

run_lock::run_lock(run_lock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

run_lock& run_lock::operator=(run_lock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

int run_lock::acquire(std::string_view path, int timeout_seconds) {
  release();
  std::string host;
  int fd = open_lock_file(path, host);
  if (fd < 0) return -1;
  int64_t deadline =
      monotonic_ms() + int64_t(timeout_seconds < 0 ? 0 : timeout_seconds) * 1000;
  for (;;) {
    int code = fault_hit(fault_op::lock)             ? last_error()
               : ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0
                                                     : errno;
    if (code == 0) {
      if (still_named(fd, host)) {
        fd_ = fd;
        path_.assign(path);
        return 0;
      }
      // The holder deleted the file as it let go: the lock is the name's new file's.
      ::close(fd);
      fd = open_lock_file(path, host);
      if (fd < 0) return -1;
      continue;
    }
    if (code == EINTR) continue;
    int64_t left = deadline - monotonic_ms();
    if (code != EWOULDBLOCK || left <= 0) {
      ::close(fd);
      return fail(code);
    }
    sleep_ms(left < POLL_MS ? left : POLL_MS);
  }
}

void run_lock::release() {
  if (fd_ < 0) return;
  // Closing the only descriptor of the open file drops the lock.
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

int run_lock::release_and_remove() {
  if (fd_ < 0) return 0;
  detail::resolved_path r = detail::resolve(path_);
  int rc = 0;
  if (!r.found || r.name.empty() || !still_named(fd_, r.host)) {
    rc = fail(ENOENT);
  } else {
    bool current = detail::before_change(r.dir);
    if (::unlink(r.host.c_str()) != 0)
      rc = fail(errno);
    else
      detail::after_change(r.dir, current, {}, r.name);
  }
  release();
  return rc;
}

}  // namespace zarn::platform
