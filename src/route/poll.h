// The "poll" route command.
#pragma once

#include "core/context.h"
#include "outbound/outbound.h"
#include "route/route_line.h"

namespace zarn {

void poll_command(run_context& ctx, outbound_state& ob, const route_line& line);

}  // namespace zarn
