// The configuration file Zarn.CFG.
#pragma once

#include <string>
#include <string_view>

#include "core/context.h"

namespace zarn {

// Reads Zarn.CFG from the working directory into ctx.settings. Missing file: nothing
// happens. An unknown keyword or a value that does not fit: the message and
// ctx.stop(1).
void read_config(run_context& ctx);

// One line (or 127-character piece) of Zarn.CFG taken apart: the keyword in lower case,
// empty for a comment or a line without a word, and the value word after it, empty
// when there is none.
struct config_line {
  std::string keyword;
  std::string value;
};
config_line split_config_line(std::string_view line);

// Applies one line to ctx.settings. On an unknown keyword or a value that does not fit,
// prints "Error (line %d)\n" and the reason and calls ctx.stop(1).
void apply_config_line(run_context& ctx, std::string_view line, int line_number);

}  // namespace zarn
