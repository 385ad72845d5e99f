// The "hostroute" route command.
#pragma once

#include "run/context.h"

namespace zarn {

void hostroute_command(run_context& ctx);

}  // namespace zarn
