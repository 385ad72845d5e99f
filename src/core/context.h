// The run context: what the whole run shares, passed by reference to every operation.
// Each subsystem's own records live in its own headers and are passed where used.
#pragma once

#include "core/run_settings.h"
#include "core/run_totals.h"

namespace zarn {

struct run_context {
  run_settings settings;
  own_addresses own;
  run_totals totals;  // what the run did, for the log and the exit status

  // Set by an operation that ends the run on an error; callers unwind and the entry
  // point exits with `exit_status`.
  bool stopped = false;
  int exit_status = 0;
  void stop(int status) {
    stopped = true;
    exit_status = status;
  }
};

}  // namespace zarn
