// The messages a killed run packed whole but had not yet disposed of.
#include "recovery/noted_messages.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.h"
#include "core/text.h"
#include "netmail/disposal.h"
#include "netmail/message.h"
#include "netmail/requests.h"
#include "outbound/busy.h"
#include "outbound/outbound_files.h"
#include "outbound/packet.h"
#include "outbound/packet_reader.h"
#include "outbound/packet_repair.h"
#include "platform/console.h"
#include "platform/file.h"

namespace zarn {

namespace {

// The message file's header and text (up to its first NUL); -1 when it cannot be read.
int read_message_file(const std::string& path, msg_header& header, std::string& text) {
  std::vector<uint8_t> bytes;
  if (read_stored_message(path, bytes) != 0) return -1;
  header = msg_header::decode(bytes.data());
  std::string_view rest(reinterpret_cast<const char*>(bytes.data()) + MSG_HEADER_SIZE,
                        bytes.size() - MSG_HEADER_SIZE);
  text = std::string(rest.substr(0, rest.find('\0')));
  return 0;
}

std::string cut(std::string_view text, size_t max_chars) {
  return std::string(text.substr(0, std::min(text.size(), max_chars)));
}

// True when `packed` is what the packer makes of the message: a stopped run's note is
// taken only for the message it was written for, never for one that took its number
// since.
bool is_packed_copy(const msg_header& h, const std::string& text, bool attach,
                    const packed_message& packed) {
  const packed_msg_header& p = packed.header;
  return p.orig_node == h.orig_node && p.dest_node == h.dest_node &&
         p.orig_net == h.orig_net && p.dest_net == h.dest_net &&
         packed.date_time == cut(field_text(h.date_time), PACKED_DATE_MAX) &&
         packed.to_user == cut(field_text(h.to_user), PACKED_NAME_MAX) &&
         packed.from_user == cut(field_text(h.from_user), PACKED_NAME_MAX) &&
         (attach || packed.subject == cut(field_text(h.subject), PACKED_SUBJECT_MAX)) &&
         packed.text == text;
}

// True when the list grew past `size` since the note, starting with `first` when that
// is given: the lines of the message were written.
bool list_written(const std::string& list, long size, const std::string& first) {
  platform::file f;
  if (f.open(list, platform::open_mode::read, platform::file_type::binary,
             platform::file_check::regular_only) != 0)
    return false;
  long now = f.size();
  if (now <= size) return false;
  if (first.empty()) return true;
  std::string line;
  if (f.seek(size, platform::seek_from::start) != 0 || f.read_line(line, 4096) != 0)
    return false;
  return line.compare(0, first.size(), first) == 0;
}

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

// What to make of one note of a stopped run: a disposal to add, or nothing (the
// message is gone, marked sent already, or not whole in its packet: packed again).
bool finish_note(run_context& ctx, outbound_state& ob, const std::string& journal,
                 const message_note& note, disposal& out) {
  int number = our_message_number(ctx, note.message);
  if (number < 0) {
    platform::out("\nNot our message, passed over: %s\n", note.message.c_str());
    return false;
  }
  if (!platform::exists(note.message)) return false;  // disposed of already
  msg_header h;
  std::string text;
  if (read_message_file(note.message, h, text) != 0 || (h.attribute & ATTR_SENT))
    return false;
  out = disposal{{note.destination, number, h.attribute, !note.packed, 0}, {}};
  if (!note.packed) {
    std::vector<request_name> names = split_request_subject(field_text(h.subject));
    return !names.empty() && (h.attribute & (ATTR_FILE_REQUEST | ATTR_UPDATE_REQUEST)) &&
           list_written(note.list, note.list_size, names[0].file_name);
  }
  // Only a packet of ours is read back, and cut.
  if (check_journal_target(ctx, journal, note.packet, journal_file::packet) !=
      journal_target::usable)
    return false;
  packed_message packed;
  bool attach = !note.list.empty();
  if (read_packed_message(note.packet, note.offset, packed) != 0 ||
      !is_packed_copy(h, text, attach, packed))
    return false;
  if (!attach || list_written(note.list, note.list_size, "")) return true;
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
// never taken for this run's: unless this run has begun to note in it.
void forget_left_notes(run_context& ctx, const packet_notes& notes) {
  if (ctx.settings.hold_path.empty() || notes.file.is_open()) return;
  const std::string path = packet_journal_path(ctx);
  // What the stopped run wrote, and what was finished of it, on disk before its notes
  // go.
  platform::file_status st;
  if (platform::stat(path, st, platform::file_check::regular_only) == 0 &&
      (platform::sync_file_system(ctx.settings.hold_path) != 0 ||
       platform::remove(path, platform::file_check::regular_only) != 0))
    report_error(ctx, path.c_str());
}

}  // namespace

void finish_noted_messages(run_context& ctx, outbound_state& ob,
                           const std::vector<message_note>& left) {
  disposal_batch batch;
  busy_command command(ob.busy);
  const std::string journal = packet_journal_path(ctx);
  for (const message_note& note : left) {
    disposal d;
    if (!finish_note(ctx, ob, journal, note, d)) continue;
    add_disposal(batch, std::move(d), note.packed ? note.packet : note.list);
  }
  settle_disposals(ctx, ob, batch);
  forget_left_notes(ctx, ob.notes);
}

}  // namespace zarn
