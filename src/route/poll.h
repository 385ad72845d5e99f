// The "poll" route command.
#pragma once

#include "run/context.h"

namespace zarn {

void poll_command(run_context& ctx);

}  // namespace zarn
