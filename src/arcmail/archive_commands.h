// The archive route commands: arc*, zoo*, route-to, one*, z1*.
#pragma once

#include <cstdint>
#include <string>

#include "run/context.h"

namespace zarn {

void archive_to_target(run_context& ctx);
void archive_each_node(run_context& ctx);

// Moves the packets of ctx.route.current to temporary names and lists them.
void gather_packets(run_context& ctx, std::string& arc_list);

// The next temporary packet path "%s%08lx.pkt" in the zone's outbound directory.
std::string unique_pkt_name(run_context& ctx, int16_t zone);

}  // namespace zarn
