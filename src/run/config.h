// The configuration file Zarn.CFG.
#pragma once

#include <string>
#include <string_view>

#include "core/context.h"

namespace zarn {

// Reads the configuration file into ctx.settings: Zarn.CFG in the working directory,
// or the file `path` named on purpose (`named`, --config or ZARN_CONFIG). A missing
// Zarn.CFG changes nothing; a named file that cannot be opened is an error. An unknown
// keyword, a bad value or one that does not fit: the message and ctx.stop(1). True when
// a file was found and read.
bool read_config(run_context& ctx, const std::string& path = "Zarn.CFG",
                 bool named = false);

// One line (or 127-character piece) of Zarn.CFG taken apart: the keyword in lower case,
// empty for a comment or a line without a word, and the value word after it, empty
// when there is none.
struct config_line {
  std::string keyword;
  std::string value;
};
config_line split_config_line(std::string_view line);

// Applies one line to ctx.settings. On an unknown keyword, a bad address, a 16th
// address or a value that does not fit, prints "Error (line %d)\n" and the reason
// (naming the file as `file_name`) and calls ctx.stop(1). `cut`: the piece ended before
// its line did, so a value that reaches its end may be cut short.
void apply_config_line(run_context& ctx, std::string_view line, int line_number,
                       const char* file_name = "ZARN.CFG", bool cut = false);

// An own address as Zarn.CFG gives it: zone:net/node or zone:net/node.point, nothing
// else, zone and net from 1 and node from 0, each at most 32767, the point from 0 to
// 65535. 0, or -1 with `address` unchanged.
int parse_own_address(std::string_view text, net_address& address);

}  // namespace zarn
