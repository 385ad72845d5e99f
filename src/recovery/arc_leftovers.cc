// The ARCmail journal a stopped run left: packets under temporary names and bundles not
// yet listed are taken up again, so that none of their mail waits for ever.
#include "recovery/arc_leftovers.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "arcmail/bundle.h"
#include "core/failure.h"
#include "core/text.h"
#include "outbound/busy.h"
#include "outbound/naming.h"
#include "outbound/outbound_files.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/flag_file.h"
#include "recovery/journal_text.h"

namespace zarn {

namespace {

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
  } else if ((f[0] == "B" || f[0] == "A") && f.size() == 7) {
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
    // In add mode the bundle was listed before: only its packets are its.
    if (f[0] == "B") j.bundles.push_back(std::move(b));
  } else if (f[0] == "L" && f.size() == 2) {
    drop_listed(j.bundles, f[1]);
  }
}

// 1 when a journal was read into `j`, 0 when there is none, -1 (reported) when it
// cannot be.
int read_journal(const std::string& path, arc_journal& j) {
  if (!platform::exists(path)) return 0;
  const journal_text read = read_journal_text(path, platform::file_type::text);
  if (!read.whole) {
    platform::print_error(path.c_str());
    return -1;
  }
  j = parse_arc_journal(read.text);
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

}  // namespace

arc_journal parse_arc_journal(std::string_view text) {
  arc_journal j;
  size_t pos = 0;
  for (std::string_view line; !(line = next_line(text, pos, JOURNAL_LINE_MAX)).empty();)
    take_line(j, line);
  return j;
}

void finish_leftovers(run_context& ctx, outbound_state& ob, arc_journal& journal,
                      int64_t lock_since) {
  // A flag of a node the journal names that a power cut left without its process id is
  // no younger than the journal's last line: no other run of ours can hold it now.
  platform::file_status st;
  const std::string path = arc_journal_path(ctx);
  load(ctx, journal);
  if (platform::stat(path, st, platform::file_check::regular_only) == 0) {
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
  bool waiting = false;
  std::vector<packet_record> still;
  for (packet_record& p : journal.packets)
    if (put_back_packet(ctx, ob, p) != 0) {
      still.push_back(std::move(p));
      waiting = true;
    }
  journal.packets = std::move(still);
  std::vector<bundle_record> unlisted;
  for (bundle_record& b : journal.bundles)
    if (list_leftover(ctx, ob, b) != 0) {
      unlisted.push_back(std::move(b));
      waiting = true;
    }
  journal.bundles = std::move(unlisted);
  remove_settled_journal(ctx, journal, waiting);
  // A run holds flags in the directory of every zone it writes to, and a killed run of
  // another configuration (another primary zone) in others still.
  for (const std::string& dir : existing_outbound_dirs(ctx)) {
    sweep_stale_busy_flags(ctx, dir, lock_since);
    int16_t zone = 0;
    if (outbound_zone_of(ctx, dir, zone) != 0) continue;
    for (net_address boss : existing_point_dirs(ctx, zone)) {
      boss.point = 1;
      sweep_stale_busy_flags(ctx, node_dir(ctx, boss), lock_since);
    }
  }
}

void finish_leftovers(run_context& ctx, outbound_state& ob, arc_journal& journal) {
  finish_leftovers(ctx, ob, journal, -1);
}

}  // namespace zarn
