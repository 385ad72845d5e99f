// Starting an outside program and waiting for it.
#pragma once

#include <string>
#include <vector>

namespace zarn::platform {

// Runs the program `name` with `args` (one argument per word, no shell) and waits for
// it. The program is looked up as find_program does, with own_program_dir() last.
// Returns its exit code, or -1 when it cannot be started (also when it ends by a
// signal).
int run_program(const std::string& name, const std::vector<std::string>& args);

// The directory of the programs installed with Zarn (its archiver adapters), fixed when
// it is built; empty when the build names none.
const std::string& own_program_dir();

// The host path of the program `name`: looked up in the working directory, then along
// PATH, then in `own_dir` (none when empty), by the exact name and then by its
// lower-case form in each directory. A name with a path separator is taken as a path
// and not looked up. Empty when there is no such program.
std::string find_program(const std::string& name, const std::string& own_dir);

}  // namespace zarn::platform
