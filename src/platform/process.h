// Starting an outside program and waiting for it.
#pragma once

#include <string>
#include <vector>

namespace zarn::platform {

// Runs the program `name` with `args` (one argument per word, no shell) and waits for
// it. The program is looked up in the working directory, then along PATH, by the exact
// name and then by its lower-case form. Returns its exit code, or -1 when it cannot be
// started (also when it ends by a signal).
int run_program(const std::string& name, const std::vector<std::string>& args);

}  // namespace zarn::platform
