// The packets a run writes to: noted before writing, mended after a kill.
#include "outbound/packet_journal.h"

#include <algorithm>
#include <string>
#include <vector>

#include "outbound/packet.h"
#include "platform/console.h"
#include "platform/file.h"

namespace zarn {

namespace {

constexpr const char* JOURNAL_NAME = "zarnpkt.jrnl";
constexpr size_t JOURNAL_LINE_MAX = 4096;

std::string journal_path(const run_context& ctx) {
  return ctx.settings.hold_path + JOURNAL_NAME;
}

}  // namespace

void note_packet(run_context& ctx, const std::string& name) {
  if (!ctx.note_packets || ctx.settings.hold_path.empty()) return;
  // One note covers the path for the rest of the run, whatever packet lies there.
  if (ctx.noted_packets.count(name)) return;
  const std::string path = journal_path(ctx);
  platform::file& f = ctx.packet_notes;
  // Without the note the packet is still written; only a kill could not be mended. The
  // note reaches the system before the packet's first byte does.
  if ((!f.is_open() &&
       f.open(path, platform::open_mode::append, platform::file_type::text) != 0) ||
      f.write_text(platform::host_path(name) + "\n") != 0 || f.flush() != 0) {
    platform::report_error(path.c_str());
    f.close();
    return;
  }
  ctx.noted_packets.insert(name);
}

packet_journal::packet_journal(run_context& ctx) : ctx_(ctx) {
  if (ctx.settings.hold_path.empty()) return;
  ctx.note_packets = true;
  const std::string path = journal_path(ctx);
  if (!platform::exists(path)) return;
  platform::file f;
  if (f.open(path, platform::open_mode::read, platform::file_type::text) != 0) {
    platform::report_error(path.c_str());
    return;
  }
  std::vector<std::string> packets;
  std::string line;
  while (f.read_line(line, JOURNAL_LINE_MAX) == 0) {
    // A line without its end was being written when the run was killed: its packet
    // had not been touched yet.
    if (line.empty() || line.back() != '\n') continue;
    line.pop_back();
    if (!line.empty() && std::find(packets.begin(), packets.end(), line) == packets.end())
      packets.push_back(line);
  }
  f.close();
  for (const std::string& p : packets)
    if (platform::exists(p) && repair_packet(p) == 1)
      platform::out("\nRepaired packet %s\n", p.c_str());
}

packet_journal::~packet_journal() {
  if (!ctx_.note_packets) return;
  ctx_.note_packets = false;
  ctx_.noted_packets.clear();
  const std::string path = journal_path(ctx_);
  if (ctx_.packet_notes.is_open() && ctx_.packet_notes.close() != 0)
    platform::report_error(path.c_str());
  if (platform::exists(path) && platform::remove(path) != 0)
    platform::report_error(path.c_str());
}

}  // namespace zarn
