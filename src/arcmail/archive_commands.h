// The archive route commands: arc*, zoo*, route-to, one*, z1*.
#pragma once

#include <cstdint>
#include <string>

#include "run/context.h"

namespace zarn {

// arc*, zoo*, route-to: the packets of every address on the line go into one bundle for
// the line's first address (the target), or for the target of the line before on a
// continuation line.
void archive_to_target(run_context& ctx);

// one*, z1*: every node the line's addresses cover gets a bundle of its own packets.
// A node is handled at most once per line, so the command ends even when a packet
// cannot be moved away.
void archive_each_node(run_context& ctx);

// Moves the packets of ctx.route.current out of the outbound under temporary names and
// appends their paths, each followed by a blank, to `arc_list`; a list that would grow
// too long is packed first. Returns the number of packets moved.
int gather_packets(run_context& ctx, std::string& arc_list);

// The next temporary packet path "%s%08lx.pkt" in the zone's outbound directory: the
// first of a run is the clock times 32, every later one the one before plus 1.
std::string unique_pkt_name(run_context& ctx, int16_t zone);

}  // namespace zarn
