// The "hostroute" route command: routes normal packets for other nets through their
// net's host (node 0).
#include "route/hostroute.h"

#include <string>

#include "outbound/busy.h"
#include "outbound/naming.h"
#include "outbound/packet.h"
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
int route_to_host(run_context& ctx, int16_t net, const std::string& source) {
  const std::string& hold = ctx.settings.hold_path;
  const std::string host = hold + node_base_name(net, 0) + ".OUT";
  // Creates the host packet with a fresh header when missing; leaves one alone.
  if (open_packet(ctx, 'O', net, 0, 0, false) != 0) return -1;
  if (close_packet(ctx) != 0) return -1;
  return merge_packet(ctx, source, host);
}

}  // namespace

void hostroute_command(run_context& ctx) {
  busy_command command(ctx);
  const std::string& hold = ctx.settings.hold_path;
  const std::string pattern = hold + "*.OUT";
  // Every packet path has the same length as this one.
  if (check_path(hold + node_base_name(0, 0) + ".OUT") != 0) return;

  route_state& r = ctx.route;
  int passed_over = 0;
  for (;;) {
    // The tests and the merge below search and change the directory, so the walk starts
    // afresh each time and steps over the packets it has already left alone.
    platform::find_entry e;
    if (platform::find_first(ctx.search, pattern, e) != 0) return;
    bool found = true;
    for (int i = 0; i < passed_over && found; ++i) {
      found = platform::find_next(ctx.search, e) == 0;
    }
    if (!found) return;

    int16_t net = 0, node = 0;
    if (address_from_name(e.name, net, node) != 0) {
      ++passed_over;
      continue;
    }
    r.current.net = net;
    r.current.node = node;

    const std::string base = hold + node_base_name(net, node);
    if (platform::exists(base + ".FLO") || node == 0 || net < 100 ||
        is_own_net(ctx, net)) {
      ++passed_over;
      continue;
    }
    // The node's packet and its host's both change: the mailer must be busy with
    // neither. Zone 0 names the hold path, as the host packet's own zone does.
    busy_lock node_lock(ctx, 0, net, node);
    busy_lock host_lock(ctx, 0, net, 0);
    if (node_lock.busy() || host_lock.busy()) {
      ++passed_over;
      continue;
    }
    const std::string source = base + ".OUT";
    if (route_to_host(ctx, net, source) != 0) {
      if (ctx.stopped) return;
      // The packet stays where it is; leave it so that the walk ends.
      platform::out("\nCan't route %s\n", source.c_str());
      ++passed_over;
    } else if (platform::exists(source)) {
      ++passed_over;  // still there: never try it again
    }
  }
}

}  // namespace zarn
