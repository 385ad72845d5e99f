// One run at a time: an exclusive lock on a lock file, held while the record lives.
//
// The lock is flock(2)'s: the system drops it when the process ends, however it ends,
// so a killed run never leaves it held and no stale lock needs clearing. The lock file
// is created (empty) when missing. It is opened without following a symbolic link and
// must be a regular file. release() leaves it; release_and_remove() deletes it while the
// lock is still held, so that a directory a run shares with others keeps nothing of it
// after the run. That is safe because acquire() takes a lock only when, once locked,
// the name still leads to the very file it locked: one who opened the file before it
// went, and locks it after, opens the name afresh rather than hold a lock on a file no
// one else can see.
//
// The lock belongs to the open file: two run_locks on one file exclude each other in
// one process too, and a program started by the run (an archiver) does not inherit it
// (the descriptor is closed across exec). The lock has a kind of its own in the fault
// seam (lock), counted apart, so that taking it never shifts the counts a test plans its
// other faults with.
#pragma once

#include <string>
#include <string_view>

namespace zarn::platform {

class run_lock {
 public:
  run_lock() = default;
  ~run_lock();
  run_lock(const run_lock&) = delete;
  run_lock& operator=(const run_lock&) = delete;
  run_lock(run_lock&& other) noexcept;
  run_lock& operator=(run_lock&& other) noexcept;

  // Takes the lock of the file `path` (DOS-style, found without regard to case),
  // trying again every POLL_MS while another holds it, for up to timeout_seconds (0:
  // one try). A lock already held by this record is dropped first. 0 when held; -1
  // with last_error: EWOULDBLOCK when it is still held by another at the time-out,
  // ELOOP or EINVAL when the name holds a symbolic link or a special file (see
  // file_check), or the system's error.
  int acquire(std::string_view path, int timeout_seconds);
  // Drops the lock; the destructor does too. The file stays.
  void release();
  // Deletes the lock file while the lock is held, then drops the lock. 0, or -1 with
  // last_error when the file could not be deleted (the lock is dropped all the same).
  int release_and_remove();
  bool held() const { return fd_ >= 0; }

  static constexpr int POLL_MS = 50;

 private:
  int fd_ = -1;
  std::string path_;  // as given to acquire(), while held
};

}  // namespace zarn::platform
