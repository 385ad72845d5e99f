// A test seam: makes the Nth call of one kind of system operation fail.
//
// These calls of this layer count, each once:
//   open      an open of a file (file::open, whatever it takes to find and open it)
//   write     one write(2) attempt of a buffer flush (not one file::write call)
//   read      one read(2) attempt that fills a file's read buffer
//   rename    rename()
//   delete    remove()
//   close     file::close
//   stat      stat(), exists(), file::size(), a seek from the end, and each match that
//             a directory search takes the size of
//   truncate  truncate_file()
//   link      the hard link that stands in for a rename where the file system cannot
//             rename without replacing
//   sync      file::sync(), sync_directory(), sync_file_system()
//   lock      the run lock's open of its file, and each try of the lock on it: counted
//             apart, never with any, so that plans made without it keep their counts
// Not counted: the lookups that find the case of a name, and the stat an operation
// makes of its own file on the way (after an open, before a rename or a delete); they
// serve the call that counts. Flag files (flag_file.h) stand outside the seam and the
// run lock (run_lock.h) outside the other kinds, so that taking and dropping them never
// shifts the counts a plan is made with. A plan names one kind, the call number (from 1)
// and the errno value it fails with. With no plan set (the default) nothing is counted
// against and nothing fails.
//
// Unit tests set a plan with set_fault_plan(). The end-to-end tests run a build of the
// program linked with fault_environment.cc (zarn_testable), which takes a plan from the
// environment; the installed program is built without it and ignores these variables:
//   ZARN_TEST_FAULT=KIND:N:ERROR  KIND is one of the kinds above, or any (every call of
//                                 every kind but lock, counted together); N+ fails
//                                 the Nth call and every one after it; ERROR is
//                                 ENOSPC, EIO, EACCES, EROFS, ENOENT, EEXIST, or KILL,
//                                 which ends the process with SIGKILL just before that
//                                 call. A value that does not read so is ignored.
//   ZARN_TEST_BOOT_ID=TEXT        boot_id() gives TEXT: the run takes the machine to have
//                                 started again since the last one (a power cut)
//   ZARN_TEST_FAULT_COUNTS=PATH   at a normal exit, the calls of each kind are written
//                                 to the file PATH ("any 40", "open 12" and so on, one a
//                                 line).
#pragma once

#include <string_view>

namespace zarn::platform {

enum class fault_op {
  none,
  open,
  write,
  rename,
  remove,
  close,
  read,
  stat,
  truncate,
  link,
  sync,
  lock,
};

struct fault_plan {
  fault_op op = fault_op::none;
  long nth = 0;  // the call that fails, counted from 1
  int error = 0;
  bool any = false;     // count the calls of every kind together
  bool kill = false;    // end the process with SIGKILL instead of failing the call
  bool onward = false;  // the Nth call and every one after it fail
};

// Sets the plan and restarts every count from zero; only the Nth call fails.
void set_fault_plan(const fault_plan& plan);
// Calls of each kind counted so far (for choosing N in a test); fault_op::none gives
// the calls of every kind together.
long fault_calls(fault_op op);
// Used by the implementation: true (and last_error set) when this call is to fail.
bool fault_hit(fault_op op);

// Makes boot_id() give `id` instead of the kernel's ("" again: the kernel's).
void set_boot_id(std::string_view id);
// Used by the implementation: the boot id set, or "".
std::string_view boot_id_set();

// Reads a plan written as in ZARN_TEST_FAULT ("write:3:ENOSPC"); false, and `plan` left
// as it was, when the text does not read so.
bool parse_fault_plan(std::string_view text, fault_plan& plan);
// Writes the calls of each kind to the file `path`, as for ZARN_TEST_FAULT_COUNTS;
// 0 or -1.
int write_fault_counts(const char* path);

}  // namespace zarn::platform
