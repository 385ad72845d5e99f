// What the whole run shares of the outbound: the busy flags it holds, the packets it
// noted, and the packet passwords the route file gave.
#pragma once

#include <string>
#include <vector>

#include "outbound/busy.h"
#include "outbound/packet_journal.h"

namespace zarn {

constexpr int PASSWORD_MAX = 100;

struct password_entry {
  int16_t zone = 0, net = 0, node = 0;
  std::string password;  // upper case
  uint16_t point = 0;    // a point's own password; 0: the node's
};

struct password_table {
  std::vector<password_entry> entries;  // in the order read; the first match wins

  // The first entry for zone:net/node.point, or nullptr.
  const password_entry* find(int16_t zone, int16_t net, int16_t node,
                             uint16_t point = 0) const {
    for (const password_entry& e : entries)
      if (e.zone == zone && e.net == net && e.node == node && e.point == point) return &e;
    return nullptr;
  }
};

struct outbound_state {
  busy_flags busy;           // flags shared with the mailer
  packet_notes notes;        // packets noted before writing
  password_table passwords;  // filled by the route line "password"
};

}  // namespace zarn
