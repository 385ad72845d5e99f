// The route file reader: lines, schedule sections and the command table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "route/route_line.h"

namespace zarn {

// A command reads its line and keeps what it reads to itself.
using route_command_fn = std::function<void(const route_line&)>;

// The commands the reader dispatches to, by command code. The run fills it with the
// real commands; tests can give their own.
struct route_commands {
  route_command_fn flavour_change = nullptr;     // "1".."5", "N"
  route_command_fn leave = nullptr;              // "L"
  route_command_fn send = nullptr;               // "S"
  route_command_fn docm = nullptr;               // "Z"
  route_command_fn poll = nullptr;               // "P"
  route_command_fn hostroute = nullptr;          // "R"
  route_command_fn archive_each_node = nullptr;  // "c", "d", "h"
  route_command_fn archive_to_target = nullptr;  // any other code
  route_command_fn password = nullptr;           // the "password" row's handler
};

struct route_cmd {
  const char* keyword;                        // lower case; nullptr ends the table
  route_code command;                         // route_code::keep leaves the line's code
  int16_t preset_target[3];                   // zone, net, node; -1 leaves the field
  flavour_change flavour;                     // flavour_change::keep leaves the line's
  const char* extensions[4];                  // nullptr leaves the slot; "" empties it
  route_command_fn route_commands::*handler;  // run at once when the row matches
  int16_t add_mode;
};

extern const route_cmd command_table[];

// The reader's state between lines, and from one file to the next (the prescan file,
// then the route file): a section the first ends in goes on in the second.
struct route_reader {
  route_line line;
  char section_tag = 0;  // 0 = lines are executed
  // A line that could not be run as written: in a run, a failure noted in the log with
  // the file, the line number and the line; for zarn --check (`checking`), kept here.
  struct problem {
    std::string file;
    int line = 0;
    std::string what;
    std::string text;  // the line as read, without its line end
  };
  bool checking = false;
  std::vector<problem> problems;
};

// Reads and runs a route file for `schedule` (0 = none). 0 when read through or no path
// was given ("\nNo routefile given\n"); 1 when it cannot be opened
// ("\nCan't open route file (%s)\n"). Stops early when ctx.stopped is set.
int read_route_file(run_context& ctx, route_reader& reader, const std::string& path,
                    char schedule, const route_commands& commands);

// Runs one line (without reading it) as the reader does: for tests and fuzzing.
void run_route_line(run_context& ctx, route_reader& reader, std::string_view line,
                    char schedule, const route_commands& commands);

}  // namespace zarn
