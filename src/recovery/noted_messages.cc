// The messages a killed run packed whole but had not yet disposed of.
#include "recovery/noted_messages.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/failure.h"
#include "core/text.h"
#include "netmail/disposal.h"
#include "netmail/message.h"
#include "netmail/requests.h"
#include "outbound/busy.h"
#include "outbound/naming.h"
#include "outbound/outbound_files.h"
#include "outbound/packet.h"
#include "outbound/packet_reader.h"
#include "outbound/packet_repair.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/file_truncate.h"
#include "recovery/journal_text.h"
#include "recovery/packed_copy.h"

namespace zarn {

namespace {

// The number of the message file `path` when it is one of our message directory's
// ("<digits>.MSG" there); -1 otherwise.
int our_message_number(const run_context& ctx, const std::string& path) {
  size_t sep = path.find_last_of('/');
  std::string_view file =
      std::string_view(path).substr(sep == std::string::npos ? 0 : sep + 1);
  decimal_reading r = read_decimal(file, 0, blanks::none, false);
  if (r.digits == 0 || r.digits > 5 || r.value > 32767 ||
      !equal_ignoring_case(file.substr(r.end), ".MSG"))
    return -1;
  int number = int(r.value);
  if (platform::host_path(ctx.settings.message_path + std::to_string(number) + ".MSG") !=
      path)
    return -1;
  return number;
}

// The lines of `text` from `from` on, without their line ends.
std::vector<std::string> lines_from(std::string_view text, size_t from) {
  std::vector<std::string> lines;
  size_t pos = from;
  for (std::string_view line; !(line = next_line(text, pos, text.size())).empty();) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
      line.remove_suffix(1);
    lines.emplace_back(line);
  }
  return lines;
}

bool starts_with_name(const std::string& line, const request_name& n) {
  return line.compare(0, n.file_name.size() + 1, n.file_name + " ") == 0;
}

// True when the update log holds a line for each of `names` for the note's destination:
// the lines an update request writes there beside its request lines.
bool update_logged(const run_context& ctx, const message_note& note,
                   const std::vector<request_name>& names) {
  const std::string log = update_log_path(ctx, note.destination.zone);
  const journal_text read = read_journal_text(log, platform::file_type::binary);
  if (!read.whole) return false;
  const std::vector<std::string> lines = lines_from(read.text, 0);
  const std::string to = " " + address_text(note.destination) + " ";
  for (const request_name& n : names)
    if (std::none_of(lines.begin(), lines.end(), [&](const std::string& line) {
          return starts_with_name(line, n) && line.find(to) != std::string::npos;
        }))
      return false;
  return true;
}

// Cuts an update request's lines off its request file when they are the file's last
// (removing a file left empty), so that the request is made again whole: a power cut
// kept them and lost its update log's lines. True when cut.
bool cut_request_lines(run_context& ctx, outbound_state& ob, const message_note& note,
                       const std::vector<request_name>& names) {
  const journal_text read = read_journal_text(note.list, platform::file_type::binary);
  if (!read.whole || note.list_size < 0 || long(read.text.size()) <= note.list_size)
    return false;
  const std::vector<std::string> lines = lines_from(read.text, size_t(note.list_size));
  if (lines.size() != names.size()) return false;
  for (size_t i = 0; i < names.size(); ++i)
    if (!starts_with_name(lines[i], names[i])) return false;
  busy_lock lock(ctx, ob.busy, note.destination);
  if (lock.busy()) return false;
  const int cut = note.list_size == 0
                      ? platform::remove(note.list, platform::file_check::regular_only)
                      : platform::truncate_file(note.list, note.list_size,
                                                platform::file_check::regular_only);
  if (cut != 0) report_error(ctx, note.list.c_str());
  return cut == 0;
}

// What to make of one note of a stopped run: a disposal to add, or nothing (the
// message is gone, marked sent already, or not whole in a packet that parses: packed
// again). The disposal keeps the note, so that it is noted again should it fail once
// more.
bool finish_note(run_context& ctx, outbound_state& ob, const std::string& journal,
                 const message_note& note, packet_checks& checks, disposal& out) {
  int number = our_message_number(ctx, note.message);
  if (number < 0) {
    platform::out("\nNot our message, passed over: %s\n", note.message.c_str());
    return false;
  }
  if (!platform::exists(note.message)) return false;  // disposed of already
  stored_copy m;
  if (read_stored_copy(note.message, m) != 0 || (m.header.attribute & ATTR_SENT))
    return false;
  const msg_header& h = m.header;
  out = disposal{{note.destination, number, h.attribute, !note.packed, 0, {}, -1}, {}};
  out.note = note;
  if (!note.packed) {
    std::vector<request_name> names = split_request_subject(field_text(h.subject));
    if (names.empty() || !(h.attribute & (ATTR_FILE_REQUEST | ATTR_UPDATE_REQUEST)) ||
        !list_written(note.list, note.list_size, names[0].file_name))
      return false;
    // Its request lines without its update log's lines: requested again whole, when
    // they can be cut off; else its log lines written now.
    if (!(h.attribute & ATTR_UPDATE_REQUEST) || update_logged(ctx, note, names))
      return true;
    if (cut_request_lines(ctx, ob, note, names)) return false;
    return log_update_request(ctx, note.destination, names) == 0;
  }
  packed_message packed;
  // A note the disposal journal gave names no flow file: its files were listed.
  bool attach = !note.list.empty() || packed_as_attach(h.attribute);
  if (!packed_whole(ctx, journal, note.packet, note.offset, m, attach, checks, packed))
    return false;
  if (note.list.empty() || list_written(note.list, note.list_size, "")) return true;
  // Whole in its packet, its files never listed: the run was stopped between the
  // two, so the message is the packet's last. Cut off, it is packed again whole.
  if (packed.last) {
    const net_address& a = note.destination;
    busy_lock lock(ctx, ob.busy, a);
    if (!lock.busy() && cut_packet_at(note.packet, note.offset) != 0) note_failure(ctx);
  }
  return false;
}

// Removes the journal of the stopped run once it is finished, so that its notes are
// never taken for this run's: unless this run has begun to note in it. True when it is
// gone.
bool forget_left_notes(run_context& ctx, const packet_notes& notes) {
  if (ctx.settings.hold_path.empty() || notes.file.is_open()) return false;
  const std::string path = packet_journal_path(ctx);
  // What the stopped run wrote, and what was finished of it, on disk before its notes
  // go.
  platform::file_status st;
  if (platform::stat(path, st, platform::file_check::regular_only) != 0)
    return platform::last_error() == ENOENT;
  if (platform::sync_file_system(ctx.settings.hold_path) != 0 ||
      platform::remove(path, platform::file_check::regular_only) != 0) {
    report_error(ctx, path.c_str());
    return false;
  }
  return true;
}

}  // namespace

void finish_noted_messages(run_context& ctx, outbound_state& ob,
                           const std::vector<message_note>& left) {
  disposal_batch batch;
  busy_command command(ob.busy);
  const std::string journal = packet_journal_path(ctx);
  packet_checks checks;
  // A message noted more than once (a journal that could not be removed, written on)
  // is disposed of once.
  std::unordered_set<std::string> taken;
  for (const message_note& note : left) {
    if (!taken.insert(note.message).second) continue;
    disposal d;
    if (!finish_note(ctx, ob, journal, note, checks, d)) continue;
    // An update request's log lines are on disk before it goes, too.
    const bool update = !note.packed && (d.attribute & ATTR_UPDATE_REQUEST);
    add_disposal(batch, std::move(d), note.packed ? note.packet : note.list,
                 update ? update_log_path(ctx, note.destination.zone) : std::string());
  }
  settle_disposals(ctx, ob, batch);
  if (forget_left_notes(ctx, ob.notes) && !ob.notes.undisposed.empty()) {
    // Their disposal failed again: noted in this run's journal at once, as the stopped
    // run's notes of them are gone, so that no later run packs them again.
    ob.notes.undisposed_noted = false;
    note_undisposed_now(ctx, ob.notes);
  }
}

}  // namespace zarn
