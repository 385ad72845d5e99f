// The configuration file Zarn.CFG.
#pragma once

#include "run/context.h"

namespace zarn {

// Reads Zarn.CFG from the working directory into ctx.settings. Missing file: nothing
// happens. An unknown keyword or a value that does not fit: the message and
// ctx.stop(1).
void read_config(run_context& ctx);

}  // namespace zarn
