// Files with DOS semantics: case-free names, text mode with CR LF, buffered I/O.
//
// Paths given to this layer are DOS-style: `\` and `/` both separate components, a
// leading drive ("C:") is dropped, and every existing component is found without
// regard to ASCII case (an exact-case entry wins; among other variants the first in
// byte order). A component that does not exist keeps the case it was given, and so do
// all after it, so a new file gets its name exactly as formed. Lookups go through an
// index of each directory's names, kept current by this layer's own changes and by
// inotify, or read again when the directory's modification time shows a change by
// someone else. An operation on an existing file first tries where the name most likely
// is (the directory part as resolved before, the name as given or as a watched index
// spells it), which costs no call of its own, and looks the name up afresh only when
// nothing is there: opening a message costs one open, with no failed one before it.
//
// Text mode: "\n" is written as CR LF; on reading, CR LF and a lone LF become "\n", a
// CR not followed by LF is kept, and a Ctrl-Z (26) ends the text.
//
// Files in the outbound, which other programs share, are opened, renamed, deleted and
// cut with file_check::regular_only: a symbolic link or a special file planted where a
// packet or a flow file should be is refused instead of followed, so that no write
// lands outside the outbound. Only the last component is checked: the directories on the
// way (the hold path itself among them) may be links.
//
// Durability: a write that returns has reached the operating system, not the disk. A
// caller that must not lose it in a power cut calls file::sync() for the bytes, and
// sync_directory() for the name of a file it created, renamed or deleted, before it
// acts on it (deleting the message it was packed from); sync_file_system() does all of
// one file system at once, for a run that syncs many files together.
//
// What is not emulated: drive letters (all drives are the one host tree), DOS file
// attributes other than "directory" and "hidden" (dot-files), share modes and locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/last_error.h"

namespace zarn::platform {

enum class open_mode {
  read,           // existing file, read only
  write,          // create or truncate, write only
  append,         // create if missing, every write goes to the end
  update,         // existing file, read and write, content kept
  create_update,  // create or truncate, read and write
  create_new,     // create exclusively (fails if any case variant exists), write only
};

enum class file_type {
  binary,
  text,  // "\n" written as CR LF; CR LF or LF read as "\n"; Ctrl-Z ends the text
};

enum class seek_from { start, current, end };

// What an operation accepts under the name it is given.
enum class file_check {
  none,  // whatever the name leads to, symbolic links followed (never a directory)
  // A regular file under that very name: a symbolic link there is refused with ELOOP
  // ("Is a symbolic link"), a device, FIFO or socket with EINVAL ("Not a regular file"),
  // and what stands there is neither read, written nor changed.
  regular_only,
};

// Growing a buffer leaves its new bytes as they are: a read or a copy fills them next,
// and zeroing 64 KB for every read of a 1 KB message would cost more than the read.
template <typename T>
struct uninitialized_allocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = uninitialized_allocator<U>;
  };
  uninitialized_allocator() = default;
  template <typename U>
  uninitialized_allocator(const uninitialized_allocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using io_buffer = std::vector<char, uninitialized_allocator<char>>;

// Which file an open file is (its device and inode): the same under any name it has, as
// long as it lives, and another for a file that took its name since.
struct file_identity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool known() const { return inode != 0; }
  bool operator==(const file_identity&) const = default;
};

// An open file's descriptor alone, with nothing buffered: kept to write a few bytes
// back later (a message's mark sent) to the very file read, without looking its name up
// again. Closes on destruction.
class handle {
 public:
  handle() = default;
  ~handle();
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;
  handle(handle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  handle& operator=(handle&& other) noexcept;
  bool is_open() const { return fd_ >= 0; }
  // Writes all `n` bytes at `offset`; 0 or -1.
  int write_at(long offset, const void* buf, size_t n);
  // 0 or -1. A handle not open closes with 0.
  int close();
  // Which file it is; 0 or -1.
  int identity(file_identity& out) const;

 private:
  friend class file;
  friend long read_whole_into(std::string_view path, void* buf, size_t n, handle* keep);
  int fd_ = -1;
};

// How many files the process may hold open, raised first to as many as the system lets
// it (up to 65,536).
long open_files_limit();
// How many handles are open now.
long handles_open();
// Whether one more may be kept: well within what the process may have open, with room
// left for the files it opens as it goes.
bool may_keep_open();

// One open file. Writes are buffered in user space until flush(), close(), seek() or
// a read: a caller that must know its bytes reached the operating system calls
// flush() and checks its result.
class file {
 public:
  file() = default;
  ~file();
  file(const file&) = delete;
  file& operator=(const file&) = delete;
  file(file&& other) noexcept;
  file& operator=(file&& other) noexcept;

  // 0 when opened; -1 (last_error set) when it cannot be, also for a directory.
  // With file_check::regular_only the last component is not followed when it is a
  // symbolic link (O_NOFOLLOW) and must be a regular file; the open never waits on a
  // FIFO. Nothing is created when the name holds a link, dangling or not.
  int open(std::string_view path, open_mode mode, file_type type = file_type::binary,
           file_check check = file_check::none);
  bool is_open() const { return fd_ >= 0; }

  // Bytes read (0 at the end of the file, or at Ctrl-Z in text mode); -1 on error.
  long read(void* buf, size_t n);
  // Bytes accepted; fewer than n (and the error flag set) when a write fails.
  // In text mode n counts the bytes given, before "\n" becomes CR LF.
  long write(const void* buf, size_t n);
  // 0 when all of s was written, -1 otherwise.
  int write_text(std::string_view s);
  // printf-style write; 0 or -1.
  int print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // fgets-like: reads at most max_chars characters, stopping after a "\n" (kept in
  // line). 0 when anything was read, -1 at the end of the file or on an error.
  int read_line(std::string& line, size_t max_chars);

  // 0 or -1. Offsets are byte offsets of the file on disk.
  int seek(long offset, seek_from from);
  long tell();
  long size();
  // Hands every buffered byte to the operating system; 0 or -1.
  int flush();
  // flush(), then the file's bytes and size to stable storage (fdatasync); 0 or -1,
  // and the error flag set. The file's name is not made durable by this: see
  // sync_directory(). A file that is not a regular file (a device) syncs with 0.
  int sync();
  // flush() and close; 0 or -1. A file not open closes with 0.
  int close();
  // Gives up the open file as a handle (after a flush; none when that fails): this file
  // is closed, the descriptor is not.
  handle release();
  // Which file it is; 0 or -1.
  int identity(file_identity& out) const;
  // Takes over the open file of `h` (opened for reading and writing, binary) as if it
  // had been opened under `path`, at its start.
  void adopt(handle&& h, std::string_view path);

  // Bytes written and not yet handed to the operating system.
  size_t buffered() const { return wbuf_.size(); }
  // How many bytes the write buffer holds before it hands them over by itself.
  static constexpr size_t WRITE_BUFFER_SIZE = 64 * 1024;

  // Sticky error flag, as ferror/clearerr.
  bool error() const { return error_; }
  void clear_error() { error_ = false; }

  // The path this file was opened under, as resolved on the host.
  const std::string& host_name() const;

 private:
  int fill_read_buffer();
  int flush_write_buffer();
  int drop_read_buffer();
  long read_at(char* buf, size_t n);  // one system read at the file's offset
  // Takes over a descriptor just opened: 0, or -1 (closed again) for a directory.
  int opened(int fd, std::string_view path, const std::string& host, open_mode mode,
             file_check check);

  int fd_ = -1;
  file_type type_ = file_type::binary;
  bool append_ = false;
  bool error_ = false;
  bool eof_text_ = false;  // Ctrl-Z seen
  // What was opened: looked at (fstat) only where the open itself does not refuse a
  // directory, or where only a regular file will do; else when first needed.
  enum class kind { unknown, regular, other };
  kind kind_ = kind::unknown;
  bool at_end_ = false;  // the end was read; reads give 0 until a seek or write
  // Where the next read or write of the system goes. Files not opened for appending
  // read and write there by offset, so that seeking and telling cost no system call.
  long offset_ = 0;
  io_buffer wbuf_;
  io_buffer rbuf_;
  size_t rpos_ = 0;
  // Set when opened: the DOS-style name, and the host path it was opened at.
  std::string dos_name_;
  mutable std::string host_name_;
};

// Reads the file `path` from its start into buf, up to n bytes, binary: the bytes read
// (fewer than n at its end), or -1 with last_error set, also for a directory. A file no
// larger than n costs one open, one read and one close, and its bytes go straight into
// buf (a message read whole to find its destination).
long read_whole(std::string_view path, void* buf, size_t n);
// As read_whole; with `keep`, the file is opened for reading and writing and kept open
// in it (where it can only be opened for reading, it is read and closed as by
// read_whole). `keep` may be null.
long read_whole_into(std::string_view path, void* buf, size_t n, handle* keep);

struct file_status {
  uint32_t size = 0;
  int64_t access_time =
      0;  // seconds since 1970; last-write time where no access time is kept
  int64_t write_time = 0;
};

// The absolute host path of a DOS-style path: separators "/", existing components in
// their on-disk case, missing ones as given. Relative paths are taken against the
// working directory. This is what goes where a Linux program reads a path.
std::string host_path(std::string_view path);

bool exists(std::string_view path);  // a regular file of that name (any case)
// 0 or -1. With file_check::regular_only what stands under the name itself must be a
// regular file (a symbolic link is not followed; see file_check).
int stat(std::string_view path, file_status& out, file_check check = file_check::none);
// Renames or moves a file; never replaces an existing file or any case variant of
// the new name (fails with EEXIST). 0 or -1. With file_check::regular_only `from` must
// be a regular file itself (see file_check).
int rename(std::string_view from, std::string_view to,
           file_check check = file_check::none);
// Deletes a file (a symbolic link itself, not what it names); 0 or -1. With
// file_check::regular_only only a regular file is deleted.
int remove(std::string_view path, file_check check = file_check::none);
// As remove(), only while the name leads to the file `same`; -1 with ESTALE ("Not the
// file it was") when another file took the name since, which stays.
int remove_same(std::string_view path, const file_identity& same);
// Makes the entries of the directory holding `path` (for "Out\A.PKT", Out) durable:
// a file created, renamed or deleted there stays so after a power cut. A file system
// that cannot sync a directory (EINVAL) has nothing to do: 0. 0 or -1.
int sync_directory(std::string_view path);
// Makes the directory `path` (a trailing separator allowed; its parent must exist)
// with the permission bits of the directory `mode_of`, and makes its name durable. 0 when
// made, or when a directory of that name (any case) is there already; -1 otherwise
// (ENOTDIR when something else stands under the name).
int make_directory(std::string_view path, std::string_view mode_of);
// Writes everything of the file system holding the directory `dir_path` to stable
// storage: the bytes and names of every file changed there (syncfs). One call stands
// for file::sync() and sync_directory() of each of them. 0 or -1.
int sync_file_system(std::string_view dir_path);
// Brings the bytes and sizes of the regular files `host_paths` (host paths, as
// file::host_name() gives them) to stable storage, and the entries of the directories
// holding them: what file::sync() and sync_directory() of each would do, with the
// write-out of all of them started before waiting for any, so that the file system
// commits them together instead of once a file; more than a few hundred (unless
// `skip_missing`, for files mostly synced before) go by a sync of each file system they
// lie on (faster then, and it writes out everything else changed there too). It holds
// no more of them open at once than the process may: at its limit of open files, those
// open are synced and closed before the next is opened. A link or
// special file under one of the names is refused (ELOOP); with `skip_missing` a name
// where nothing is (and a directory that is not there) is passed over. 0, or -1 with
// `failed` the path that did not sync. A directory given ("dir/") stands for
// everything written there: its file system is synced whole.
int sync_files(const std::vector<std::string>& host_paths, std::string& failed,
               bool skip_missing = false);

// What tells whether the operating system still holds what a run handed it: the boot
// it runs in, and the mount of the file system a directory lies on. Writes a run made
// that are not yet on disk are on their way there as long as the boot and the mount are
// the same; after a power cut or a crash the boot differs, and a file system's image
// mounted again is a mount of its own. Both 0, or -1 (unknown: take it as changed).
int boot_id(std::string& out);
int mount_id(std::string_view dir_path, uint64_t& out);

// The working directory as an absolute host path, without trailing separator; 0 or -1.
int current_dir(std::string& out);

}  // namespace zarn::platform
