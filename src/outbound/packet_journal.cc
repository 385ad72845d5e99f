// The packets a run writes to and the messages it packs, noted before writing so that
// the next run can mend and finish what a kill left (recovery/noted_packets).
#include "outbound/packet_journal.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/failure.h"
#include "core/text.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/lookup_burst.h"

namespace zarn {

namespace {

constexpr const char* JOURNAL_NAME = "zarnpkt.jrnl";

// Opens the journal for adding notes when it is not open yet; 0 or -1 (reported).
int open_journal(run_context& ctx, packet_notes& notes) {
  if (notes.file.is_open()) return 0;
  const std::string path = packet_journal_path(ctx);
  if (notes.file.open(path, platform::open_mode::append, platform::file_type::text,
                      platform::file_check::regular_only) == 0)
    return 0;
  report_error(ctx, path.c_str());
  return -1;
}

// A note not written leaves what it was to guard to chance: counted as a failure.
void journal_failed(run_context& ctx, packet_notes& notes) {
  report_error(ctx, packet_journal_path(ctx).c_str());
  notes.file.close();
  notes.failed = true;
}

// The journal number of `path`, noting it with `prefix` first when it is new; -1 when
// the line could not be written. The line is with the system afterwards, not yet on
// disk. With `writing` the file is taken to be written from now on.
int index_of(run_context& ctx, packet_notes& notes, const std::string& path,
             const char* prefix, bool& added, bool writing = true) {
  added = false;
  auto it = notes.noted.find(path);
  if (it != notes.noted.end()) {
    it->second.unsynced = it->second.unsynced || writing;
    return it->second.index;
  }
  if (open_journal(ctx, notes) != 0) return -1;
  if (notes.file.write_text(prefix + path + "\n") != 0) {
    journal_failed(ctx, notes);
    return -1;
  }
  added = true;
  int index = notes.next_index++;
  notes.noted.emplace(path, noted_file{index, writing});
  return index;
}

// Writes the notes of the messages whose disposal failed after what the journal holds;
// 0, or -1 (reported).
int note_undisposed_again(run_context& ctx, packet_notes& notes) {
  for (const message_note& n : notes.undisposed)
    if (note_message(ctx, notes, n, false) != 0) return -1;
  notes.undisposed_noted = true;
  return 0;
}

}  // namespace

std::string packet_journal_path(const run_context& ctx) {
  return ctx.settings.hold_path + JOURNAL_NAME;
}

void note_packets(run_context& ctx, packet_notes& notes,
                  const std::vector<std::string>& names, bool writing) {
  if (!notes.active || ctx.settings.hold_path.empty()) return;
  // The names are looked up one after another, with nothing changed in between.
  platform::lookup_burst burst;
  bool any = false;
  for (const std::string& name : names) {
    bool added = false;
    // Without the note the packet is still written; only a kill could not be mended.
    if (index_of(ctx, notes, platform::host_path(name), "", added, writing) < 0) return;
    any = any || added;
  }
  // The notes on disk before any byte of their packets.
  if (any && notes.file.sync() != 0) journal_failed(ctx, notes);
}

bool note_packet(run_context& ctx, packet_notes& notes, const std::string& name) {
  note_packets(ctx, notes, {name});
  return notes.active && !notes.failed && !ctx.settings.hold_path.empty();
}

void note_written(packet_notes& notes, const std::string& host_path, bool synced) {
  auto it = notes.noted.find(host_path);
  if (it != notes.noted.end()) it->second.unsynced = !synced;
}

int note_message(run_context& ctx, packet_notes& notes, const message_note& note,
                 bool hand_over) {
  if (!notes.active || ctx.settings.hold_path.empty()) return 0;
  bool added = false;
  long packet = -1, list = -1;
  if (note.packed && (packet = index_of(ctx, notes, note.packet, "", added)) < 0)
    return -1;
  if (!note.list.empty() && (list = index_of(ctx, notes, note.list, "L ", added)) < 0)
    return -1;
  // "M packet offset list size address message" or "R list size address message"
  std::string line = note.packed ? "M " : "R ";
  line.reserve(80 + note.message.size());
  if (note.packed) {
    append_decimal(line, packet);
    line += ' ';
    append_decimal(line, note.offset);
    line += ' ';
  }
  append_decimal(line, list);
  line += ' ';
  append_decimal(line, note.list_size);
  line += ' ';
  append_address(line, note.destination);
  line += ' ';
  line += note.message;
  line += '\n';
  if (notes.file.write_text(line) != 0 || (hand_over && notes.file.flush() != 0)) {
    journal_failed(ctx, notes);
    return -1;
  }
  return 0;
}

int flush_notes(run_context& ctx, packet_notes& notes) {
  if (!notes.active || !notes.file.is_open() || notes.file.flush() == 0) return 0;
  journal_failed(ctx, notes);
  return -1;
}

void note_join(run_context& ctx, packet_notes& notes, const std::string& source,
               const std::string& target, long end, bool list) {
  if (!notes.active || ctx.settings.hold_path.empty()) return;
  bool added = false;
  const char* prefix = list ? "L " : "";
  long to = index_of(ctx, notes, platform::host_path(target), prefix, added);
  long from =
      to < 0 ? -1 : index_of(ctx, notes, platform::host_path(source), prefix, added);
  if (from < 0) return;
  char line[96];
  std::snprintf(line, sizeof line, "J %ld %ld %ld\n", to, end, from);
  if (notes.file.write_text(line) != 0 || notes.file.flush() != 0)
    journal_failed(ctx, notes);
}

int sync_notes(run_context& ctx, packet_notes& notes) {
  if (!notes.active || !notes.file.is_open()) return 0;
  if (notes.file.sync() == 0) return 0;
  journal_failed(ctx, notes);
  return -1;
}

void note_disposed(run_context& ctx, packet_notes& notes) {
  if (!notes.active || !notes.file.is_open()) return;
  if (notes.file.write_text("D\n") != 0) {
    journal_failed(ctx, notes);
    return;
  }
  if (note_undisposed_again(ctx, notes) == 0 && notes.file.flush() != 0)
    journal_failed(ctx, notes);
}

void note_undisposed(packet_notes& notes, std::vector<message_note>&& failed,
                     bool standing) {
  if (failed.empty()) return;
  // Before any: those noted since the last D.
  if (notes.undisposed.empty()) notes.undisposed_noted = true;
  for (message_note& n : failed) {
    notes.undisposed_messages.insert(n.message);
    notes.undisposed.push_back(std::move(n));
  }
  if (!standing) notes.undisposed_noted = false;
}

void forget_undisposed(packet_notes& notes,
                       const std::unordered_set<std::string>& messages) {
  std::erase_if(notes.undisposed,
                [&](const message_note& n) { return messages.count(n.message) != 0; });
  for (const std::string& m : messages) notes.undisposed_messages.erase(m);
}

bool noted_undisposed(const packet_notes& notes, const std::string& message) {
  return notes.undisposed_messages.count(message) > 0;
}

int note_undisposed_now(run_context& ctx, packet_notes& notes) {
  if (!notes.active || notes.undisposed.empty() || notes.undisposed_noted) return 0;
  if (note_undisposed_again(ctx, notes) != 0) return -1;
  return sync_notes(ctx, notes);
}

packet_journal::packet_journal(run_context& ctx, packet_notes& notes)
    : ctx_(ctx), notes_(notes) {
  notes.active = !ctx.settings.hold_path.empty();
}

packet_journal::~packet_journal() {
  packet_notes& notes = notes_;
  if (!notes.active) return;
  const std::string path = packet_journal_path(ctx_);
  // The notes of messages whose disposal failed stay for the next run, on disk.
  const bool keep = !notes.undisposed.empty() &&
                    (notes.undisposed_noted || note_undisposed_again(ctx_, notes) == 0) &&
                    sync_notes(ctx_, notes) == 0;
  notes.active = false;
  bool synced = true;
  if (notes.file.is_open()) {
    if (notes.file.close() != 0) report_error(ctx_, path.c_str());
    // Every packet and list noted is on disk as it stands before its note goes: the
    // files themselves, not their whole file systems, where the message directory may
    // hold marks that need not be. Those a batch synced since they were last written
    // (the packer's) are on disk already.
    std::vector<std::string> files;
    for (const auto& [file, note] : notes.noted)
      if (note.unsynced) files.push_back(file);
    std::string failed;
    if (platform::sync_files(files, failed, true) != 0) synced = false;
  }
  notes.noted.clear();
  if (!synced) {
    report_error(ctx_, path.c_str());
    return;  // the next run mends what may be cut
  }
  if (keep) return;
  // A link or a special file under the journal's name is not the run's to remove.
  platform::file_status st;
  if (platform::stat(path, st, platform::file_check::regular_only) == 0 &&
      platform::remove(path, platform::file_check::regular_only) != 0)
    report_error(ctx_, path.c_str());
}

}  // namespace zarn
