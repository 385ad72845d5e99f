// The archive route commands: gather packets under temporary names into bundles.
#include "arcmail/archive_commands.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "arcmail/arc_journal.h"
#include "arcmail/bundle.h"
#include "core/failure.h"
#include "core/text.h"
#include "outbound/busy.h"
#include "outbound/naming.h"
#include "outbound/normalizer.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/file.h"
#include "route/address.h"

namespace zarn {

namespace {

// The longest arc_list an archiver run is given.
constexpr size_t ARC_LIST_MAX = 100;
// Names tried for one packet before giving up: each failed try means a file of that
// name exists, which only a directory full of temporary packets would make likely.
constexpr int TEMP_NAME_TRIES = 10000;

// The job a line's keyword gives for `target`.
archive_job make_job(const run_context& ctx, const route_line& r,
                     const net_address& target) {
  archive_job job;
  job.target = target;
  job.flow_letter = flow_letter_of(code_letter(r.command), char(r.flavour));
  if (r.keyword_letter == 'z')
    job.archiver = archiver_kind::zoo;
  else if (ctx.settings.use_pkarc)
    job.archiver = archiver_kind::pkarc;
  job.add_mode = r.add_mode;
  return job;
}

// Gives the normal flow files of the address `a` the command's flavour.
void flavour_step(run_context& ctx, outbound_state& ob, const route_line& r,
                  const net_address& a, bool add_mode) {
  // A route-to line before any row has set a flavour has none to give.
  if (r.flavour == flavour_change::none || r.extensions[0].empty()) return;
  normalize_flavour(ctx, ob, a.zone, node_pattern(ctx, a, "." + r.extensions[0]),
                    r.flavour, false, add_mode);
}

// True when the bundle and flow-file paths of a target in this zone fit their field;
// checked before any packet is moved, so that no packet is gathered for a bundle that
// cannot be named.
bool bundle_fits(run_context& ctx, int16_t zone) {
  return check_path(ctx, outbound_dir(ctx, zone) + "00000000.MO1") == 0;
}

// Moves the packet to a fresh temporary name in our outbound directory; the new path,
// or "" when it cannot be moved ("Can't rename").
std::string move_to_temp(run_context& ctx, arcmail_state& arc, int16_t zone,
                         const std::string& packet) {
  for (int tries = 0; tries < TEMP_NAME_TRIES; ++tries) {
    std::string temp = unique_pkt_name(ctx, arc, ctx.settings.zone);
    if (check_path(ctx, temp) != 0) return "";
    // The journal must only ever name a temporary file of ours.
    if (platform::exists(temp)) continue;
    if (journal_packet(ctx, arc.journal, zone, temp, packet) != 0) return "";
    if (platform::rename(packet, temp, platform::file_check::regular_only) == 0)
      return temp;
    if (platform::last_error() != EEXIST) break;
  }
  report_error(ctx, "Can't rename");
  return "";
}

// The bundles of one address `a` of a one*/z1* line, node by node.
void bundle_each_node(run_context& ctx, outbound_state& ob, arcmail_state& arc,
                      const route_line& r, const net_address& a, bool& add_mode,
                      std::unordered_set<uint64_t>& handled) {
  flavour_step(ctx, ob, r, a, add_mode);
  if (ctx.stopped) return;
  const int16_t our_net = ctx.own.primary().net;
  const std::string dir = outbound_dir(ctx, a.zone);
  const std::string pattern = dir + node_pattern(ctx, a, ".OUT");
  if (check_path(ctx, pattern) != 0 || !bundle_fits(ctx, a.zone)) return;

  // Gathering searches the directory and moves the node's packets out of the pattern,
  // which leaves the other packets where they were in the listing: the packets are
  // listed once and their nodes taken in that order, as a fresh search after each node
  // would find them. A fresh listing at the end takes in packets that came meanwhile,
  // until it shows no node not yet handled. Listing once instead of after every node
  // keeps the command linear in the outbound.
  for (;;) {
    std::vector<std::string> names;
    platform::dir_search search;
    platform::find_entry e;
    for (int found = platform::find_first(search, pattern, e); found == 0;
         found = platform::find_next(search, e))
      names.push_back(e.name);
    bool bundled = false;
    for (const std::string& name : names) {
      net_address node{a.zone, 0, 0};
      if (address_from_name(name, node.net, node.node) != 0) continue;
      if (a.net == ADDR_OTHERS && node.net == our_net) continue;
      // A packet that could not be moved is found again: its node is done.
      if (handled.count(address_key(node))) continue;
      // Gone since it was listed (the mailer took it): a fresh search would not show it.
      if (!platform::exists(dir + name)) continue;
      handled.insert(address_key(node));
      // The mailer may be sending the node's files now: its packets wait.
      busy_lock lock(ctx, ob.busy, node.zone, node.net, node.node);
      if (lock.busy()) continue;
      platform::out("\rONE     %d:%d/%d", node.zone, node.net, node.node);
      archive_job job = make_job(ctx, r, node);
      job.add_mode = add_mode;
      std::string arc_list;
      gather_packets(ctx, ob, arc, job, node, arc_list);
      pack_bundle(ctx, ob, arc.journal, job, arc_list);
      add_mode = job.add_mode;
      bundled = true;
    }
    if (!bundled) return;
  }
}

}  // namespace

std::string unique_pkt_name(const run_context& ctx, arcmail_state& arc, int16_t zone) {
  uint32_t& counter = arc.temp_name_counter;
  if (counter == 0)
    counter = uint32_t(uint64_t(platform::now_seconds()) << 5);
  else
    ++counter;
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.pkt", static_cast<unsigned long>(counter));
  return outbound_dir(ctx, zone) + name;
}

int gather_packets(run_context& ctx, outbound_state& ob, arcmail_state& arc,
                   archive_job& job, const net_address& address, std::string& arc_list) {
  net_address cur = address;
  if (cur.node == ADDR_OTHERS) cur.net = ADDR_OTHERS;
  if (cur.net == ADDR_ALL || cur.net == ADDR_OURNET) cur.node = ADDR_ALL;
  const int16_t our_net = ctx.own.primary().net;
  const std::string dir = outbound_dir(ctx, cur.zone);
  const std::string pattern = dir + node_pattern(ctx, cur, ".OUT");
  // Every packet path has the pattern's length or less.
  if (check_path(ctx, dir + "00000000.OUT") != 0) return 0;
  const std::string our_net_digits = hex4(our_net, true);

  int moved = 0;
  platform::dir_search search;
  platform::find_entry e;
  for (int found = platform::find_first(search, pattern, e); found == 0;
       found = platform::find_next(search, e)) {
    // Our own net is not "others".
    if (cur.net == ADDR_OTHERS && e.name.compare(0, 4, our_net_digits) == 0) continue;
    const std::string packet = dir + e.name;
    // A node with a normal flow file of its own is passed over unless the line's
    // address shares the target's net or node.
    std::string flow = packet.substr(0, packet.size() - 3) + "FLO";
    if (platform::exists(flow) && job.target.net != cur.net &&
        cur.node != job.target.node)
      continue;
    // A packet the mailer may be sending now stays where it is.
    int16_t net = 0, node = 0;
    bool named = address_from_name(e.name, net, node) == 0;
    std::string temp;
    if (named) {
      busy_lock lock(ctx, ob.busy, cur.zone, net, node);
      if (lock.busy()) continue;
      temp = move_to_temp(ctx, arc, cur.zone, packet);
    } else {
      temp = move_to_temp(ctx, arc, cur.zone, packet);
    }
    if (temp.empty()) continue;
    if (dir.size() + temp.size() + arc_list.size() + 30 > ARC_LIST_MAX)
      pack_bundle(ctx, ob, arc.journal, job, arc_list);
    arc_list += temp;
    arc_list += ' ';
    ++moved;
  }
  return moved;
}

void archive_to_target(run_context& ctx, outbound_state& ob, arcmail_state& arc,
                       const route_line& r) {
  busy_command command(ob.busy);
  // The reader has read the first specifier; on a line that names the command, the
  // target is none when that specifier names no one system.
  const net_address& first = r.first;
  if (r.target.net == ADDR_NONE) {
    // "ournet" names a group too, and no outbound file carries its net value.
    if (is_group(first.net) || is_group(first.node) || first.net == ADDR_OURNET) {
      platform::out("ERR: can't use `ALL' or `OTHERS' in ARC statement , line %d\n",
                    r.number);
      r.fault.what = "a group of nodes as the bundle's target";
    }
    return;
  }
  if (!bundle_fits(ctx, r.target.zone)) return;
  // The bundle and the flow file are the target's: the mailer must not be sending them.
  busy_lock target_lock(ctx, ob.busy, r.target.zone, r.target.net, r.target.node);
  if (target_lock.busy()) return;

  archive_job job = make_job(ctx, r, r.target);
  std::string arc_list;
  if (first.net != ADDR_NONE) {
    flavour_step(ctx, ob, r, first, job.add_mode);
    if (ctx.stopped) return;
    gather_packets(ctx, ob, arc, job, first, arc_list);
  }
  size_t pos = r.cursor;
  while (pos < r.text.size()) {
    address_reading specifier = parse_address(ctx, r, pos);
    if (specifier.address.net != ADDR_NONE)
      gather_packets(ctx, ob, arc, job, specifier.address, arc_list);
    if (specifier.end <= pos) break;  // a parser that stands still would never end
    pos = specifier.end;
  }
  pack_bundle(ctx, ob, arc.journal, job, arc_list);
}

void archive_each_node(run_context& ctx, outbound_state& ob, arcmail_state& arc,
                       const route_line& r) {
  busy_command command(ob.busy);
  std::unordered_set<uint64_t> handled;
  // Add mode holds for the line until a bundle must be made new.
  bool add_mode = r.add_mode;
  for_each_specifier(
      ctx, r, point_specifiers::refused, [&](const address_reading& specifier) {
        bundle_each_node(ctx, ob, arc, r, specifier.address, add_mode, handled);
      });
}

}  // namespace zarn
