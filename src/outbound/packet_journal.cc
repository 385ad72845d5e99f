// The packets a run writes to: noted before writing, mended after a kill.
#include "outbound/packet_journal.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "core/failure.h"
#include "outbound/busy.h"
#include "outbound/outbound_files.h"
#include "outbound/packet.h"
#include "platform/console.h"
#include "platform/file.h"

namespace zarn {

namespace {

constexpr const char* JOURNAL_NAME = "zarnpkt.jrnl";
constexpr size_t JOURNAL_LINE_MAX = 4096;

std::string packet_journal_path(const run_context& ctx) {
  return ctx.settings.hold_path + JOURNAL_NAME;
}

}  // namespace

void note_packet(const run_context& ctx, packet_notes& notes, const std::string& name) {
  if (!notes.active || ctx.settings.hold_path.empty()) return;
  // One note covers the path for the rest of the run, whatever packet lies there.
  if (notes.noted.count(name)) return;
  const std::string path = packet_journal_path(ctx);
  platform::file& f = notes.file;
  // Without the note the packet is still written; only a kill could not be mended. The
  // note reaches the system before the packet's first byte does.
  if ((!f.is_open() &&
       f.open(path, platform::open_mode::append, platform::file_type::text,
              platform::file_check::regular_only) != 0) ||
      f.write_text(platform::host_path(name) + "\n") != 0 || f.flush() != 0) {
    platform::report_error(path.c_str());
    f.close();
    return;
  }
  notes.noted.insert(name);
}

packet_journal::packet_journal(run_context& ctx, packet_notes& notes)
    : ctx_(ctx), notes_(notes) {
  if (ctx.settings.hold_path.empty()) return;
  notes.active = true;
  const std::string path = packet_journal_path(ctx);
  if (!platform::exists(path)) return;
  platform::file f;
  if (f.open(path, platform::open_mode::read, platform::file_type::text,
             platform::file_check::regular_only) != 0) {
    // The packets it names stay unmended.
    report_error(ctx, path.c_str());
    return;
  }
  std::vector<std::string> packets;
  std::unordered_set<std::string> seen;
  std::string line;
  while (f.read_line(line, JOURNAL_LINE_MAX) == 0) {
    // A line without its end was being written when the run was killed: its packet
    // had not been touched yet.
    if (line.empty() || line.back() != '\n') continue;
    line.pop_back();
    if (!line.empty() && seen.insert(line).second) packets.push_back(line);
  }
  f.close();
  for (const std::string& p : packets) {
    // Only a packet of ours is cut, and none that a mailer may be sending now.
    net_address node;
    if (check_journal_target(ctx, path, p, journal_file::packet, &node) !=
            journal_target::usable ||
        held_by_live_process(ctx, node))
      continue;
    int repaired = repair_packet(p);
    if (repaired == 1) platform::out("\nRepaired packet %s\n", p.c_str());
    if (repaired < 0) note_failure(ctx);
  }
}

packet_journal::~packet_journal() {
  packet_notes& notes = notes_;
  if (!notes.active) return;
  notes.active = false;
  notes.noted.clear();
  const std::string path = packet_journal_path(ctx_);
  if (notes.file.is_open() && notes.file.close() != 0)
    platform::report_error(path.c_str());
  // A link or a special file under the journal's name is not the run's to remove.
  platform::file_status st;
  if (platform::stat(path, st, platform::file_check::regular_only) == 0 &&
      platform::remove(path, platform::file_check::regular_only) != 0)
    platform::report_error(path.c_str());
}

}  // namespace zarn
