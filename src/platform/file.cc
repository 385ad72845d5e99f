// Buffered files with DOS text mode over POSIX descriptors.
//
// The read buffer holds raw bytes as they lie on disk, so offsets stay byte offsets of
// the file in both modes; text-mode translation happens as bytes leave the buffer. At
// any time at most one of the two buffers holds data: a write drops unread input (and
// moves back to the logical position), a read or seek flushes output. Files not opened
// for appending keep their own offset and read and write by it (pread, pwrite); the
// descriptor's offset is not used for them.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/dir_index.h"
#include "platform/fault.h"
#include "platform/path.h"

namespace zarn::platform {
namespace {

constexpr size_t BUFFER_SIZE = file::WRITE_BUFFER_SIZE;
constexpr char CTRL_Z = 26;

// Buffers of closed files, kept for the next files opened: a run opens every message
// twice, and taking 64 KB from the heap and giving it back each time costs more than
// reading a message. A few are kept; more are never open at once.
constexpr size_t SPARE_MAX = 4;
std::array<io_buffer, SPARE_MAX> g_spares;
size_t g_spare_count = 0;

void take_spare(io_buffer& b) {
  if (b.capacity() != 0 || g_spare_count == 0) return;
  b.swap(g_spares[--g_spare_count]);
}

void give_back(io_buffer& b) {
  b.clear();
  if (b.capacity() >= BUFFER_SIZE && b.capacity() <= 2 * BUFFER_SIZE &&
      g_spare_count < SPARE_MAX) {
    b.swap(g_spares[g_spare_count++]);
    return;
  }
  b.shrink_to_fit();
}

// Files are read without changing their access time where the system lets us (our
// own files, or with CAP_FOWNER); after the first refusal, never tried again.
bool g_noatime = true;

int open_file(const char* path, int flags, mode_t mode = 0) {
  const bool reads = (flags & O_ACCMODE) != O_WRONLY && !(flags & O_CREAT);
  int fd;
  do {
    fd = ::open(path, flags | (reads && g_noatime ? O_NOATIME : 0), mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EPERM && reads && g_noatime) {
    g_noatime = false;
    return open_file(path, flags, mode);
  }
  return fd;
}

int fail(int code) {
  set_last_error(code);
  return -1;
}

}  // namespace

file::~file() { close(); }

file::file(file&& other) noexcept { *this = std::move(other); }

file& file::operator=(file&& other) noexcept {
  if (this == &other) return *this;
  close();
  fd_ = other.fd_;
  type_ = other.type_;
  append_ = other.append_;
  error_ = other.error_;
  eof_text_ = other.eof_text_;
  wbuf_ = std::move(other.wbuf_);
  rbuf_ = std::move(other.rbuf_);
  rpos_ = other.rpos_;
  dos_name_ = std::move(other.dos_name_);
  host_name_ = std::move(other.host_name_);
  other.fd_ = -1;
  other.wbuf_.clear();
  other.rbuf_.clear();
  other.rpos_ = 0;
  kind_ = other.kind_;
  at_end_ = other.at_end_;
  offset_ = other.offset_;
  other.error_ = false;
  other.eof_text_ = false;
  other.at_end_ = false;
  return *this;
}

namespace {

// The open(2) flags of a mode; O_CREAT in them for a mode that makes a missing file.
int open_flags(open_mode mode) {
  switch (mode) {
    case open_mode::read:
      return O_CLOEXEC | O_RDONLY;
    case open_mode::write:
      return O_CLOEXEC | O_WRONLY | O_CREAT | O_TRUNC;
    case open_mode::append:
      return O_CLOEXEC | O_WRONLY | O_CREAT | O_APPEND;
    case open_mode::update:
      return O_CLOEXEC | O_RDWR;
    case open_mode::create_update:
      return O_CLOEXEC | O_RDWR | O_CREAT | O_TRUNC;
    case open_mode::create_new:
      return O_CLOEXEC | O_WRONLY | O_CREAT | O_EXCL;
  }
  return O_CLOEXEC;
}

}  // namespace

int file::open(std::string_view path, open_mode mode, file_type type, file_check check) {
  if (is_open()) close();
  error_ = false;
  eof_text_ = false;
  at_end_ = false;
  offset_ = 0;
  type_ = type;
  append_ = mode == open_mode::append;
  wbuf_.clear();
  rbuf_.clear();
  rpos_ = 0;

  int flags = open_flags(mode);
  const bool creates = (flags & O_CREAT) != 0;
  // O_NONBLOCK keeps a FIFO from holding the open up; on the regular file that alone
  // is kept it has no effect.
  bool regular_only = check == file_check::regular_only;
  if (regular_only) flags |= O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  // The likely place first (no system call to find it): a file that exists under the
  // name given, or as a watched index spells it, opens at once. One that does not, or
  // one that must be new, goes the case-free way below.
  bool tried = mode != open_mode::create_new;
  detail::resolved_path r;
  bool sure = false;  // r is resolve()'s answer
  if (tried) {
    if (fault_hit(fault_op::open)) return -1;
    r = detail::resolve_likely(path);
    if (!r.name.empty() && (r.found || r.guessed)) {
      int fd = open_file(r.host.c_str(), flags & ~O_CREAT);
      // r.host may be relative; the name kept for host_name() is absolute.
      if (fd >= 0) return opened(fd, path, detail::join(r.dir, r.name), mode, check);
      if (errno != ENOENT)
        return regular_only ? detail::refused_open(r.host, errno) : fail(errno);
    } else {
      sure = !r.name.empty();  // a watched index knows the name is not there
    }
  }

  if (!sure) r = detail::resolve(path);
  if (r.name.empty()) return fail(EISDIR);
  if (mode == open_mode::create_new && r.found) return fail(EEXIST);
  if (!tried && fault_hit(fault_op::open)) return -1;

  bool adds = creates && !r.found;
  bool current = adds && detail::before_change(r.dir);
  int fd = open_file(r.host.c_str(), flags, 0666);
  if (fd < 0) return regular_only ? detail::refused_open(r.host, errno) : fail(errno);
  if (opened(fd, path, detail::join(r.dir, r.name), mode, check) != 0) return -1;
  if (adds) detail::after_change(r.dir, current, r.name, {});
  return 0;
}

int file::opened(int fd, std::string_view path, const std::string& host, open_mode mode,
                 file_check check) {
  kind_ = kind::unknown;
  // An open for writing refuses a directory itself (EISDIR); only a read-only open or
  // the check of a regular file needs to see what was opened.
  if (mode == open_mode::read || check == file_check::regular_only) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      int code = S_ISDIR(st.st_mode) ? EISDIR : errno;
      ::close(fd);
      return fail(code);
    }
    if (check == file_check::regular_only && detail::check_regular(st) != 0) {
      ::close(fd);
      return -1;
    }
    kind_ = S_ISREG(st.st_mode) ? kind::regular : kind::other;
  }
  fd_ = fd;
  dos_name_.assign(path);
  host_name_ = host;
  return 0;
}

const std::string& file::host_name() const {
  if (host_name_.empty() && !dos_name_.empty())
    host_name_ = detail::resolve(dos_name_).host;
  return host_name_;
}

long file::read_at(char* buf, size_t n) {
  if (fault_hit(fault_op::read)) {
    errno = last_error();
    return -1;
  }
  return append_ ? ::read(fd_, buf, n) : ::pread(fd_, buf, n, off_t(offset_));
}

int file::flush_write_buffer() {
  size_t done = 0;
  int result = 0;
  while (done < wbuf_.size()) {
    if (fault_hit(fault_op::write)) {
      result = -1;
      break;
    }
    ssize_t n = append_ ? ::write(fd_, wbuf_.data() + done, wbuf_.size() - done)
                        : ::pwrite(fd_, wbuf_.data() + done, wbuf_.size() - done,
                                   off_t(offset_ + long(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      result = fail(errno);
      break;
    }
    if (n == 0) {
      result = fail(EIO);
      break;
    }
    done += size_t(n);
  }
  wbuf_.erase(wbuf_.begin(), wbuf_.begin() + long(done));
  if (!append_) offset_ += long(done);
  if (result != 0) error_ = true;
  return result;
}

int file::drop_read_buffer() {
  at_end_ = false;
  size_t unread = rbuf_.size() - rpos_;
  rbuf_.clear();
  rpos_ = 0;
  if (unread == 0) return 0;
  if (!append_) {
    offset_ -= long(unread);
    return 0;
  }
  if (::lseek(fd_, -off_t(unread), SEEK_CUR) < 0) {
    error_ = true;
    return fail(errno);
  }
  return 0;
}

int file::fill_read_buffer() {
  if (!wbuf_.empty() && flush_write_buffer() != 0) return -1;
  take_spare(rbuf_);
  rbuf_.resize(BUFFER_SIZE);
  rpos_ = 0;
  ssize_t n;
  do {
    n = read_at(rbuf_.data(), rbuf_.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    rbuf_.clear();
    error_ = true;
    return fail(errno);
  }
  rbuf_.resize(size_t(n));
  if (!append_) offset_ += long(n);
  // Asking again after a short read of a regular file would only be told 0. A file not
  // looked at when opened is read by offset, which pipes and terminals refuse: what
  // reads so is a regular file or a device, and a short read ends either.
  if (kind_ != kind::other && size_t(n) < BUFFER_SIZE) at_end_ = true;
  return int(n > 0);
}

long file::read(void* buf, size_t n) {
  if (!is_open()) return fail(EBADF);
  if (!wbuf_.empty() && flush_write_buffer() != 0) return -1;
  char* out = static_cast<char*>(buf);
  size_t got = 0;
  while (got < n && !eof_text_) {
    if (rpos_ >= rbuf_.size()) {
      if (at_end_) break;
      int r = fill_read_buffer();
      if (r < 0) return got > 0 ? long(got) : -1;
      if (r == 0) break;
    }
    if (type_ == file_type::binary) {
      size_t take = std::min(n - got, rbuf_.size() - rpos_);
      std::memcpy(out + got, rbuf_.data() + rpos_, take);
      rpos_ += take;
      got += take;
      continue;
    }
    // Text: copy up to the next CR or Ctrl-Z, then deal with that one byte.
    const char* p = rbuf_.data() + rpos_;
    size_t take = std::min(n - got, rbuf_.size() - rpos_);
    size_t plain = 0;
    while (plain < take && p[plain] != '\r' && p[plain] != CTRL_Z) ++plain;
    std::memcpy(out + got, p, plain);
    got += plain;
    rpos_ += plain;
    if (plain == take) continue;
    if (*(p + plain) == CTRL_Z) {
      eof_text_ = true;
      break;
    }
    // Only a CR directly before an LF is a line end.
    if (rpos_ + 1 >= rbuf_.size()) {
      // Keep the CR as the buffer's first byte and read on behind it.
      rbuf_.erase(rbuf_.begin(), rbuf_.begin() + long(rpos_));
      rpos_ = 0;
      rbuf_.resize(1 + BUFFER_SIZE);
      ssize_t m;
      do {
        m = read_at(rbuf_.data() + 1, BUFFER_SIZE);
      } while (m < 0 && errno == EINTR);
      rbuf_.resize(1 + size_t(m < 0 ? 0 : m));
      if (m > 0 && !append_) offset_ += long(m);
      if (m < 0) {
        error_ = true;
        fail(errno);
        return got > 0 ? long(got) : -1;
      }
    }
    if (rpos_ + 1 < rbuf_.size() && rbuf_[rpos_ + 1] == '\n') {
      out[got++] = '\n';
      rpos_ += 2;
    } else {
      out[got++] = '\r';
      ++rpos_;
    }
  }
  return long(got);
}

long file::write(const void* buf, size_t n) {
  if (!is_open()) return fail(EBADF);
  at_end_ = false;
  if (!rbuf_.empty() && drop_read_buffer() != 0) return 0;
  take_spare(wbuf_);
  if (wbuf_.capacity() < BUFFER_SIZE) wbuf_.reserve(BUFFER_SIZE);
  const char* in = static_cast<const char*>(buf);
  // Runs of bytes, each grown uninitialised and filled by one copy (an insert would
  // construct the bytes one by one through the allocator); a text file's line end is
  // written as CR LF. The buffer is flushed when it could not take a line end.
  const bool crlf = type_ == file_type::text;
  size_t i = 0;
  while (i < n) {
    if (wbuf_.size() + 2 > BUFFER_SIZE && flush_write_buffer() != 0) return long(i);
    if (crlf && in[i] == '\n') {
      wbuf_.push_back('\r');
      wbuf_.push_back('\n');
      ++i;
      continue;
    }
    size_t take = std::min(n - i, BUFFER_SIZE - 1 - wbuf_.size());
    if (crlf)
      if (const void* end = std::memchr(in + i, '\n', take))
        take = size_t(static_cast<const char*>(end) - (in + i));
    size_t at = wbuf_.size();
    wbuf_.resize(at + take);
    std::memcpy(wbuf_.data() + at, in + i, take);
    i += take;
  }
  return long(n);
}

int file::write_text(std::string_view s) {
  return write(s.data(), s.size()) == long(s.size()) ? 0 : -1;
}

int file::print(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list copy;
  va_copy(copy, ap);
  int len = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (len < 0) {
    va_end(ap);
    return fail(EINVAL);
  }
  std::string text(size_t(len) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), fmt, ap);
  va_end(ap);
  text.resize(size_t(len));
  return write_text(text);
}

int file::read_line(std::string& line, size_t max_chars) {
  line.clear();
  while (line.size() < max_chars) {
    char c;
    long r = read(&c, 1);
    if (r < 0) return line.empty() ? -1 : 0;
    if (r == 0) break;
    line.push_back(c);
    if (c == '\n') break;
  }
  return line.empty() ? -1 : 0;
}

int file::seek(long offset, seek_from from) {
  if (!is_open()) return fail(EBADF);
  if (!wbuf_.empty() && flush_write_buffer() != 0) return -1;
  int whence = from == seek_from::start ? SEEK_SET
               : from == seek_from::end ? SEEK_END
                                        : SEEK_CUR;
  if (from == seek_from::current) offset -= long(rbuf_.size() - rpos_);
  rbuf_.clear();
  rpos_ = 0;
  eof_text_ = false;
  at_end_ = false;
  if (append_) {
    if (::lseek(fd_, off_t(offset), whence) < 0) return fail(errno);
    return 0;
  }
  long base = from == seek_from::start ? 0 : offset_;
  if (from == seek_from::end) {
    struct stat st {};
    if (fault_hit(fault_op::stat)) return -1;
    if (::fstat(fd_, &st) != 0) return fail(errno);
    base = long(st.st_size);
  }
  if (base + offset < 0) return fail(EINVAL);
  offset_ = base + offset;
  return 0;
}

long file::tell() {
  if (!is_open()) return fail(EBADF);
  if (!append_) return offset_ + long(wbuf_.size()) - long(rbuf_.size() - rpos_);
  if (!wbuf_.empty()) {
    // Appended bytes go to the end, wherever the descriptor's offset stands.
    struct stat st {};
    if (fault_hit(fault_op::stat)) return -1;
    if (::fstat(fd_, &st) != 0) return fail(errno);
    return long(st.st_size) + long(wbuf_.size());
  }
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) return fail(errno);
  return long(pos) - long(rbuf_.size() - rpos_);
}

long file::size() {
  if (!is_open()) return fail(EBADF);
  struct stat st {};
  if (fault_hit(fault_op::stat)) return -1;
  if (::fstat(fd_, &st) != 0) return fail(errno);
  long size = long(st.st_size);
  if (!wbuf_.empty()) {
    if (append_) return size + long(wbuf_.size());
    if (offset_ + long(wbuf_.size()) > size) size = offset_ + long(wbuf_.size());
  }
  return size;
}

int file::flush() {
  if (!is_open()) return fail(EBADF);
  return wbuf_.empty() ? 0 : flush_write_buffer();
}

int file::sync() {
  if (!is_open()) return fail(EBADF);
  if (!wbuf_.empty() && flush_write_buffer() != 0) return -1;
  if (fault_hit(fault_op::sync)) {
    error_ = true;
    return -1;
  }
  if (kind_ == kind::unknown) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      error_ = true;
      return fail(errno);
    }
    kind_ = S_ISREG(st.st_mode) ? kind::regular : kind::other;
  }
  if (kind_ != kind::regular) return 0;  // a device or a pipe keeps nothing to sync
#ifdef ZARN_BENCH_NO_SYNC
  return 0;  // the benchmark's yardstick of what the syncs cost
#endif
  int r;
  do {
    r = ::fdatasync(fd_);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    error_ = true;
    return fail(errno);
  }
  return 0;
}

namespace {

// Messages are opened for writing as well where the system lets us; after the first
// refusal, never tried again.
bool g_read_write = true;

long g_handles = 0;

}  // namespace

long read_whole(std::string_view path, void* buf, size_t n) {
  return read_whole_into(path, buf, n, nullptr);
}

long read_whole_into(std::string_view path, void* buf, size_t n, handle* keep) {
  const int flags = keep && g_read_write ? O_RDWR | O_CLOEXEC : O_RDONLY | O_CLOEXEC;
  if (fault_hit(fault_op::open)) return -1;
  detail::resolved_path r = detail::resolve_likely(path);
  int fd = -1;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    if (attempt == 1) {
      if (errno != ENOENT) break;
      r = detail::resolve(path);  // the name in another case, or not there at all
    }
    if (r.name.empty()) return fail(EISDIR);
    if (!r.found && !r.guessed) return fail(ENOENT);
    fd = open_file(r.host.c_str(), flags);
    if (fd < 0 && (flags & O_RDWR) && (errno == EACCES || errno == EROFS)) {
      g_read_write = false;
      keep = nullptr;
      fd = open_file(r.host.c_str(), O_RDONLY | O_CLOEXEC);
    }
  }
  if (fd < 0) return fail(errno);
  if (!(flags & O_RDWR)) keep = nullptr;
  char* out = static_cast<char*>(buf);
  size_t got = 0;
  int code = 0;
  while (got < n) {
    // A directory opens for reading; its first read says what it is (EISDIR).
    if (fault_hit(fault_op::read)) {
      code = last_error();
      break;
    }
    ssize_t m = ::pread(fd, out + got, n - got, off_t(got));
    if (m < 0 && errno == EINTR) continue;
    if (m < 0) {
      code = errno;
      break;
    }
    got += size_t(m);
    // A short read of what reads by offset is its end (see fill_read_buffer).
    if (m == 0 || got < n) break;
  }
  if (keep && code == 0) {
    keep->close();
    keep->fd_ = fd;
    ++g_handles;
    return long(got);
  }
  bool faulted = fault_hit(fault_op::close);
  if (faulted && code == 0) code = last_error();
  ::close(fd);
  if (code != 0) return fail(code);
  return long(got);
}

int file::close() {
  if (!is_open()) return 0;
  int result = wbuf_.empty() ? 0 : flush_write_buffer();
  bool faulted = fault_hit(fault_op::close);
  int code = last_error();
  if (::close(fd_) != 0 && !faulted) {
    code = errno;
    result = -1;
  }
  if (faulted) result = -1;
  fd_ = -1;
  give_back(wbuf_);
  give_back(rbuf_);
  rpos_ = 0;
  if (result != 0) set_last_error(code);
  return result;
}

handle file::release() {
  handle h;
  if (!is_open() || (!wbuf_.empty() && flush_write_buffer() != 0)) return h;
  h.fd_ = fd_;
  ++g_handles;
  fd_ = -1;
  give_back(wbuf_);
  give_back(rbuf_);
  rpos_ = 0;
  return h;
}

void file::adopt(handle&& h, std::string_view path) {
  close();
  fd_ = h.fd_;
  if (h.fd_ >= 0) --g_handles;
  h.fd_ = -1;
  type_ = file_type::binary;
  append_ = error_ = eof_text_ = at_end_ = false;
  kind_ = kind::unknown;
  offset_ = 0;
  dos_name_.assign(path);
  // Where the name most likely is, as an open would take it: no call of its own.
  detail::resolved_path r = detail::resolve_likely(path);
  host_name_ = !r.name.empty() && (r.found || r.guessed) ? detail::join(r.dir, r.name)
                                                         : std::string();
}

long handles_open() { return g_handles; }

bool may_keep_open() { return g_handles < open_files_limit() - 256; }

handle::~handle() { close(); }

handle& handle::operator=(handle&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

int handle::write_at(long offset, const void* buf, size_t n) {
  if (!is_open()) return fail(EBADF);
  const char* in = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    if (fault_hit(fault_op::write)) return -1;
    ssize_t m = ::pwrite(fd_, in + done, n - done, off_t(offset + long(done)));
    if (m < 0 && errno == EINTR) continue;
    if (m < 0) return fail(errno);
    if (m == 0) return fail(EIO);
    done += size_t(m);
  }
  return 0;
}

namespace {

int identity_of(int fd, file_identity& out) {
  struct stat st {};
  if (fd < 0) return fail(EBADF);
  if (::fstat(fd, &st) != 0) return fail(errno);
  out = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return 0;
}

}  // namespace

int handle::identity(file_identity& out) const { return identity_of(fd_, out); }

int file::identity(file_identity& out) const { return identity_of(fd_, out); }

int handle::close() {
  if (!is_open()) return 0;
  bool faulted = fault_hit(fault_op::close);
  int code = last_error();
  int r = ::close(fd_);
  if (r != 0 && !faulted) code = errno;
  fd_ = -1;
  --g_handles;
  if (faulted || r != 0) return fail(code);
  return 0;
}

long open_files_limit() {
  static long limit = [] {
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 1024L;
    rlim_t want =
        rl.rlim_max == RLIM_INFINITY ? 65536 : std::min<rlim_t>(rl.rlim_max, 65536);
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < want) {
      struct rlimit raised = rl;
      raised.rlim_cur = want;
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
    }
    return rl.rlim_cur == RLIM_INFINITY ? 65536L : long(rl.rlim_cur);
  }();
  return limit;
}

}  // namespace zarn::platform
