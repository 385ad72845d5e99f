// The archive route commands: arc*, zoo*, route-to, one*, z1*.
#pragma once

#include <cstdint>
#include <string>

#include "arcmail/arc_journal.h"
#include "arcmail/bundle.h"
#include "core/context.h"
#include "outbound/outbound.h"
#include "route/route_line.h"

namespace zarn {

// What the archive commands keep from line to line.
struct arcmail_state {
  arc_journal journal;
  uint32_t temp_name_counter = 0;  // temporary packet names, 0 until first used
};

// arc*, zoo*, route-to: the packets of the line's first address (`line.first`, which
// the reader has read and made the target on a line that names the command) and of
// every further address go into one bundle for the target; on a continuation line the
// target is that of the line before.
void archive_to_target(run_context& ctx, outbound_state& ob, arcmail_state& arc,
                       const route_line& line);

// one*, z1*: every node the line's addresses cover gets a bundle of its own packets.
// A node is handled at most once per line, so the command ends even when a packet
// cannot be moved away.
void archive_each_node(run_context& ctx, outbound_state& ob, arcmail_state& arc,
                       const route_line& line);

// Moves the packets of `address` (read as a group first: "N/others" takes every net
// but ours, "all" and "ournet" nets every node) out of the outbound under temporary
// names and appends their paths, each followed by a blank, to `arc_list`; a list that
// would grow too long is packed first. Returns the number of packets moved.
int gather_packets(run_context& ctx, outbound_state& ob, arcmail_state& arc,
                   archive_job& job, const net_address& address, std::string& arc_list);

// The next temporary packet path "%s%08lx.pkt" in the zone's outbound directory: the
// first of a run is the clock times 32, every later one the one before plus 1.
std::string unique_pkt_name(const run_context& ctx, arcmail_state& arc, int16_t zone);

}  // namespace zarn
