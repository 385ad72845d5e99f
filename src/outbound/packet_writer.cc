// The one open packet: created whole under a temporary name, appended to message by
// message, each message committed or cut off again.
#include "outbound/packet_writer.h"

#include <cerrno>
#include <string>

#include "core/failure.h"
#include "outbound/naming.h"
#include "outbound/packet_journal.h"
#include "outbound/packet_repair.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace zarn {
namespace {

constexpr long HEADER_END = static_cast<long>(PKT_HEADER_SIZE);
constexpr const uint8_t* TERMINATOR = PKT_TERMINATOR;
// A new packet's name while its header is written; no search pattern matches it.
constexpr const char* TEMP_SUFFIX = ".$$$";
// Packets lie in the outbound, which other programs share: a symbolic link or a special
// file under a packet's name is refused rather than followed.
constexpr platform::file_check OUTBOUND = platform::file_check::regular_only;

// True when the last refusal was of a symbolic link or a special file under the name.
bool refused_here() {
  return platform::last_error() == ELOOP || platform::last_error() == EINVAL;
}

void cant_create(run_context& ctx, int status = 1) {
  fail(ctx, "\nCan't create OUT file\n");
  ctx.stop(status);
}

// Shows where the packed messages go: " ... To: 1:2/3 (CM)".
void show_destination(const net_address& a, flavour kind) {
  platform::out(" ... To: %s", address_text(a).c_str());
  switch (kind) {
    case flavour::crash:
      platform::out(" (CM)");
      break;
    case flavour::hold:
      platform::out(" (HOLD)");
      break;
    case flavour::normal:
      platform::out(" (NORM)");
      break;
    default:
      break;
  }
}

// Our address a packet for `zone` comes from: the first of ours in that zone, else the
// primary address in our zone.
net_address origin_for(const run_context& ctx, int16_t zone) {
  const own_addresses& own = ctx.own;
  for (int i = 0; i < own.count && i < OWN_ADDRESS_MAX; ++i)
    if (own.entries[size_t(i)].zone == zone) return own.entries[size_t(i)];
  net_address primary = own.primary();
  if (ctx.settings.zone != 0) primary.zone = ctx.settings.zone;
  return primary;
}

// The header of a new packet to `a` from our address in its zone, made now, with the
// system's packet password.
pkt_header new_header(const run_context& ctx, const outbound_state& ob,
                      const net_address& a) {
  // Zone 0 stands for our own zone's directory (host packets of hostroute).
  const int16_t dest_zone = a.zone <= 0 ? ctx.settings.zone : a.zone;
  const net_address from = origin_for(ctx, dest_zone);
  pkt_header h;
  h.orig_zone = from.zone;
  h.orig_net = from.net;
  h.orig_node = from.node;
  h.orig_point = from.point;
  h.dest_zone = dest_zone;
  h.dest_net = a.net;
  h.dest_node = a.node;
  h.dest_point = a.point;
  platform::local_time t = platform::local_now();
  h.year = static_cast<int16_t>(t.year);
  h.month = static_cast<int16_t>(t.month);
  h.day = static_cast<int16_t>(t.day);
  h.hour = static_cast<int16_t>(t.hour);
  h.minute = static_cast<int16_t>(t.minute);
  h.second = static_cast<int16_t>(t.second);
  if (const password_entry* p = ob.passwords.find(a.zone, a.net, a.node, a.point)) {
    for (size_t i = 0; i < h.password.size() && i < p->password.size(); ++i)
      h.password[i] = static_cast<uint8_t>(p->password[i]);
  }
  return h;
}

// Makes the packet `name` for `a` and opens it in `current`, positioned after its
// header. The packet takes its name only once its whole header is on disk: a run
// stopped in between leaves this temporary file (taken again by the next creation),
// never a packet too short to be one, which would stop all later packing. 0, or -1
// with the run stopped.
int create_packet(run_context& ctx, const outbound_state& ob, platform::file& current,
                  const std::string& name, const net_address& a) {
  std::string temp = name + TEMP_SUFFIX;
  platform::file f;
  if (f.open(temp, platform::open_mode::write, platform::file_type::binary, OUTBOUND) !=
      0) {
    cant_create(ctx);
    return -1;
  }
  platform::out("          ");
  auto bytes = new_header(ctx, ob, a).encode();
  // A new packet is whole from the start: header and terminator, which the first
  // message takes the place of, so that one left without messages is never sent cut.
  if (f.write(bytes.data(), bytes.size()) != static_cast<long>(bytes.size()) ||
      f.write(TERMINATOR, 2) != 2 || f.close() != 0 ||
      platform::rename(temp, name, OUTBOUND) != 0) {
    report_error(ctx, name.c_str());
    f.close();
    platform::remove(temp, OUTBOUND);
    cant_create(ctx);
    return -1;
  }
  if (current.open(name, platform::open_mode::update, platform::file_type::binary,
                   OUTBOUND) != 0 ||
      current.seek(HEADER_END, platform::seek_from::start) != 0) {
    report_error(ctx, name.c_str());
    current.close();
    platform::remove(name, OUTBOUND);  // nothing but the header we wrote
    cant_create(ctx);
    return -1;
  }
  return 0;
}

// Opens the existing packet `name` in `current` for the next message, mending it first
// when a kill left it cut. 0, or -1 (reported and counted).
int reopen_packet(run_context& ctx, platform::file& current, const std::string& name,
                  bool report) {
  bool repaired = false;
  append_result r = open_for_append(name, current, repaired);
  if (report) platform::out(" (APPEND)");
  switch (r) {
    case append_result::ok:
      if (repaired) platform::out("\nRepaired packet %s\n", name.c_str());
      return 0;
    case append_result::not_a_packet:
      fail(ctx, "\nNot a packet: %s\n", name.c_str());
      return -1;
    case append_result::failed:
      report_error(ctx, name.c_str());
      return -1;
    case append_result::cannot_open:
      break;
  }
  return -1;
}

}  // namespace

int open_packet(run_context& ctx, outbound_state& ob, packet_writer& packet,
                const net_address& address, flavour kind, bool report) {
  platform::file& current = packet.file;
  packet.node = address;
  packet.flavour = kind;
  packet.message_start = packet.held_start = -1;
  if (current.is_open()) {
    std::string open_name = current.host_name();
    if (current.close() != 0) report_error(ctx, open_name.c_str());
  }
  if (report) show_destination(address, kind);

  std::string name = node_files_base(ctx, address) + "." + packet_letter(kind) + "UT";
  if (check_path(ctx, name) != 0) {
    // A formed path that does not fit ends the run with the failure status, the one a
    // route or archive line that meets such a path leads to.
    cant_create(ctx, 2);
    return -1;
  }

  // Noted before any byte goes into it, so that a kill can be mended.
  note_packet(ctx, ob.notes, name);
  platform::file_status status;
  const bool existing = platform::stat(name, status, OUTBOUND) == 0;
  if (!existing && refused_here()) {
    // A link or a special file under the packet's name is left alone; the messages
    // for it wait.
    report_error(ctx, name.c_str());
    return -1;
  }
  if (!existing) return create_packet(ctx, ob, current, name, address);
  return reopen_packet(ctx, current, name, report);
}

int begin_message(packet_writer& packet, const packed_msg_header& header) {
  platform::file& f = packet.file;
  packet.message_start = f.tell();
  if (packet.held_start < 0) packet.held_start = packet.message_start;
  auto bytes = header.encode();
  return f.write(bytes.data(), bytes.size()) == long(bytes.size()) ? 0 : -1;
}

int put_string(packet_writer& packet, std::string_view text, size_t max_chars) {
  platform::file& f = packet.file;
  if (text.size() > max_chars) text = text.substr(0, max_chars);
  if (f.write(text.data(), text.size()) != long(text.size())) return -1;
  return f.write("", 1) == 1 ? 0 : -1;
}

int put_body(packet_writer& packet, std::string_view text) {
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul + 1);
  platform::file& to = packet.file;
  if (!text.empty() && to.write(text.data(), text.size()) != long(text.size())) return -1;
  if (nul == std::string_view::npos && to.write("", 1) != 1) return -1;
  return 0;
}

int commit_message(packet_writer& packet) {
  platform::file& f = packet.file;
  long end = f.tell();
  if (end < 0 || f.write(TERMINATOR, 2) != 2 || f.flush() != 0 ||
      f.seek(end, platform::seek_from::start) != 0)
    return -1;
  packet.message_start = packet.held_start = -1;
  return 0;
}

void hold_message(packet_writer& packet) { packet.message_start = -1; }

void abandon_message(run_context& ctx, outbound_state& ob, packet_writer& packet) {
  platform::file& f = packet.file;
  const long start = packet.held_start >= 0 ? packet.held_start : packet.message_start;
  packet.message_start = packet.held_start = -1;
  std::string name = f.host_name();
  f.clear_error();
  f.close();  // may fail once more; whatever it wrote is cut off below
  if (start < HEADER_END || cut_packet_at(name, start) != 0) {
    if (start < HEADER_END) platform::print_error(name.c_str());
    note_failure(ctx);  // the packet may hold part of the message
    return;
  }
  open_packet(ctx, ob, packet, packet.node, packet.flavour, false);
}

int close_packet(packet_writer& packet) {
  platform::file& f = packet.file;
  if (!f.is_open()) return 0;
  std::string name = f.host_name();
  int rc = 0;
  if (f.write(TERMINATOR, 2) != 2) rc = -1;
  if (f.close() != 0) rc = -1;
  if (rc != 0) platform::print_error(name.c_str());
  return rc;
}

}  // namespace zarn
