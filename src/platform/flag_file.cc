// Flag files over POSIX: O_EXCL creation, so that two programs never both hold one.
#include "platform/flag_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/dir_index.h"
#include "platform/file.h"
#include "platform/path.h"

namespace zarn::platform {
namespace {

int fail(int code) {
  set_last_error(code);
  return -1;
}

// The flags this process made, for the signal handler: a run stopped by Ctrl-C or by
// cron's kill must not leave the mailer a flag that keeps it off the node for hours.
// A slot is filled before it is marked used and unmarked before its flag goes, so the
// handler never removes a flag made by someone else since.
constexpr int HELD_MAX = 16;
struct held_slot {
  char path[4096];
  volatile sig_atomic_t used;
};
held_slot g_held[HELD_MAX];
bool g_handlers_set = false;

void remove_held_and_die(int sig) {
  for (held_slot& slot : g_held)
    if (slot.used) ::unlink(slot.path);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Catches the signals that end a run from outside, unless they are ignored (nohup).
void set_handlers() {
  if (g_handlers_set) return;
  g_handlers_set = true;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction act {};
    act.sa_handler = remove_held_and_die;
    sigemptyset(&act.sa_mask);
    ::sigaction(sig, &act, nullptr);
  }
}

void note_held(const std::string& host) {
  if (host.size() >= sizeof(g_held[0].path)) return;
  set_handlers();
  for (held_slot& slot : g_held) {
    if (slot.used) continue;
    std::memcpy(slot.path, host.c_str(), host.size() + 1);
    slot.used = 1;
    return;
  }
}

void forget_held(const std::string& host) {
  for (held_slot& slot : g_held)
    if (slot.used && host == slot.path) slot.used = 0;
}

// Writes all of `content` to the open descriptor; 0 or the errno value.
int write_all(int fd, std::string_view content) {
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += size_t(n);
  }
  return 0;
}

// The flag made whole without a name, then linked under `host` (a link never replaces a
// file): no hidden name to make and remove again, and none a killed process leaves
// behind. 0, an error code, or -1 where the file system cannot make a nameless file.
int link_nameless_flag(const std::string& dir, const std::string& host,
                       std::string_view content) {
  int fd;
  do {
    fd = ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  int code = write_all(fd, content);
  if (code == 0) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, host.c_str(), AT_SYMLINK_FOLLOW) != 0)
      code = errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0 ? -1 : errno;
  }
  if (::close(fd) != 0 && code == 0) code = errno;
  return code;
}

}  // namespace

int create_flag(std::string_view path, std::string_view content) {
  detail::resolved_path r = detail::resolve(path);
  if (r.name.empty()) return fail(EISDIR);
  if (r.found) return fail(EEXIST);  // the name or a case variant of it

  // The flag must appear whole or not at all: a process killed between creating it and
  // writing its id would leave an empty flag, which names no process and so never
  // counts as stale. The content goes to a nameless file first, or where the file
  // system cannot make one to a hidden file of this process, which is then linked
  // under the flag's name (a link never replaces a file).
  const std::string temp =
      detail::join(r.dir, ".zarn-flag." + std::to_string(::getpid()));
  auto linked = [&](bool current) {
    detail::after_change(r.dir, current, r.name, {});
    note_held(r.host);
    return 0;
  };
  {
    bool current = detail::before_change(r.dir);
    int code = link_nameless_flag(r.dir, r.host, content);
    if (code == 0) {
      // A hidden file an older run of this process id left (one killed on a file
      // system without nameless files) goes, as the hidden way below takes it again.
      ::unlink(temp.c_str());
      return linked(current);
    }
    if (code != -1 && code != EPERM && code != ENOSYS && code != EOPNOTSUPP)
      return fail(code);
  }
  int fd;
  bool cleared = false;
  while ((fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)) < 0) {
    if (errno == EINTR) continue;
    // Left by a killed process of the same id: ours now.
    if (errno != EEXIST || cleared) break;
    ::unlink(temp.c_str());
    cleared = true;
  }
  if (fd >= 0) {
    int code = write_all(fd, content);
    if (::close(fd) != 0 && code == 0) code = errno;
    bool current = detail::before_change(r.dir);
    if (code == 0 && ::link(temp.c_str(), r.host.c_str()) != 0) code = errno;
    ::unlink(temp.c_str());
    if (code == 0) return linked(current);
    // A file system without hard links takes the flag the plain way below.
    if (code != EPERM && code != ENOSYS && code != EOPNOTSUPP) return fail(code);
  } else if (errno != EACCES && errno != EROFS) {
    return fail(errno);
  }

  bool current = detail::before_change(r.dir);
  do {
    fd = ::open(r.host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(errno);
  detail::after_change(r.dir, current, r.name, {});
  int code = write_all(fd, content);
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code != 0) {
    remove_flag(path);
    return fail(code);
  }
  note_held(r.host);
  return 0;
}

int read_flag(std::string_view path, std::string& content, size_t max,
              int64_t& write_time) {
  content.clear();
  detail::resolved_path r = detail::resolve(path);
  if (!r.found || r.name.empty()) return fail(ENOENT);
  int fd;
  do {
    // A link or a FIFO planted under a flag's name is neither followed nor waited on.
    fd =
        ::open(r.host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return detail::refused_open(r.host, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int code = errno;
    ::close(fd);
    return fail(code);
  }
  if (detail::check_regular(st) != 0) {
    ::close(fd);
    return -1;
  }
  write_time = int64_t(st.st_mtime);
  content.resize(max);
  size_t got = 0;
  while (got < max) {
    ssize_t n = ::read(fd, content.data() + got, max - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  content.resize(got);
  ::close(fd);
  return 0;
}

int remove_flag(std::string_view path) {
  detail::resolved_path r = detail::resolve(path);
  if (!r.found || r.name.empty()) return fail(r.name.empty() ? EISDIR : ENOENT);
  forget_held(r.host);
  bool current = detail::before_change(r.dir);
  if (::unlink(r.host.c_str()) != 0) return fail(errno);
  detail::after_change(r.dir, current, {}, r.name);
  return 0;
}

long process_id() { return long(::getpid()); }

bool process_exists(long pid) {
  if (pid <= 0 || pid != long(pid_t(pid))) return false;
  return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace zarn::platform
