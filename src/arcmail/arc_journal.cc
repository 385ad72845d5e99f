// The ARCmail journal: each step of an archive command written before it is taken, and
// the packets of each archiver run put back once it is done.
#include "arcmail/arc_journal.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "arcmail/arc_archive.h"
#include "core/failure.h"
#include "outbound/busy.h"
#include "outbound/naming.h"
#include "outbound/packet.h"
#include "outbound/packet_merge.h"
#include "platform/console.h"
#include "platform/file.h"

namespace zarn {

namespace {

constexpr const char* JOURNAL_NAME = "zarnarc.jrnl";

using packet_record = arc_journal_packet;
using bundle_record = arc_journal_bundle;

// Drops the bundles named `bundle`: they are listed.
void drop_listed(std::vector<bundle_record>& bundles, std::string_view bundle) {
  bundles.erase(
      std::remove_if(bundles.begin(), bundles.end(),
                     [&](const bundle_record& b) { return b.bundle == bundle; }),
      bundles.end());
}

// Before this run's first line: a journal that recovery did not read (a run that did
// not start by finishing what a stopped run left) stays, whatever this run settles.
void take(run_context& ctx, arc_journal& a) {
  if (a.loaded) return;
  a.loaded = true;
  if (platform::exists(arc_journal_path(ctx))) a.keep = true;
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
  take(ctx, journal);
  if (append(ctx, std::string("P\t") + address + "\t" + temp + "\t" + original + "\n",
             true) != 0)
    return -1;
  journal.packets.push_back({n, temp, original, std::string()});
  return 0;
}

int journal_bundle(run_context& ctx, arc_journal& journal, const net_address& target,
                   char flow_letter, const std::string& bundle, bool add_mode) {
  // The letter stands in both the command and the flavour field, from which a reader
  // takes the flow letter as flow_letter_of does.
  char fields[64];
  std::snprintf(fields, sizeof fields, "%d\t%d\t%d\t%d\t%d", target.zone, target.net,
                target.node, flow_letter, flow_letter);
  take(ctx, journal);
  if (append(ctx, std::string(add_mode ? "A\t" : "B\t") + fields + "\t" + bundle + "\n",
             true) != 0)
    return -1;
  for (packet_record& p : journal.packets)
    if (p.bundle.empty()) p.bundle = bundle;
  if (!add_mode) journal.bundles.push_back({target, flow_letter, bundle});
  return 0;
}

void journal_listed(run_context& ctx, arc_journal& journal, const std::string& bundle) {
  take(ctx, journal);
  if (append(ctx, "L\t" + bundle + "\n", false) != 0) return;
  drop_listed(journal.bundles, bundle);
}

void settle_journal(run_context& ctx, outbound_state& ob, arc_journal& journal,
                    const std::vector<std::string>& archived) {
  take(ctx, journal);
  std::unordered_set<std::string_view> ours(archived.begin(), archived.end());
  bool waiting = false;
  // Only packets that may still wait are kept: those put back, and those of earlier
  // lists that the archiver took, are gone for good (temporary names are never reused).
  std::vector<packet_record> still;
  for (packet_record& p : journal.packets) {
    // One not in the list was gathered for the next archiver run of the line.
    const bool wait =
        ours.count(p.temp) ? put_back_packet(ctx, ob, p) != 0 : platform::exists(p.temp);
    if (wait) still.push_back(std::move(p));
    waiting = waiting || wait;
  }
  journal.packets = std::move(still);
  // Listing failed in this run: the next run tries again, if the bundle holds mail.
  for (const bundle_record& b : journal.bundles) {
    platform::file_status st;
    if (platform::stat(b.bundle, st) == 0 && st.size > 0) waiting = true;
  }
  remove_settled_journal(ctx, journal, waiting);
}

int put_back_packet(run_context& ctx, outbound_state& ob, const arc_journal_packet& p) {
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

void remove_settled_journal(run_context& ctx, const arc_journal& journal, bool waiting) {
  if (waiting || journal.keep) return;
  const std::string path = arc_journal_path(ctx);
  // A link or a special file under the journal's name is not the run's to remove.
  platform::file_status st;
  if (platform::stat(path, st, platform::file_check::regular_only) != 0) return;
  // The steps it guarded (packets back, bundles listed) on disk before it goes.
  if (platform::sync_file_system(ctx.settings.hold_path) != 0 ||
      platform::remove(path, platform::file_check::regular_only) != 0)
    report_error(ctx, path.c_str());
}

}  // namespace zarn
