// The "hostroute" route command.
#pragma once

#include "core/context.h"
#include "outbound/outbound.h"

namespace zarn {

void hostroute_command(run_context& ctx, outbound_state& ob);

}  // namespace zarn
