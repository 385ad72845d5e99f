// Whole-file operations: existence, status, rename, delete, syncing directories and
// file systems, the working directory.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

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

// Renames without ever replacing an existing target.
int rename_noreplace(const std::string& from, const std::string& to) {
#if defined(SYS_renameat2) && defined(RENAME_NOREPLACE)
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != ENOSYS && errno != EINVAL) return fail(errno);
#endif
  // The file system lacks the flag: a hard link cannot replace anything either.
  if (fault_hit(fault_op::link)) return -1;
  if (::link(from.c_str(), to.c_str()) != 0) return fail(errno);
  if (::unlink(from.c_str()) != 0) {
    int code = errno;
    ::unlink(to.c_str());
    return fail(code);
  }
  return 0;
}

constexpr const char* LINK_TEXT = "Is a symbolic link";
constexpr const char* SPECIAL_TEXT = "Not a regular file";

// A directory of the host, opened to be synced.
int open_directory(const std::string& host) {
  int fd;
  do {
    fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) set_last_error(errno);
  return fd;
}

// Syncs a directory of the host; 0 or -1. Some file systems (network and FUSE ones
// among them) keep no directory to sync.
int fsync_directory(const std::string& host) {
  int fd = open_directory(host);
  if (fd < 0) return -1;
  int result = ::fsync(fd);
  int code = errno;
  ::close(fd);
  if (result != 0 && code != EINVAL) return fail(code);
  return 0;
}

}  // namespace

int detail::check_regular(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return 0;
  if (S_ISLNK(st.st_mode)) {
    set_last_error(ELOOP, LINK_TEXT);
  } else if (S_ISDIR(st.st_mode)) {
    set_last_error(EISDIR);
  } else {
    set_last_error(EINVAL, SPECIAL_TEXT);
  }
  return -1;
}

int detail::refused_open(const std::string& host, int code) {
  struct stat st {};
  if (::lstat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return check_regular(st);
  return fail(code);
}

std::string host_path(std::string_view path) {
  // A name a watched index holds in its exact case is spelt so whatever else appears;
  // any other needs the lookup.
  detail::resolved_path r = detail::resolve_likely(path);
  if (r.guessed || r.name.empty()) return detail::resolve(path).host;
  return !r.host.empty() && r.host[0] == '/' ? r.host : detail::join(r.dir, r.name);
}

namespace {

// The status of what stands at the likely place of path (of the link itself where
// follow is false), and only when nothing is there of the place resolved afresh; 0, or
// -1 with errno set.
int stat_path(std::string_view path, struct stat& st, bool follow = true) {
  auto status_of = [follow, &st](const std::string& host) {
    return follow ? ::stat(host.c_str(), &st) : ::lstat(host.c_str(), &st);
  };
  detail::resolved_path r = detail::resolve_likely(path);
  if ((r.found || r.guessed) && status_of(r.host) == 0) return 0;
  if ((r.found || r.guessed) && errno != ENOENT) return -1;
  r = detail::resolve(path);
  if (!r.found) {
    errno = ENOENT;
    return -1;
  }
  return status_of(r.host);
}

}  // namespace

bool exists(std::string_view path) {
  if (fault_hit(fault_op::stat)) return false;
  struct stat st {};
  return stat_path(path, st) == 0 && S_ISREG(st.st_mode);
}

int stat(std::string_view path, file_status& out, file_check check) {
  if (fault_hit(fault_op::stat)) return -1;
  const bool regular_only = check == file_check::regular_only;
  struct stat st {};
  if (stat_path(path, st, !regular_only) != 0) return fail(errno);
  if (regular_only && detail::check_regular(st) != 0) return -1;
  out.size = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : uint32_t(st.st_size);
  out.write_time = int64_t(st.st_mtime);
  // Some file systems keep no access time and report zero for it.
  out.access_time = st.st_atime != 0 ? int64_t(st.st_atime) : out.write_time;
  return 0;
}

int rename(std::string_view from, std::string_view to, file_check check) {
  // The source at its likely place, looked at only where the rename itself would not
  // tell: for the check of a regular file, or before an error of the target (a missing
  // source is told first). The target is looked up afresh: no case variant may stand.
  detail::resolved_path src = detail::resolve_likely(from);
  detail::resolved_path dst = detail::resolve(to);
  struct stat sst {};
  auto source_there = [&] {
    if (!src.name.empty() && (src.found || src.guessed) &&
        ::lstat(src.host.c_str(), &sst) == 0)
      return true;
    src = detail::resolve(from);
    return src.found && !src.name.empty() && ::lstat(src.host.c_str(), &sst) == 0;
  };
  bool looked = check == file_check::regular_only || dst.name.empty() || dst.found ||
                src.name.empty() || (!src.found && !src.guessed);
  if (looked && !source_there()) return fail(ENOENT);
  if (check == file_check::regular_only && detail::check_regular(sst) != 0) return -1;
  if (dst.name.empty()) return fail(EEXIST);
  if (dst.found) return fail(EEXIST);  // the name or a case variant of it exists
  if (fault_hit(fault_op::rename)) return -1;
  bool same_dir = src.dir == dst.dir;
  bool src_current = detail::before_change(src.dir);
  bool dst_current = same_dir ? src_current : detail::before_change(dst.dir);
  if (rename_noreplace(src.host, dst.host) != 0) {
    if (looked || last_error() != ENOENT) return -1;
    // Nothing at the likely place: the name in another case, or none at all.
    std::string tried = src.host;
    src = detail::resolve(from);
    if (!src.found || src.name.empty()) return fail(ENOENT);
    if (src.host == tried || rename_noreplace(src.host, dst.host) != 0) return -1;
  }
  if (same_dir) {
    detail::after_change(src.dir, src_current, dst.name, src.name);
  } else {
    detail::after_change(src.dir, src_current, {}, src.name);
    detail::after_change(dst.dir, dst_current, dst.name, {});
  }
  return 0;
}

namespace {

// remove(), and with `same` remove_same().
int remove_checked(std::string_view path, file_check check, const file_identity* same) {
  // The likely place first; a name found there in no case is looked up afresh.
  detail::resolved_path r = detail::resolve_likely(path);
  bool faulted = false;
  for (bool fresh = false;; fresh = true) {
    if (!r.found && !r.guessed) return fail(r.name.empty() ? EISDIR : ENOENT);
    if (r.name.empty()) return fail(EISDIR);
    int code = 0;
    if (check == file_check::regular_only) {
      struct stat st {};
      if (::lstat(r.host.c_str(), &st) != 0) {
        code = errno;
      } else if (detail::check_regular(st) != 0) {
        return -1;
      }
    }
    if (code == 0 && same) {
      // What the name leads to, as the file was opened through it.
      struct stat st {};
      if (::stat(r.host.c_str(), &st) != 0) {
        code = errno;
      } else if (uint64_t(st.st_dev) != same->device ||
                 uint64_t(st.st_ino) != same->inode) {
        set_last_error(ESTALE, "Not the file it was");
        return -1;
      }
    }
    if (code == 0) {
      if (!faulted && fault_hit(fault_op::remove)) return -1;
      faulted = true;
      bool current = detail::before_change(r.dir);
      if (::unlink(r.host.c_str()) == 0) {
        detail::after_change(r.dir, current, {}, r.name);
        return 0;
      }
      code = errno;
    }
    if (fresh || code != ENOENT) return fail(code);
    r = detail::resolve(path);
  }
}

}  // namespace

int remove(std::string_view path, file_check check) {
  return remove_checked(path, check, nullptr);
}

int remove_same(std::string_view path, const file_identity& same) {
  return remove_checked(path, file_check::none, &same);
}

int make_directory(std::string_view path, std::string_view mode_of) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/'))
    path.remove_suffix(1);
  detail::resolved_path r = detail::resolve(path);
  if (r.name.empty()) return fail(EEXIST);
  struct stat st {};
  if (r.found) {
    if (::lstat(r.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return fail(ENOTDIR);
  }
  mode_t mode = 0777;
  detail::resolved_path like = detail::resolve(mode_of);
  if (::stat(like.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    mode = st.st_mode & 07777;
  bool current = detail::before_change(r.dir);
  if (::mkdir(r.host.c_str(), mode) != 0) {
    int code = errno;
    // Made meanwhile by another program: as good as made here.
    if (code == EEXIST && ::lstat(r.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return 0;
    return fail(code);
  }
  detail::after_change(r.dir, current, r.name, {});
  // The umask takes bits off; the directory gets those of its model.
  if (::chmod(r.host.c_str(), mode) != 0) return fail(errno);
#ifndef ZARN_BENCH_NO_SYNC
  // The files made in it are synced with their directory, which must itself stay.
  if (fsync_directory(r.dir) != 0) return -1;
#endif
  return 0;
}

int sync_directory(std::string_view path) {
  detail::resolved_path r = detail::resolve(path);
  if (fault_hit(fault_op::sync)) return -1;
#ifdef ZARN_BENCH_NO_SYNC
  return 0;
#endif
  return fsync_directory(r.dir);
}

int sync_file_system(std::string_view dir_path) {
  detail::resolved_path r = detail::resolve(dir_path);
  if (fault_hit(fault_op::sync)) return -1;
#ifdef ZARN_BENCH_NO_SYNC
  return 0;
#endif
  int fd = open_directory(r.host);
  if (fd < 0) return -1;
  int result = ::syncfs(fd);
  int code = errno;
  ::close(fd);
  if (result != 0) return fail(code);
  return 0;
}

namespace {

// More files than this are synced by their file systems whole.
constexpr size_t SYNC_FILES_MAX = 256;

// Syncs the file system of each directory once (syncfs); 0 or -1 with `failed` set.
int sync_whole(const std::vector<std::string>& dirs, bool skip_missing,
               std::string& failed) {
  std::set<dev_t> done;
  // Each directory once: a batch names the one outbound for thousands of its files.
  const std::set<std::string> each(dirs.begin(), dirs.end());
  for (const std::string& dir : each) {
    int fd = open_directory(dir.empty() ? std::string(".") : dir);
    if (fd < 0 && errno == ENOENT && skip_missing) continue;
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && !done.insert(st.st_dev).second) {
      ::close(fd);
      continue;
    }
    if (fd < 0 || ::syncfs(fd) != 0) {
      int code = errno;
      if (fd >= 0) ::close(fd);
      failed = dir.empty() ? std::string(".") : dir;  // a report names what failed
      return fail(code);
    }
    ::close(fd);
  }
  return 0;
}

// Waits for the write-out of each file open in `fds` and closes them all; 0, or -1
// with `code` and `failed` (the first that failed).
int finish_each(std::vector<int>& fds, std::vector<const std::string*>& names, int& code,
                std::string& failed) {
  int rc = 0;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (rc == 0 && ::fdatasync(fds[i]) != 0) {
      code = errno;
      failed = *names[i];
      rc = -1;
    }
    ::close(fds[i]);
  }
  fds.clear();
  names.clear();
  return rc;
}

// Syncs each regular file and then the directories holding them; 0 or -1 with `failed`.
int sync_each(const std::vector<std::string>& paths, bool skip_missing,
              std::string& failed) {
  // Every file's write-out under way first: the file system then allocates and commits
  // them all at once, and each fdatasync after the first finds its part done.
  std::vector<int> fds;
  std::vector<const std::string*> names;
  fds.reserve(paths.size());
  int rc = 0, code = 0;
  constexpr int FLAGS = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  for (const std::string& path : paths) {
    int fd = ::open(path.c_str(), FLAGS);
    // However low the process's limit of open files: those open are done with first.
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && !fds.empty()) {
      if (finish_each(fds, names, code, failed) != 0) {
        rc = -1;
        break;
      }
      fd = ::open(path.c_str(), FLAGS);
    }
    if (fd < 0 && errno == ENOENT && skip_missing) continue;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      code = fd < 0 ? errno : ELOOP;
      if (fd >= 0) ::close(fd);
      failed = path;
      rc = -1;
      break;
    }
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    fds.push_back(fd);
    names.push_back(&path);
  }
  if (rc != 0) {
    for (int fd : fds) ::close(fd);
  } else if (finish_each(fds, names, code, failed) != 0) {
    rc = -1;
  }
  if (rc != 0) return fail(code);
  std::set<std::string> dirs;
  for (const std::string& path : paths) {
    size_t sep = path.find_last_of('/');
    dirs.insert(sep == std::string::npos ? std::string(".") : path.substr(0, sep + 1));
  }
  for (const std::string& dir : dirs) {
    int fd = open_directory(dir);
    if (fd < 0 && errno == ENOENT && skip_missing) continue;
    if (fd < 0 || (::fsync(fd) != 0 && errno != EINVAL)) {
      code = errno;
      if (fd >= 0) ::close(fd);
      failed = dir;
      return fail(code);
    }
    ::close(fd);
  }
  return 0;
}

}  // namespace

int sync_files(const std::vector<std::string>& host_paths, std::string& failed,
               bool skip_missing) {
  if (host_paths.empty()) return 0;
  if (fault_hit(fault_op::sync)) {
    failed = host_paths.front();
    return -1;
  }
#ifdef ZARN_BENCH_NO_SYNC
  return 0;
#endif
  // A directory given ("dir/") stands for everything written there, and so many files
  // are written out faster by their whole file systems, one call each.
  std::vector<std::string> files, whole;
  for (const std::string& path : host_paths)
    (!path.empty() && path.back() == '/' ? whole : files).push_back(path);
  if (files.size() > SYNC_FILES_MAX && !skip_missing) {
    for (const std::string& f : files)
      whole.push_back(f.substr(0, f.find_last_of('/') + 1));
    files.clear();
  }
  if (sync_whole(whole, skip_missing, failed) != 0) return -1;
  return files.empty() ? 0 : sync_each(files, skip_missing, failed);
}

int boot_id(std::string& out) {
  if (!boot_id_set().empty()) {
    out = std::string(boot_id_set());
    return 0;
  }
  int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  char buf[64];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return fail(EIO);
  out.assign(buf, size_t(n));
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  if (out.empty() || out.find(' ') != std::string::npos) return fail(EIO);
  return 0;
}

int mount_id(std::string_view dir_path, uint64_t& out) {
  // Linux 6.8 on gives an id no later mount takes again; before it, ids are reused.
  constexpr unsigned MNT_ID_UNIQUE = 0x4000;
  detail::resolved_path r = detail::resolve(dir_path);
  struct statx sx {};
  if (::statx(AT_FDCWD, r.host.c_str(), 0, MNT_ID_UNIQUE | STATX_MNT_ID, &sx) != 0)
    return fail(errno);
  if (!(sx.stx_mask & (MNT_ID_UNIQUE | STATX_MNT_ID))) return fail(ENOSYS);
  out = sx.stx_mnt_id;
  return 0;
}

int current_dir(std::string& out) {
  std::vector<char> buf(4096);
  while (!::getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE) return fail(errno);
    buf.resize(buf.size() * 2);
  }
  out = buf.data();
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return 0;
}

}  // namespace zarn::platform
