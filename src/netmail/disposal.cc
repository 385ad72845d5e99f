// Disposing of packed messages once their packets are on disk, and finishing what a
// stopped run had packed but not disposed of.
#include "netmail/disposal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.h"
#include "core/text.h"
#include "netmail/destination.h"
#include "netmail/disposal_journal.h"
#include "netmail/message.h"
#include "netmail/requests.h"
#include "outbound/busy.h"
#include "outbound/outbound_files.h"
#include "outbound/packet.h"
#include "outbound/packet_journal.h"
#include "platform/console.h"
#include "platform/file.h"

namespace zarn {

namespace {

// What dispose_one() gives for a message that another file took the name of since it
// was packed: the new one is left, unsent, for the next run to pack.
constexpr int REPLACED = -2;

int report_replaced(run_context& ctx, const std::string& name) {
  fail(ctx, "\nReplaced since it was packed, left to be packed: %s\n", name.c_str());
  return REPLACED;
}

// Deletes, lists or marks one message. 0, or -1 reported (REPLACED when the name leads
// to another file now).
int dispose_one(run_context& ctx, pack_destination& list, disposal& d) {
  std::string name = ctx.settings.message_path + std::to_string(d.number) + ".MSG";
  if (d.request || (d.attribute & DELETE_MASK)) {
    // Deleted only while its name leads to the file that was packed.
    platform::file_identity packed = d.identity;
    if (d.file.is_open() && d.file.identity(packed) != 0) packed = {};
    d.file.close();
    if (ctx.settings.keep_messages) return list_packed_message(ctx, list, d.number);
    if ((packed.known() ? platform::remove_same(name, packed) : platform::remove(name)) ==
        0)
      return 0;
    if (platform::last_error() == ESTALE) return report_replaced(ctx, name);
    return report_failure(ctx, "\nCan't delete ", name);
  }
  uint16_t attribute = d.attribute | ATTR_SENT;
  uint8_t bytes[2] = {uint8_t(attribute & 0xff), uint8_t(attribute >> 8)};
  if (d.file.is_open()) {
    if (d.file.write_at(MSG_ATTRIBUTE_OFFSET, bytes, 2) != 0 || d.file.close() != 0)
      return report_failure(ctx, "\nError writing ", name);
    return 0;
  }
  platform::file message;
  if (message.open(name, platform::open_mode::update) != 0)
    return report_failure(ctx, "\nError writing ", name);
  platform::file_identity opened;
  if (d.identity.known() && (message.identity(opened) != 0 || !(opened == d.identity)))
    return report_replaced(ctx, name);
  if (message.seek(MSG_ATTRIBUTE_OFFSET, platform::seek_from::start) != 0 ||
      message.write(bytes, 2) != 2 || message.close() != 0)
    return report_failure(ctx, "\nError writing ", name);
  return 0;
}

// Disposes of each, with one packed-message list open at a time for -k. The notes of
// those noted when packed whose disposal failed go to `failed`, when given.
void dispose_all(run_context& ctx, std::vector<disposal>& waiting,
                 std::vector<message_note>* failed = nullptr) {
  std::unique_ptr<pack_destination> list;
  for (disposal& d : waiting) {
    if (!list || !(list->address == d.destination)) {
      list = std::make_unique<pack_destination>();
      list->address = d.destination;
    }
    if (dispose_one(ctx, *list, d) == -1 && failed && !d.note.message.empty())
      failed->push_back(std::move(d.note));
  }
}

// The notes of the batch's messages noted when packed, which a failed sync leaves
// packed and not disposed of.
std::vector<message_note> notes_of(std::vector<disposal>& waiting) {
  std::vector<message_note> notes;
  for (disposal& d : waiting)
    if (!d.note.message.empty()) notes.push_back(std::move(d.note));
  return notes;
}

// The bytes of a message file (a regular file, at least a header long); 0 or -1.
int read_message_bytes(const std::string& path, std::vector<uint8_t>& bytes) {
  platform::file f;
  if (f.open(path, platform::open_mode::read, platform::file_type::binary,
             platform::file_check::regular_only) != 0 ||
      !read_open_message(f, bytes) || bytes.size() < MSG_HEADER_SIZE)
    return -1;
  return 0;
}

// The message file's header and text (up to its first NUL); -1 when it cannot be read.
int read_message_file(const std::string& path, msg_header& header, std::string& text) {
  std::vector<uint8_t> bytes;
  if (read_message_bytes(path, bytes) != 0) return -1;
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
  out = disposal{note.destination, number, h.attribute, !note.packed, 0, {}};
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
    busy_lock lock(ctx, ob.busy, a.zone, a.net, a.node);
    if (!lock.busy() && cut_packet_at(note.packet, note.offset) != 0) note_failure(ctx);
  }
  return false;
}

}  // namespace

void add_disposal(disposal_batch& batch, disposal&& d, const std::string& file,
                  const std::string& list) {
  batch.waiting.push_back(std::move(d));
  // A destination's messages come one after another: most repeat the file just added.
  // The rest of the repeats go at the sync.
  for (const std::string* f : {&file, &list})
    if (!f->empty() && (batch.files.empty() || batch.files.back() != *f))
      batch.files.push_back(*f);
}

void settle_disposals(run_context& ctx, outbound_state& ob, disposal_batch& batch) {
  if (batch.waiting.empty()) {
    batch.files.clear();
    return;
  }
  // The packets' bytes, the flow and request files' lines, and the names of files made
  // for them, on disk together; and the packet journal's notes of them, without which
  // the next run after a power cut would pack them again beside their copies.
  if (ob.notes.file.is_open() && flush_notes(ctx, ob.notes) == 0)
    batch.files.push_back(ob.notes.file.host_name());
  std::sort(batch.files.begin(), batch.files.end());
  batch.files.erase(std::unique(batch.files.begin(), batch.files.end()),
                    batch.files.end());
  std::string failed;
  if (platform::sync_files(batch.files, failed) != 0) {
    report_failure(ctx, "\nError writing ", failed);
    // Their notes stand after the last D: the next run finds them there.
    note_undisposed(ob.notes, notes_of(batch.waiting), true);
    batch.waiting.clear();
    batch.files.clear();
    return;
  }
  // Once the journal holds the batch, a power cut that loses a disposal has the next run
  // make it again.
  const bool noted =
      batch.journal && note_disposals(ctx, *batch.journal, batch.waiting) == 0;
  std::vector<message_note> undone;
  dispose_all(ctx, batch.waiting, &undone);
  // Packed whole and on disk, not disposed of: the next run finishes them.
  note_undisposed(ob.notes, std::move(undone));
  bool synced = true;
  if (!noted) {
    // The disposals on disk before the packet journal forgets the batch's notes, and
    // before anything moves the batch's packets: a mark that a power cut lost would
    // have the message packed again beside the copy a later step took on.
    synced = platform::sync_file_system(ctx.settings.message_path.empty()
                                            ? std::string(".")
                                            : ctx.settings.message_path) == 0;
    if (synced && ctx.settings.keep_messages)
      for (const std::string& file : batch.files)
        if (platform::sync_file_system(file.substr(0, file.find_last_of('/') + 1)) != 0)
          synced = false;
  }
  if (synced)
    note_disposed(ctx, ob.notes);
  else
    report_error(ctx, ctx.settings.message_path.c_str());
  batch.waiting.clear();
  batch.files.clear();
}

void finish_disposal_journal(run_context& ctx) {
  disposal_journal journal;
  std::vector<disposal> records;
  if (take_disposal_journal(ctx, journal, records) == journal_found::finish) {
    std::vector<disposal> lost;
    for (const disposal& noted : records) {
      // Only the message the note was written for, never one that took its number.
      std::string name =
          ctx.settings.message_path + std::to_string(noted.number) + ".MSG";
      std::vector<uint8_t> bytes;
      if (read_message_bytes(name, bytes) != 0) continue;
      msg_header h = msg_header::decode(bytes.data());
      if ((h.attribute & ATTR_SENT) ||
          message_hash(bytes.data(), bytes.size()) != noted.hash)
        continue;
      lost.push_back(disposal{
          noted.destination, noted.number, h.attribute, noted.request, noted.hash, {}});
    }
    dispose_all(ctx, lost);
    drop_disposal_journal(ctx, journal);
  }
}

void start_disposal_journal(run_context& ctx, disposal_journal& journal,
                            disposal_batch& batch) {
  std::vector<disposal> records;
  // What finish_disposal_journal() left: none, or one to carry on. Another run's,
  // written since, goes through in full.
  if (take_disposal_journal(ctx, journal, records) == journal_found::finish) {
    journal.failed = true;
    return;
  }
  batch.journal = &journal;
}

void finish_noted_messages(run_context& ctx, outbound_state& ob) {
  disposal_batch batch;
  busy_command command(ob.busy);
  const std::string journal = packet_journal_path(ctx);
  for (const message_note& note : ob.notes.left) {
    disposal d;
    if (!finish_note(ctx, ob, journal, note, d)) continue;
    add_disposal(batch, std::move(d), note.packed ? note.packet : note.list);
  }
  settle_disposals(ctx, ob, batch);
  forget_left_notes(ctx, ob.notes);
}

}  // namespace zarn
