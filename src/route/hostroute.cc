// The "hostroute" route command: routes normal packets for other nets through their
// net's host (node 0).
#include "route/hostroute.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "core/failure.h"
#include "outbound/busy.h"
#include "outbound/naming.h"
#include "outbound/packet.h"
#include "outbound/packet_merge.h"
#include "outbound/packet_writer.h"
#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/file.h"

namespace zarn {

namespace {

bool is_own_net(const run_context& ctx, int16_t net) {
  for (const net_address& own : ctx.own.entries) {
    if (own.net <= 0) break;
    if (own.net == net) return true;
  }
  return false;
}

// Moves the node's packet into its host's packet; 0 when merged.
int route_to_host(run_context& ctx, outbound_state& ob, int16_t net,
                  const std::string& source) {
  const std::string& hold = ctx.settings.hold_path;
  const std::string host = hold + node_base_name(net, 0) + ".OUT";
  // Creates the host packet with a fresh header when missing; leaves one alone.
  packet_writer packet;
  if (open_packet(ctx, ob, packet, {0, net, 0}, flavour::normal, false) != 0) return -1;
  if (close_packet(packet) != 0) return -1;
  return merge_packet(ctx, ob.notes, source, host);
}

// Routes one listed packet when it passes the tests.
void route_packet(run_context& ctx, outbound_state& ob, const std::string& name) {
  const std::string& hold = ctx.settings.hold_path;
  // Gone since it was listed (the mailer took it): a fresh search would not show it.
  if (!platform::exists(hold + name)) return;
  int16_t net = 0, node = 0;
  if (address_from_name(name, net, node) != 0) return;

  const std::string base = hold + node_base_name(net, node);
  if (platform::exists(base + ".FLO") || node == 0 || net < 100 || is_own_net(ctx, net))
    return;
  // The node's packet and its host's both change: the mailer must be busy with
  // neither. Zone 0 names the hold path, as the host packet's own zone does.
  busy_lock node_lock(ctx, ob.busy, 0, net, node);
  busy_lock host_lock(ctx, ob.busy, 0, net, 0);
  if (node_lock.busy() || host_lock.busy()) return;
  const std::string source = base + ".OUT";
  if (route_to_host(ctx, ob, net, source) != 0 && !ctx.stopped) {
    // The packet stays where it is; it is not tried again.
    fail(ctx, "\nCan't route %s\n", source.c_str());
  }
}

}  // namespace

void hostroute_command(run_context& ctx, outbound_state& ob) {
  busy_command command(ob.busy);
  const std::string& hold = ctx.settings.hold_path;
  const std::string pattern = hold + "*.OUT";
  // Every packet path has the same length as this one.
  if (check_path(ctx, hold + node_base_name(0, 0) + ".OUT") != 0) return;

  // The tests and the merges search and change the directory, so the packets are listed
  // first and then visited in the order listed, each once; merging takes a packet out
  // of the listing without moving the others. A fresh listing at the end takes in the
  // packets made meanwhile (host packets, which stay) until it shows nothing new.
  // Listing once instead of after every packet keeps the command linear in the outbound.
  std::unordered_set<std::string> seen;
  for (;;) {
    std::vector<std::string> names;
    platform::dir_search search;
    platform::find_entry e;
    for (int found = platform::find_first(search, pattern, e); found == 0;
         found = platform::find_next(search, e))
      if (seen.insert(e.name).second) names.push_back(e.name);
    if (names.empty()) return;
    for (const std::string& name : names) {
      route_packet(ctx, ob, name);
      if (ctx.stopped) return;
    }
  }
}

}  // namespace zarn
