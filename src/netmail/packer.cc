// The message packer: queued messages into packets, attaches into flow files, and the
// disposal of every message once what was packed from it is on disk.
#include "netmail/packer.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.h"
#include "core/text.h"
#include "netmail/destination.h"
#include "netmail/disposal.h"
#include "netmail/disposal_journal.h"
#include "netmail/message.h"
#include "netmail/requests.h"
#include "outbound/busy.h"
#include "outbound/flow_file.h"
#include "outbound/naming.h"
#include "outbound/packet.h"
#include "outbound/packet_journal.h"
#include "outbound/packet_writer.h"
#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/file.h"
#include "platform/file_truncate.h"
#include "platform/lookup_burst.h"

namespace zarn {

namespace {

constexpr uint16_t PACKED_ATTRIBUTE_MASK = 0xFA97;

// The packer's state for the destination being packed.
struct destination_run {
  pack_destination files;
  // The destination's packets, one for each flavour, each kept open once met, so that
  // crash and hold messages among the others cost no reopening; `current` is the one
  // messages go to now.
  std::array<packet_writer, 4> packets{};
  packet_writer* current = &packets[0];
  packet_writer& packet() { return *current; }
  std::string flow_name;       // set once the flow file is open
  std::string flow_name_host;  // its host path
  disposal_batch& batch;       // the run's messages waiting to be disposed of
  // Messages whole in the packet's buffer, not yet on the system: queued for disposal
  // once they are.
  std::vector<disposal> held;
};

enum class step_result { next, stop };

// Where the file part of an attached name begins: after its last backslash or slash,
// or after its drive colon when it has neither.
size_t file_part_start(std::string_view name) {
  size_t sep = name.find_last_of("\\/");
  if (sep == std::string_view::npos) sep = name.find_last_of(':');
  return sep == std::string_view::npos ? 0 : sep + 1;
}

// The attach steps: lists every file the subject names in the destination's flow file
// and builds the subject that goes into the packet. The flow-file lines are collected
// in `lines`, to be written only once the packed message is whole. -1 (reported) when
// the flow file could not be opened; the subject is built all the same.
int attach_files(run_context& ctx, destination_run& d, const msg_header& header,
                 flavour kind, std::string& subject, std::vector<std::string>& lines) {
  int result = 0;
  platform::file& flow = d.files.flow_file;
  if (!flow.is_open()) {
    const net_address& a = d.files.address;
    std::string name = node_files_base(ctx, a) + "." + flow_letter(kind) + "LO";
    if (check_path(ctx, name) != 0) {
      result = -1;
    } else if (open_list_end(name, flow) != 0) {
      result = report_failure(ctx, "\nCan't open ", name);
    } else {
      d.flow_name = name;
      d.flow_name_host = flow.host_name();
    }
  }

  std::string_view stored = field_text(header.subject);
  size_t pos = 0;
  while (pos < stored.size()) {
    if (stored[pos] == ' ') {
      ++pos;
      continue;
    }
    size_t end = stored.find(' ', pos);
    if (end == std::string_view::npos) end = stored.size();
    std::string name(stored.substr(pos, end - pos));
    pos = end;

    platform::dir_search search;
    platform::find_entry entry;
    if (platform::find_first(search, name, entry) != 0) {
      fail(ctx, " can't find file '%s' - not sent\n", name.c_str());
      continue;
    }
    size_t split = file_part_start(name);
    std::string directory = name.substr(0, split);
    subject += name.substr(split);
    subject += ' ';
    do {
      // The mailer reads these lines on the host, from its own working directory.
      std::string line = platform::host_path(directory + entry.name);
      if (has_control_char(line)) {
        // It would put a line of its own into the flow file: nothing of this message's
        // is listed, and the message stays.
        fail(ctx, "\nControl character in the path of attached file %s\n",
             entry.name.c_str());
        result = -1;
        continue;
      }
      lines.push_back(line + "\n");
    } while (platform::find_next(search, entry) == 0);
  }
  return result;
}

// Lists the attached files in the open flow file and hands them to the system; 0, or
// -1 (reported).
int write_flow_lines(run_context& ctx, destination_run& d,
                     const std::vector<std::string>& lines) {
  platform::file& flow = d.files.flow_file;
  bool ok = true;
  for (const std::string& line : lines) {
    if (flow.write_text(line) != 0) {
      ok = false;
      break;
    }
  }
  if (flow.flush() != 0) ok = false;
  if (ok) return 0;
  flow.clear_error();  // the next message's lines may well get through
  return report_failure(ctx, "\nError writing ", d.flow_name);
}

// Hands the messages held in the packet's buffer to the system, their notes first, and
// queues their disposals. When that fails they are cut off the packet again, reported,
// and stay for a later run.
void flush_held(run_context& ctx, outbound_state& ob, destination_run& d) {
  packet_writer& pkt = d.packet();
  if (pkt.held_start < 0 || !pkt.is_open()) return;
  flush_notes(ctx, ob.notes);  // without them a kill could only send them twice
  if (commit_message(pkt) == 0) {
    const std::string& packet = pkt.file.host_name();
    note_written(ob.notes, packet);  // a batch may have synced it since their notes
    for (disposal& h : d.held) add_disposal(d.batch, std::move(h), packet);
  } else {
    for (const disposal& h : d.held)
      report_failure(ctx, "\nError packing ",
                     ctx.settings.message_path + std::to_string(h.number) + ".MSG");
    abandon_message(ctx, ob, pkt);
  }
  d.held.clear();
}

// Closes the destination's packets after what they hold; 0 or -1.
int end_packets(run_context& ctx, outbound_state& ob, destination_run& d) {
  flush_held(ctx, ob, d);
  int rc = 0;
  for (packet_writer& p : d.packets)
    if (close_packet(p) != 0) rc = -1;
  return rc;
}

// The destination's packet of `kind`.
packet_writer& packet_of(destination_run& d, flavour kind) {
  switch (kind) {
    case flavour::crash:
      return d.packets[1];
    case flavour::hold:
      return d.packets[2];
    case flavour::direct:
      return d.packets[3];
    default:
      return d.packets[0];
  }
}

// Makes the packet of `kind` the one messages go to, opened when it is not open yet;
// what is held in the buffer of the one before goes to the system first. One already
// open is shown as a reopened one is.
void use_packet(run_context& ctx, outbound_state& ob, destination_run& d, flavour kind) {
  packet_writer& next = packet_of(d, kind);
  if (&next != d.current) flush_held(ctx, ob, d);
  d.current = &next;
  if (next.is_open())
    show_open_packet(next);
  else
    open_packet(ctx, ob, next, d.files.address, kind, true);
}

// Room left for a message in the packet's buffer before it hands its bytes over.
constexpr size_t HOLD_MAX = platform::file::WRITE_BUFFER_SIZE - 256;

// Opens the stored message `name` (through the file the scan kept open, when it kept
// one) and reads it whole into `bytes`: what is packed is what its hash is taken of.
// False (reported and counted) when it cannot be read.
bool read_stored(run_context& ctx, const std::string& name, platform::handle&& scanned,
                 platform::file& message, std::vector<uint8_t>& bytes) {
  if (scanned.is_open()) {
    message.adopt(std::move(scanned), name);
  } else if (message.open(name, platform::open_mode::update) != 0) {
    report_failure(ctx, "\nCan't open ", name);
    return false;
  }
  if (!read_open_message(message, bytes) || bytes.size() < MSG_HEADER_SIZE) {
    report_failure(ctx, "\nHeader corrupted ", name);
    return false;
  }
  return true;
}

// A file or update request: its lines written to the request file, the message queued
// for disposal with it.
void pack_request(run_context& ctx, outbound_state& ob, destination_run& d, int number,
                  platform::file& message, const msg_header& header,
                  const std::string& name, const std::vector<uint8_t>& bytes) {
  const net_address& a = d.files.address;
  disposal request{{a,
                    number,
                    header.attribute,
                    true,
                    message_hash(bytes.data(), bytes.size()),
                    {},
                    -1},
                   {}};
  message.identity(request.identity);
  // With its note, which is noted again should its disposal fail.
  if (write_requests(ctx, ob.notes, d.files, message, header, name, &request.note) != 0)
    return;
  request.where = request.note.list;
  request.at = request.note.list_size;
  add_disposal(d.batch, std::move(request), d.files.request_file.host_name(),
               // an update request's log line is on disk before it is disposed of
               (header.attribute & ATTR_UPDATE_REQUEST)
                   ? platform::host_path(outbound_dir(ctx, a.zone) + "requests.upd")
                   : std::string());
}

// The flavour decision: crash and hold messages always go to their packet, which the
// packer takes again (kept open); all others go into whatever packet was taken last.
// Opens the packet of `kind`; false when the run stops.
bool open_for_message(run_context& ctx, outbound_state& ob, destination_run& d,
                      const msg_header& header, flavour& kind) {
  kind = d.files.base_flavour;
  if (header.attribute & (ATTR_HOLD | ATTR_CRASH)) {
    kind = (header.attribute & ATTR_HOLD) ? flavour::hold : flavour::crash;
    use_packet(ctx, ob, d, kind);
    if (ctx.stopped) return false;
  }
  if (!d.packet().is_open()) {
    use_packet(ctx, ob, d, kind);
    if (ctx.stopped) return false;
    if (!d.packet().is_open()) {
      fail(ctx, "OPEN");
      return false;
    }
  }
  return true;
}

// Notes the message before its bytes go, so that a stopped run's next run disposes of
// a message it finds whole in the packet instead of packing it again: with the flow
// file its files go to when `listed`. Handed to the system at once unless `hold`. The
// note, or one with no message when it could not be written.
message_note note_packing(run_context& ctx, outbound_state& ob, destination_run& d,
                          const platform::file& message, bool listed, bool hold) {
  packet_writer& pkt = d.packet();
  message_note note;
  note.packet = pkt.file.host_name();
  note.offset = pkt.file.tell();
  note.destination = d.files.address;
  note.message = message.host_name();
  if (listed && d.files.flow_file.is_open()) {
    note.list = d.files.flow_file.host_name();
    note.list_size = d.files.flow_file.size();
  }
  // Without the note the message is packed all the same; only a kill could then send
  // it twice.
  const bool noted = note.offset >= 0 && note.list_size >= (note.list.empty() ? -1 : 0) &&
                     note_message(ctx, ob.notes, note, !hold) == 0;
  if (!noted) note.message.clear();
  return note;
}

// Writes the packed message (header, strings, text) into the open packet, committed
// unless `hold`. False when a write failed: reported, and the message cut off again
// with those held before it, which are packed again later.
bool write_packed(run_context& ctx, outbound_state& ob, destination_run& d,
                  const msg_header& header, const std::string& subject,
                  const std::vector<uint8_t>& bytes, bool hold, const std::string& name) {
  packet_writer& pkt = d.packet();
  packed_msg_header packed;
  packed.orig_node = header.orig_node;
  packed.dest_node = header.dest_node;
  packed.orig_net = header.orig_net;
  packed.dest_net = header.dest_net;
  packed.attribute = header.attribute & PACKED_ATTRIBUTE_MASK;
  if (begin_message(pkt, packed) != 0) {
    report_error(ctx, "\nError writing header");
    d.held.clear();  // cut off with it: packed again later
    abandon_message(ctx, ob, pkt);
    return false;
  }
  bool written =
      put_string(pkt, field_text(header.date_time), PACKED_DATE_MAX) == 0 &&
      put_string(pkt, field_text(header.to_user), PACKED_NAME_MAX) == 0 &&
      put_string(pkt, field_text(header.from_user), PACKED_NAME_MAX) == 0 &&
      put_string(pkt, subject, PACKED_SUBJECT_MAX) == 0 &&
      put_body(pkt, std::string_view(
                        reinterpret_cast<const char*>(bytes.data()) + MSG_HEADER_SIZE,
                        bytes.size() - MSG_HEADER_SIZE)) == 0 &&
      (hold || commit_message(pkt) == 0);
  if (written) return true;
  report_failure(ctx, "\nError packing ", name);
  for (const disposal& h : d.held)
    report_failure(ctx, "\nError packing ",
                   ctx.settings.message_path + std::to_string(h.number) + ".MSG");
  d.held.clear();
  abandon_message(ctx, ob, pkt);
  return false;
}

// Takes back an attach packed whole whose files could not be listed: the packet cut
// back to where the message began (`note`), the flow file to its size before.
void take_back_attach(run_context& ctx, outbound_state& ob, destination_run& d,
                      const message_note& note) {
  if (take_back_lines(d.files.flow_file, note.list_size) != 0)
    report_error(ctx, d.flow_name.c_str());
  packet_writer& pkt = d.packet();
  if (note.offset < 0) {
    note_failure(ctx);  // where it began is not known: it stays in the packet
    return;
  }
  pkt.message_start = note.offset;
  abandon_message(ctx, ob, pkt);
}

// Queues the packed message for disposal: with the messages held in the packet's
// buffer, or at once. Kept open, the message is marked through the descriptor it was
// read by: no second open, and never another file that took its name since. Not kept
// open, the file is known by its identity, and only that file is disposed of. With its
// note, which is noted again should its disposal fail.
void queue_packed(destination_run& d, int number, const msg_header& header,
                  const std::vector<uint8_t>& bytes, platform::file& message, bool hold,
                  bool attach, message_note&& note) {
  disposal done{{d.files.address,
                 number,
                 header.attribute,
                 false,
                 message_hash(bytes.data(), bytes.size()),
                 {},
                 -1},
                platform::may_keep_open() ? message.release() : platform::handle()};
  if (!done.file.is_open()) message.identity(done.identity);
  // Where its packed copy is, for the disposal journal.
  done.where = note.packet;
  done.at = note.offset;
  done.note = std::move(note);
  if (hold) {
    hold_message(d.packet());
    d.held.push_back(std::move(done));
  } else {
    add_disposal(d.batch, std::move(done), d.packet().file.host_name(),
                 attach ? d.flow_name_host : std::string());
  }
}

step_result pack_one(run_context& ctx, outbound_state& ob, destination_run& d, int number,
                     std::vector<uint8_t>& bytes, platform::handle&& scanned) {
  // "\r%-4d ": formatted here, for it is shown for every message.
  std::string shown = "\r";
  append_decimal(shown, number);
  if (shown.size() < 5) shown.append(5 - shown.size(), ' ');
  shown += ' ';
  platform::direct(shown.c_str());
  std::string name = ctx.settings.message_path + std::to_string(number) + ".MSG";
  // Whole in a packet already, its disposal failed in this run: not packed again.
  if (!ob.notes.undisposed.empty() &&
      noted_undisposed(ob.notes, platform::host_path(name)))
    return step_result::next;
  platform::file message;
  if (!read_stored(ctx, name, std::move(scanned), message, bytes))
    return step_result::next;
  msg_header header = msg_header::decode(bytes.data());
  if (header.attribute & ATTR_SENT) return step_result::next;
  // Kept and listed by an earlier run, it waits there: packed again, it would be sent
  // again.
  if (ctx.settings.keep_messages &&
      packed_and_listed(d.files, number, (header.attribute & DELETE_MASK) != 0))
    return step_result::next;
  if (header.attribute & ATTR_FILE_ATTACHED) d.files.base_flavour = flavour::direct;
  if (header.attribute & (ATTR_FILE_REQUEST | ATTR_UPDATE_REQUEST)) {
    pack_request(ctx, ob, d, number, message, header, name, bytes);
    return step_result::next;
  }
  const bool attach = (header.attribute & ATTR_FILE_ATTACHED) &&
                      (header.attribute & (ATTR_LOCAL | ATTR_IN_TRANSIT));
  // A line end in an attached name would put a line of its own into the flow file: the
  // message is not packed, and waits.
  if (attach && has_control_char(field_text(header.subject))) {
    fail(ctx, "\nControl character in an attached file's name in %s: message left\n",
         name.c_str());
    return step_result::next;
  }
  flavour kind;
  if (!open_for_message(ctx, ob, d, header, kind)) return step_result::stop;

  packet_writer& pkt = d.packet();
  std::string subject(field_text(header.subject));
  std::vector<std::string> flow_lines;
  bool attach_ok = true;
  if (attach) {
    subject.clear();
    attach_ok = attach_files(ctx, d, header, kind, subject, flow_lines) == 0;
    // Packed without its files listed, it could never be disposed of, and every run
    // would pack it again: it waits, reported, until they can be.
    if (!attach_ok) return step_result::next;
  }
  // Small messages are held and go to the system together; an attach goes at once,
  // and so does one too large to be held, after what is held before it.
  const size_t packed_size = PACKED_MSG_HEADER_SIZE + PACKED_DATE_MAX +
                             2 * PACKED_NAME_MAX + PACKED_SUBJECT_MAX + 4 + bytes.size() +
                             2;
  const bool hold = !attach && packed_size <= HOLD_MAX;
  if (!hold || pkt.file.buffered() + packed_size > HOLD_MAX) flush_held(ctx, ob, d);
  message_note note = note_packing(ctx, ob, d, message, attach && attach_ok, hold);
  if (!write_packed(ctx, ob, d, header, subject, bytes, hold, name))
    return ctx.stopped ? step_result::stop : step_result::next;
  ctx.totals.count_packed(packet_letter(pkt.flavour));
  // The files are listed only for a message that is whole in its packet, so that a
  // message packed again later does not send them twice.
  if (attach && write_flow_lines(ctx, d, flow_lines) != 0) {
    // An attach whose files could not be listed stays, so that they are not lost; cut
    // off its packet again, and its lines off the flow file, so that a later run packs
    // and lists it once.
    take_back_attach(ctx, ob, d, note);
    return step_result::next;
  }
  queue_packed(d, number, header, bytes, message, hold, attach, std::move(note));
  return step_result::next;
}

// Notes every packet the queue's destinations may get, with one sync of the journal.
void note_queue_packets(run_context& ctx, outbound_state& ob, const dest_queue& queue) {
  std::vector<std::string> names;
  constexpr flavour KINDS[] = {flavour::normal, flavour::crash, flavour::hold,
                               flavour::direct};
  for (const dest_entry& e : queue.entries) {
    const net_address& a = e.address;
    std::string base = node_files_base(ctx, a) + ".";
    for (flavour kind : KINDS) names.push_back(base + packet_letter(kind) + "UT");
  }
  note_packets(ctx, ob.notes, names, false);
}

}  // namespace

void pack_messages(run_context& ctx, outbound_state& ob, dest_queue& queue) {
  // The one message buffer lives for the whole of packing.
  std::vector<uint8_t> bytes;
  note_queue_packets(ctx, ob, queue);

  disposal_batch batch;
  disposal_journal journal;
  // The packer moves no packet: marks an earlier run left to the system wait for the
  // end of packing, which carries them on with this run's.
  ob.busy.unsynced_marks.clear();
  // With -k the lists of kept messages are synced with each batch as before.
  if (!ctx.settings.keep_messages) start_disposal_journal(ctx, journal, batch);
  busy_command command(ob.busy);
  for (auto it = queue.entries.rbegin(); it != queue.entries.rend(); ++it) {
    // The mailer may be sending the node's files now: its messages wait for a later run.
    busy_lock lock(ctx, ob.busy, it->address);
    if (lock.busy()) continue;
    destination_run d{pack_destination{}, {},    nullptr, std::string(),
                      std::string(),      batch, {}};
    d.current = &d.packets[0];
    d.files.address = it->address;
    if (ctx.settings.keep_messages) read_packed_list(ctx, d.files);
    bool stopped = false;
    for (int16_t number : it->message_numbers) {
      // The message's lookups (its file, its packet, its lists) read the watches once.
      platform::lookup_burst burst;
      platform::handle scanned;
      if (!queue.files.empty()) scanned = std::move(queue.files[size_t(number)]);
      stopped =
          pack_one(ctx, ob, d, number, bytes, std::move(scanned)) == step_result::stop;
      if (stopped) break;
      if (batch.waiting.size() >= DISPOSAL_BATCH) {
        // The batch's D says that every message noted so far is disposed of: those
        // still held in the packet's buffer, noted already, join it first, or a kill
        // before the next batch would leave them whole in the packet and forgotten.
        flush_held(ctx, ob, d);
        settle_disposals(ctx, ob, batch);
      }
    }
    if (!stopped) platform::out("\n");
    if (end_packets(ctx, ob, d) != 0) note_failure(ctx);
    d.files.flow_file.close();
    d.files.request_file.close();
    // After a stop, what is whole in its packet is disposed of all the same.
    if (stopped) break;
  }
  settle_disposals(ctx, ob, batch);
  retry_failed_disposals(ctx, ob, batch);
  // Marks left to the system are synced before anything moves the packets they stand
  // for (see netmail/disposal_journal.h).
  if (end_disposal_journal(ctx, journal)) ob.busy.unsynced_marks = message_dir(ctx);
  queue.entries.clear();
  queue.index.clear();
  queue.files.clear();
}

}  // namespace zarn
