// zarn --check: the set-up read as a run reads it, every problem reported with its
// file, line number and line, nothing touched.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/context.h"

namespace zarn {

struct check_problem {
  std::string file;
  int line = 0;  // 0: the file as a whole
  std::string what;
  std::string text;  // the line as written
};

struct check_report {
  std::string config_file;  // as the report names it
  // The line of Zarn.CFG that last set each keyword, and what it says.
  std::map<std::string, std::pair<int, std::string>> config_lines;
  std::vector<check_problem> problems;
};

// Reads the configuration file `path` into ctx.settings as read_config does, but goes
// on after a line it refuses: each is noted in `report`, and the console stays quiet.
void check_config(run_context& ctx, const std::string& path, bool named,
                  check_report& report);

// Checks the rest with the settings complete: the paths, the own addresses, the zones'
// outbound directories, the prescan file and the route file (for ctx's schedule, or for
// every schedule it has), the archivers they need. Prints each problem, or "OK".
// 0 when there was none, 1 otherwise.
int check_setup(run_context& ctx, check_report& report);

// In a run: a directory of the settings that is not there is noted in the log, with
// what it is for, and counted as a failure.
void note_missing_directory(run_context& ctx, const char* what, const std::string& path);

}  // namespace zarn
