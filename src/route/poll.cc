// The "poll" route command: gives each named node a flow file that is not on hold.
#include "route/poll.h"

#include <string>

#include "outbound/busy.h"
#include "outbound/naming.h"
#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/file.h"
#include "route/address.h"

namespace zarn {

namespace {

// True when the node has a flow file that the mailer would send (any flavour but hold).
bool has_sendable_flow(const std::string& pattern) {
  platform::dir_search search;
  platform::find_entry e;
  for (int rc = platform::find_first(search, pattern, e); rc == 0;
       rc = platform::find_next(search, e)) {
    size_t dot = e.name.find('.');
    char letter =
        dot != std::string::npos && dot + 1 < e.name.size() ? e.name[dot + 1] : 0;
    if (letter != 'H') return true;
  }
  return false;
}

}  // namespace

void poll_command(run_context& ctx, outbound_state& ob, const route_line& r) {
  busy_command command(ob.busy);
  size_t pos = r.cursor;
  while (pos < r.text.size()) {
    address_reading specifier = parse_address(ctx, r, pos, point_specifiers::taken);
    pos = specifier.end;
    const net_address a = specifier.address;

    // A poll names one system: groups of nodes are refused, and so are our whole net
    // and every point of a node. The specifier after a refused one is passed over with
    // it.
    if (is_group(a.net) || is_group(a.node) || a.net == ADDR_OURNET ||
        specifier.every_point) {
      platform::out("ERR: can't use `ALL' or `OTHERS' in POLL , line %d\n", r.number);
      r.fault.what = "a group of nodes to poll";
      pos = parse_address(ctx, r, pos).end;
      continue;
    }
    if (a.node == ADDR_NONE) continue;
    // The mailer may be in a session with the node now: its files stay as they are.
    busy_lock lock(ctx, ob.busy, a);
    if (lock.busy()) continue;

    platform::out("\rPOLL    ");
    const std::string base = node_files_base(ctx, a);
    const std::string pattern = base + ".?LO";
    if (check_path(ctx, pattern) == 0 && !has_sendable_flow(pattern)) {
      // Created empty: the mailer calls a node that has a flow file.
      platform::file flo;
      if (flo.open(base + ".FLO", platform::open_mode::append, platform::file_type::text,
                   platform::file_check::regular_only) == 0) {
        flo.close();
      }
    }
    platform::out("%s", address_text(a).c_str());
  }
}

}  // namespace zarn
