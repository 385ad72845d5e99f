// A test seam: makes the Nth call of one kind of system operation fail.
//
// Every open, write, rename, delete and close of this layer counts its calls (a write
// is one write(2) attempt of a buffer flush, not one file::write call); a plan
// names one kind, the call number (from 1) and the errno value it fails with. With no
// plan set (the default) nothing is counted against and nothing fails.
//
// End-to-end tests set a plan on the built program through the environment; a normal
// run has neither variable set and is not affected:
//   ZARN_TEST_FAULT=KIND:N:ERROR  KIND is open, write, rename, delete, close, or any
//                                 (every call of the five kinds, counted together);
//                                 ERROR is ENOSPC, EIO, EACCES, EROFS, ENOENT, EEXIST,
//                                 or KILL, which ends the process with SIGKILL just
//                                 before that call. A value that does not read so is
//                                 ignored.
//   ZARN_TEST_FAULT_COUNTS=PATH   at a normal exit, the calls of each kind are written
//                                 to the file PATH ("open 12" and so on, one a line).
#pragma once

namespace zarn::platform {

enum class fault_op { none, open, write, rename, remove, close };

struct fault_plan {
  fault_op op = fault_op::none;
  long nth = 0;  // the call that fails, counted from 1
  int error = 0;
  bool any = false;   // count the calls of every kind together
  bool kill = false;  // end the process with SIGKILL instead of failing the call
};

// Sets the plan and restarts every count from zero; only the Nth call fails. A plan
// set here takes the place of one from the environment.
void set_fault_plan(const fault_plan& plan);
// Calls of each kind counted so far (for choosing N in a test); fault_op::none gives
// the calls of every kind together.
long fault_calls(fault_op op);
// Used by the implementation: true (and last_error set) when this call is to fail.
bool fault_hit(fault_op op);

}  // namespace zarn::platform
