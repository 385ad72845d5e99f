// The mail-area scan: which messages leave, and for where.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/context.h"
#include "platform/file.h"

namespace zarn {

struct dest_entry {
  net_address address;
  std::vector<int16_t> message_numbers;  // ascending, never empty
};

// Destinations, newest first. Held oldest first in `entries` with an index by
// address_key, so lookup does not walk the queue; walk it with rbegin()/rend().
struct dest_queue {
  std::vector<dest_entry> entries;
  std::unordered_map<uint64_t, size_t> index;
  // By message number: the file the scan read, kept open for the packer (while the
  // process holds well within what it may have open).
  std::vector<platform::handle> files;
};

// Builds `queue` from the message directory. 1 when it holds any "*.MSG" file
// (queued or not); 0 when it holds none ("\nNo messages (%s)\n").
int scan_mail_area(run_context& ctx, dest_queue& queue);

// Where a message for `dest` (a point of it, or the node) is packed for: false when it
// is addressed to us (net, node and point equal one of our addresses; zones are not
// compared). Our own nodes' points keep their point and get their own outbound files;
// another node's point is reached through its boss (point 0); a point of ours sends
// everything through its boss, our primary address's node in our zone.
bool route_destination(const run_context& ctx, net_address& dest);

// Adds message `number` for `destination` unless it is queued for it already; -1 when
// memory runs out.
int queue_message(dest_queue& queue, const net_address& destination, int16_t number);

}  // namespace zarn
