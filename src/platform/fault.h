// A test seam: makes the Nth call of one kind of system operation fail.
//
// Every open, write, rename, delete and close of this layer counts its calls (a write
// is one write(2) attempt of a buffer flush, not one file::write call); a plan
// names one kind, the call number (from 1) and the errno value it fails with. With no
// plan set (the default) nothing is counted against and nothing fails.
#pragma once

namespace zarn::platform {

enum class fault_op { none, open, write, rename, remove, close };

struct fault_plan {
  fault_op op = fault_op::none;
  long nth = 0;  // the call that fails, counted from 1
  int error = 0;
};

// Sets the plan and restarts every count from zero; only the Nth call fails.
void set_fault_plan(const fault_plan& plan);
// Calls of each kind counted so far (for choosing N in a test).
long fault_calls(fault_op op);
// Used by the implementation: true (and last_error set) when this call is to fail.
bool fault_hit(fault_op op);

}  // namespace zarn::platform
