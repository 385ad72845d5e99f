// The ARCmail journal: packets under temporary names and bundles not yet listed are
// taken up again after a stop, so that none of their mail waits for ever.
#include "arcmail/leftovers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "arcmail/arc_archive.h"
#include "arcmail/bundle.h"
#include "core/failure.h"
#include "core/text.h"
#include "outbound/busy.h"
#include "outbound/naming.h"
#include "outbound/outbound_files.h"
#include "outbound/packet.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/file.h"
#include "platform/flag_file.h"

namespace zarn {

namespace {

constexpr const char* JOURNAL_NAME = "zarnarc.jrnl";
// Journal lines hold two host-sized paths; anything longer is not one of ours.
constexpr size_t JOURNAL_LINE_MAX = 8192;

using packet_record = arc_journal_packet;
using bundle_record = arc_journal_bundle;

// True when `path` names a bundle in one of our outbound directories.
bool is_our_bundle(const run_context& ctx, const std::string& path) {
  size_t sep = path.find_last_of("\\/");
  if (sep == std::string::npos) return false;
  int16_t zone = 0;
  return outbound_name_of(std::string_view(path).substr(sep + 1), journal_file::bundle) &&
         outbound_zone_of(ctx, std::string_view(path).substr(0, sep + 1), zone) == 0;
}

// Drops the bundles named `bundle`: they are listed.
void drop_listed(std::vector<bundle_record>& bundles, std::string_view bundle) {
  bundles.erase(
      std::remove_if(bundles.begin(), bundles.end(),
                     [&](const bundle_record& b) { return b.bundle == bundle; }),
      bundles.end());
}

std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (true) {
    size_t tab = line.find('\t', pos);
    fields.push_back(line.substr(pos, tab == std::string_view::npos ? tab : tab - pos));
    if (tab == std::string_view::npos) return fields;
    pos = tab + 1;
  }
}

bool read_int(std::string_view text, int& out) {
  decimal_reading r = read_decimal(text, 0, blanks::c_space, true);
  if (r.digits == 0 || r.end != text.size() || r.over_16) return false;
  out = int(r.value);
  return true;
}

bool read_address(const std::vector<std::string_view>& f, size_t at, net_address& a) {
  int zone = 0, net = 0, node = 0;
  if (!read_int(f[at], zone) || !read_int(f[at + 1], net) || !read_int(f[at + 2], node))
    return false;
  a = {int16_t(zone), int16_t(net), int16_t(node)};
  return true;
}

// Takes one whole line into the journal. A line without its line end (the run stopped
// while writing it) or one not understood is passed over: the step it announced was
// never begun, since every step waits until its line is written.
void take_line(arc_journal& j, std::string_view line) {
  if (line.empty() || line.back() != '\n') return;
  line.remove_suffix(1);
  std::vector<std::string_view> f = split_tabs(line);
  if (f[0] == "P" && f.size() == 6) {
    packet_record p;
    if (!read_address(f, 1, p.node) || f[4].empty() || f[5].empty()) return;
    p.temp = f[4];
    p.original = f[5];
    j.packets.push_back(std::move(p));
  } else if (f[0] == "B" && f.size() == 7) {
    bundle_record b;
    int command = 0, flavour = 0;
    if (!read_address(f, 1, b.target) || !read_int(f[4], command) ||
        !read_int(f[5], flavour) || f[6].empty())
      return;
    b.flow_letter = flow_letter_of(command, char(flavour));
    b.bundle = f[6];
    // The packets moved since the last bundle line are the ones this archiver run got.
    for (packet_record& p : j.packets)
      if (p.bundle.empty()) p.bundle = b.bundle;
    j.bundles.push_back(std::move(b));
  } else if (f[0] == "L" && f.size() == 2) {
    drop_listed(j.bundles, f[1]);
  }
}

// 1 when a journal was read, 0 when there is none, -1 (reported) when it cannot be.
int read_journal(const std::string& path, arc_journal& j) {
  if (!platform::exists(path)) return 0;
  platform::file f;
  if (f.open(path, platform::open_mode::read, platform::file_type::text,
             platform::file_check::regular_only) != 0) {
    platform::print_error(path.c_str());
    return -1;
  }
  std::string line;
  while (f.read_line(line, JOURNAL_LINE_MAX) == 0) take_line(j, line);
  if (f.error()) {
    platform::print_error(path.c_str());
    return -1;
  }
  return 1;
}

// Reads the journal a stopped run left, once per run; what this run adds is kept in
// `a` as it is written.
void load(run_context& ctx, arc_journal& a) {
  if (a.loaded) return;
  a.loaded = true;
  arc_journal j;
  if (read_journal(arc_journal_path(ctx), j) < 0) {
    // What it holds is not known: it stays for a later run to finish.
    note_failure(ctx);
    a.keep = true;
    return;
  }
  // What the journal names is checked before any step is taken on it: only files of
  // ours in our outbound directories, regular ones or none, are put back or listed.
  const std::string path = arc_journal_path(ctx);
  for (packet_record& p : j.packets) {
    // Both paths are checked, so that the report names each one refused.
    net_address node;
    const journal_target temp =
        check_journal_target(ctx, path, p.temp, journal_file::temp_packet);
    const journal_target original =
        check_journal_target(ctx, path, p.original, journal_file::packet, &node);
    if (temp == journal_target::refused || original == journal_target::refused) continue;
    p.node = node;  // the node whose flag guards the packet is the one its name gives
    // The bundle is only read, to see whether it holds the packet: one of ours or none.
    if (!p.bundle.empty() && !is_our_bundle(ctx, p.bundle)) p.bundle.clear();
    a.packets.push_back(std::move(p));
  }
  for (bundle_record& b : j.bundles)
    if (check_journal_target(ctx, path, b.bundle, journal_file::bundle) !=
        journal_target::refused)
      a.bundles.push_back(std::move(b));
}

// Appends one line, on disk before the step it announces is taken (with `sync`: a
// packet moved to a name no command gathers, a bundle the mailer sends only once
// listed) or handed to the system (a bundle listed, which the next run can see).
int append(run_context& ctx, const std::string& line, bool sync) {
  const std::string path = arc_journal_path(ctx);
  platform::file f;
  if (f.open(path, platform::open_mode::append, platform::file_type::text,
             platform::file_check::regular_only) != 0 ||
      f.write_text(line) != 0 || (sync && f.sync() != 0) || f.close() != 0)
    return report_error(ctx, path.c_str());
  return 0;
}

// Puts a packet back under its own name, joining it to a packet that has taken that
// name since; one the bundle it was meant for holds whole (the archiver was stopped
// before it deleted it, or failed after it had put it in) goes instead, so that its mail
// is not sent twice. 0 when it is back or gone (or was never moved); -1 when it must
// wait.
int put_back(run_context& ctx, outbound_state& ob, const packet_record& p) {
  if (!platform::exists(p.temp)) return 0;
  if (!p.bundle.empty() && arc_holds_file(p.bundle, p.temp)) {
    if (platform::remove(p.temp, platform::file_check::regular_only) != 0)
      return report_error(ctx, p.temp.c_str());
    platform::out("Packet `%s' is in bundle `%s'\n", p.temp.c_str(), p.bundle.c_str());
    return 0;
  }
  // The mailer may be sending the node's packet now; a flag that cannot be read or
  // made counts as its.
  if (held_by_live_process(ctx, p.node)) return -1;
  busy_lock lock(ctx, ob.busy, p.node.zone, p.node.net, p.node.node);
  if (lock.busy()) return -1;
  if (!platform::exists(p.original)) {
    if (platform::rename(p.temp, p.original, platform::file_check::regular_only) != 0)
      return report_error(ctx, "Can't rename");
  } else if (merge_packet(ctx, ob.notes, p.temp, p.original) != 0) {
    return -1;
  }
  platform::out("Packet `%s' back as `%s'\n", p.temp.c_str(), p.original.c_str());
  return 0;
}

// Lists a bundle that a stopped run made but did not list. 0 when listed (or there is
// nothing to list: no bundle was made, or the mailer has sent it already).
int list_leftover(run_context& ctx, outbound_state& ob, const bundle_record& b) {
  platform::file_status st;
  if (platform::stat(b.bundle, st, platform::file_check::regular_only) != 0 ||
      st.size == 0)
    return 0;
  if (held_by_live_process(ctx, b.target)) return -1;
  busy_lock lock(ctx, ob.busy, b.target.zone, b.target.net, b.target.node);
  if (lock.busy()) return -1;
  archive_job job;
  job.target = b.target;
  job.flow_letter = b.flow_letter;
  platform::out("Listing bundle `%s' for %d:%d/%d\n", b.bundle.c_str(), b.target.zone,
                b.target.net, b.target.node);
  return list_bundle(ctx, job, b.bundle);
}

// Puts back the packets of `archived` (all of the journal's when null) and, with
// `list_bundles`, lists the bundles not yet listed; removes the journal once nothing in
// it waits.
void settle(run_context& ctx, outbound_state& ob, arc_journal& a,
            const std::vector<std::string>* archived, bool list_bundles) {
  load(ctx, a);
  std::unordered_set<std::string_view> ours;
  if (archived) ours.insert(archived->begin(), archived->end());
  bool waiting = false;
  // Only packets that may still wait are kept: those put back, and those of earlier
  // lists that the archiver took, are gone for good (temporary names are never reused).
  std::vector<packet_record> still;
  for (packet_record& p : a.packets) {
    bool wait;
    if (archived && !ours.count(p.temp))
      // Gathered for the next archiver run of the line.
      wait = platform::exists(p.temp);
    else
      wait = put_back(ctx, ob, p) != 0;
    if (wait) still.push_back(std::move(p));
    waiting = waiting || wait;
  }
  a.packets = std::move(still);
  std::vector<bundle_record> unlisted;
  for (bundle_record& b : a.bundles) {
    if (!list_bundles) {
      // Listing failed in this run: the next run tries again, if the bundle holds mail.
      platform::file_status st;
      if (platform::stat(b.bundle, st) == 0 && st.size > 0) waiting = true;
      unlisted.push_back(std::move(b));
    } else if (list_leftover(ctx, ob, b) != 0) {
      waiting = true;
      unlisted.push_back(std::move(b));
    }
  }
  a.bundles = std::move(unlisted);
  if (waiting || a.keep) return;
  const std::string path = arc_journal_path(ctx);
  // A link or a special file under the journal's name is not the run's to remove.
  platform::file_status st;
  if (platform::stat(path, st, platform::file_check::regular_only) != 0) return;
  // The steps it guarded (packets back, bundles listed) on disk before it goes.
  if (platform::sync_file_system(ctx.settings.hold_path) != 0 ||
      platform::remove(path, platform::file_check::regular_only) != 0)
    report_error(ctx, path.c_str());
}

}  // namespace

std::string arc_journal_path(const run_context& ctx) {
  return ctx.settings.hold_path + JOURNAL_NAME;
}

int journal_packet(run_context& ctx, arc_journal& journal, int16_t zone,
                   const std::string& temp, const std::string& original) {
  // The packet lies in the outbound directory of the zone being gathered; its name
  // gives the node.
  net_address n{zone, 0, 0};
  size_t sep = original.find_last_of("\\/");
  address_from_name(original.substr(sep == std::string::npos ? 0 : sep + 1), n.net,
                    n.node);
  char address[32];
  std::snprintf(address, sizeof address, "%d\t%d\t%d", n.zone, n.net, n.node);
  load(ctx, journal);
  if (append(ctx, std::string("P\t") + address + "\t" + temp + "\t" + original + "\n",
             true) != 0)
    return -1;
  journal.packets.push_back({n, temp, original, std::string()});
  return 0;
}

int journal_bundle(run_context& ctx, arc_journal& journal, const net_address& target,
                   char flow_letter, const std::string& bundle) {
  // The letter stands in both the command and the flavour field, from which a reader
  // takes the flow letter as flow_letter_of does.
  char fields[64];
  std::snprintf(fields, sizeof fields, "%d\t%d\t%d\t%d\t%d", target.zone, target.net,
                target.node, flow_letter, flow_letter);
  load(ctx, journal);
  if (append(ctx, std::string("B\t") + fields + "\t" + bundle + "\n", true) != 0)
    return -1;
  for (packet_record& p : journal.packets)
    if (p.bundle.empty()) p.bundle = bundle;
  journal.bundles.push_back({target, flow_letter, bundle});
  return 0;
}

void journal_listed(run_context& ctx, arc_journal& journal, const std::string& bundle) {
  load(ctx, journal);
  if (append(ctx, "L\t" + bundle + "\n", false) != 0) return;
  drop_listed(journal.bundles, bundle);
}

void settle_journal(run_context& ctx, outbound_state& ob, arc_journal& journal,
                    const std::string& arc_list) {
  const std::vector<std::string> archived = arc_list_paths(arc_list);
  settle(ctx, ob, journal, &archived, false);
}

void finish_leftovers(run_context& ctx, outbound_state& ob, arc_journal& journal) {
  // A flag of a node the journal names that a power cut left without its process id is
  // no younger than the journal's last line: no other run of ours can hold it now.
  platform::file_status st;
  const std::string path = arc_journal_path(ctx);
  if (platform::stat(path, st, platform::file_check::regular_only) == 0) {
    load(ctx, journal);
    std::vector<net_address> nodes;
    for (const packet_record& p : journal.packets) nodes.push_back(p.node);
    for (const bundle_record& b : journal.bundles) nodes.push_back(b.target);
    std::unordered_set<std::string> seen;
    for (const net_address& n : nodes) {
      std::string flag = busy_flag_path(ctx, n);
      if (seen.insert(flag).second && platform::exists(flag))
        remove_unwritten_flag(flag, st.write_time);
    }
  }
  settle(ctx, ob, journal, nullptr, true);
  // A run holds flags in the directory of every zone it writes to, and a killed run of
  // another configuration (another primary zone) in others still.
  for (const std::string& dir : existing_outbound_dirs(ctx)) {
    sweep_stale_busy_flags(ctx, dir);
    int16_t zone = 0;
    if (outbound_zone_of(ctx, dir, zone) != 0) continue;
    for (net_address boss : existing_point_dirs(ctx, zone)) {
      boss.point = 1;
      sweep_stale_busy_flags(ctx, node_dir(ctx, boss));
    }
  }
}

}  // namespace zarn
