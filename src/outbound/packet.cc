// Packet files: the FTS-0001 type 2 header, the one open packet, merging packets.
#include "outbound/packet.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/failure.h"
#include "outbound/naming.h"
#include "outbound/packet_journal.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_truncate.h"

namespace zarn {
namespace {

constexpr size_t COPY_BUFFER_SIZE = 2048;
constexpr long HEADER_END = static_cast<long>(PKT_HEADER_SIZE);
constexpr uint8_t TERMINATOR[2] = {0, 0};
// A new packet's name while its header is written; no search pattern matches it.
constexpr const char* TEMP_SUFFIX = ".$$$";
// Packets lie in the outbound, which other programs share: a symbolic link or a special
// file under a packet's name is refused rather than followed.
constexpr platform::file_check OUTBOUND = platform::file_check::regular_only;

// True when the last refusal was of a symbolic link or a special file under the name.
bool refused_here() {
  return platform::last_error() == ELOOP || platform::last_error() == EINVAL;
}

void put16(uint8_t* out, int16_t value) {
  uint16_t u = static_cast<uint16_t>(value);
  out[0] = static_cast<uint8_t>(u & 0xff);
  out[1] = static_cast<uint8_t>(u >> 8);
}

// The offset just past the last whole packed message (header and all five strings
// present) of the packet open in `f`: where its terminator belongs. A terminator or
// anything that is not a packed message ends the walk. -1 on a read error.
long end_of_whole_messages(platform::file& f) {
  if (f.seek(HEADER_END, platform::seek_from::start) != 0) return -1;
  std::vector<uint8_t> buf(COPY_BUFFER_SIZE);
  enum class phase { type, header, strings };
  phase at = phase::type;
  long pos = HEADER_END;
  long good_end = HEADER_END;
  int count = 0;
  unsigned type = 0;
  while (true) {
    long n = f.read(buf.data(), buf.size());
    if (n < 0) return -1;
    if (n == 0) return good_end;
    for (long i = 0; i < n; ++i, ++pos) {
      uint8_t b = buf[static_cast<size_t>(i)];
      switch (at) {
        case phase::type:
          type |= unsigned(b) << (8 * count);
          if (++count == 2) {
            if (type != 2) return good_end;
            at = phase::header;
            count = 0;
          }
          break;
        case phase::header:
          if (++count == static_cast<int>(PACKED_MSG_HEADER_SIZE) - 2) {
            at = phase::strings;
            count = 0;
          }
          break;
        case phase::strings:
          if (b == 0 && ++count == 5) {
            good_end = pos + 1;
            at = phase::type;
            count = 0;
            type = 0;
          }
          break;
      }
    }
  }
}

// 1 when the open packet `f` of `size` bytes ends in its terminator, 0 when not, -1 on
// a read error. Costs one two-byte read.
int ends_in_terminator(platform::file& f, long size) {
  if (size < HEADER_END + 2) return 0;
  uint8_t tail[2] = {1, 1};
  if (f.seek(size - 2, platform::seek_from::start) != 0 || f.read(tail, 2) != 2)
    return -1;
  return tail[0] == 0 && tail[1] == 0 ? 1 : 0;
}

enum class append_result { ok, cannot_open, not_a_packet, failed };

// Opens the existing packet `name` for appending into `f`: positioned on its
// terminator when it ends in one; otherwise (a run stopped while writing it) cut back
// to the end of its last whole message and positioned there, with `repaired` set.
// After `failed` the system's error text tells why.
append_result open_for_append(const std::string& name, platform::file& f,
                              bool& repaired) {
  repaired = false;
  if (f.open(name, platform::open_mode::update, platform::file_type::binary, OUTBOUND) !=
      0)
    return append_result::cannot_open;
  long size = f.size();
  if (size < 0) {
    f.close();
    return append_result::failed;
  }
  if (size < HEADER_END) {
    f.close();
    return append_result::not_a_packet;
  }
  int whole = ends_in_terminator(f, size);
  if (whole == 1) {
    if (f.seek(size - 2, platform::seek_from::start) != 0) {
      f.close();
      return append_result::failed;
    }
    return append_result::ok;
  }
  long end = whole < 0 ? -1 : end_of_whole_messages(f);
  if (end < 0) {
    f.close();
    return append_result::failed;
  }
  if (end < size) {
    // The partial message must go: anything left behind the new terminator would be
    // taken for the end of the packet by the next append.
    f.close();
    if (platform::truncate_file(name, end, OUTBOUND) != 0) return append_result::failed;
    if (f.open(name, platform::open_mode::update, platform::file_type::binary,
               OUTBOUND) != 0)
      return append_result::cannot_open;
  }
  if (f.seek(end, platform::seek_from::start) != 0) {
    f.close();
    return append_result::failed;
  }
  repaired = true;
  return append_result::ok;
}

// Copies `length` bytes of `from` to `to`; 0, or -1 when a read or a write fails.
int copy_length(platform::file& from, platform::file& to, char* buffer, size_t size,
                long length) {
  while (length > 0) {
    size_t want = length < static_cast<long>(size) ? static_cast<size_t>(length) : size;
    long got = from.read(buffer, want);
    if (got <= 0) return -1;
    if (to.write(buffer, static_cast<size_t>(got)) < got) return -1;
    length -= got;
  }
  return 0;
}

// Cuts the packet back to `at` and writes its terminator there: after a failed merge
// (the target back to its own messages) and when mending a packet a kill left short.
// 0, or -1 reported.
int end_packet_at(const std::string& name, long at) {
  platform::file f;
  if (platform::truncate_file(name, at, OUTBOUND) != 0 ||
      f.open(name, platform::open_mode::update, platform::file_type::binary, OUTBOUND) !=
          0 ||
      f.seek(at, platform::seek_from::start) != 0 || f.write(TERMINATOR, 2) != 2 ||
      f.sync() != 0 || f.close() != 0) {
    platform::print_error(name.c_str());
    return -1;
  }
  return 0;
}

void cant_create(run_context& ctx, int status = 1) {
  fail(ctx, "\nCan't create OUT file\n");
  ctx.stop(status);
}

}  // namespace

std::array<uint8_t, PKT_HEADER_SIZE> pkt_header::encode() const {
  std::array<uint8_t, PKT_HEADER_SIZE> b{};
  put16(&b[0], orig_node);
  put16(&b[2], dest_node);
  put16(&b[4], year);
  put16(&b[6], month);
  put16(&b[8], day);
  put16(&b[10], hour);
  put16(&b[12], minute);
  put16(&b[14], second);
  put16(&b[16], baud);
  put16(&b[18], packet_type);
  put16(&b[20], orig_net);
  put16(&b[22], dest_net);
  b[24] = product_code;
  b[25] = serial_no;
  for (size_t i = 0; i < password.size(); ++i) b[26 + i] = password[i];
  put16(&b[34], orig_zone);
  put16(&b[36], dest_zone);
  return b;
}

std::array<uint8_t, PACKED_MSG_HEADER_SIZE> packed_msg_header::encode() const {
  std::array<uint8_t, PACKED_MSG_HEADER_SIZE> b{};
  put16(&b[0], message_type);
  put16(&b[2], orig_node);
  put16(&b[4], dest_node);
  put16(&b[6], orig_net);
  put16(&b[8], dest_net);
  put16(&b[10], static_cast<int16_t>(attribute));
  put16(&b[12], cost);
  return b;
}

int open_packet(run_context& ctx, outbound_state& ob, packet_writer& packet,
                const net_address& address, flavour kind, bool report) {
  const int16_t zone = address.zone, net = address.net, node = address.node;
  platform::file& current = packet.file;
  packet.node = address;
  packet.flavour = kind;
  packet.message_start = packet.held_start = -1;
  if (current.is_open()) {
    std::string open_name = current.host_name();
    if (current.close() != 0) report_error(ctx, open_name.c_str());
  }

  if (report) {
    platform::out(" ... To: %d:%d/%d", zone, net, node);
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
  if (!existing) {
    // The packet takes its name only once its whole header is on disk: a run stopped
    // in between leaves this temporary file (taken again by the next creation), never
    // a packet too short to be one, which would stop all later packing.
    std::string temp = name + TEMP_SUFFIX;
    platform::file f;
    if (f.open(temp, platform::open_mode::write, platform::file_type::binary, OUTBOUND) !=
        0) {
      cant_create(ctx);
      return -1;
    }
    platform::out("          ");

    pkt_header h;
    h.orig_node = ctx.own.primary().node;
    h.orig_net = ctx.own.primary().net;
    h.dest_node = node;
    h.dest_net = net;
    platform::local_time t = platform::local_now();
    h.year = static_cast<int16_t>(t.year - 1900);
    h.month = static_cast<int16_t>(t.month);
    h.day = static_cast<int16_t>(t.day);
    h.hour = static_cast<int16_t>(t.hour);
    h.minute = static_cast<int16_t>(t.minute);
    h.second = static_cast<int16_t>(t.second);
    if (const password_entry* p = ob.passwords.find(zone, net, node, address.point)) {
      for (size_t i = 0; i < h.password.size() && i < p->password.size(); ++i)
        h.password[i] = static_cast<uint8_t>(p->password[i]);
    }

    auto bytes = h.encode();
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
  if (start < HEADER_END || end_packet_at(name, start) != 0) {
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

int merge_packet(run_context& ctx, packet_notes& notes, const std::string& source,
                 const std::string& target) {
  // Appending a file to itself would never reach its end.
  if (platform::host_path(source) == platform::host_path(target)) {
    fail(ctx, "\nCan't merge %s into itself\n", source.c_str());
    return -1;
  }

  platform::file from;
  if (from.open(source, platform::open_mode::read, platform::file_type::binary,
                OUTBOUND) != 0) {
    report_error(ctx, source.c_str());
    return -1;
  }
  long size = from.size();
  if (size < 0) {
    report_error(ctx, source.c_str());
    return -1;
  }
  if (size < HEADER_END) {
    fail(ctx, "\nNot a packet: %s\n", source.c_str());
    return -1;
  }
  // A source without its terminator gives only its whole messages, and the target
  // gets a terminator of its own.
  long copy_end = -1;
  int whole = ends_in_terminator(from, size);
  if (whole == 0) copy_end = end_of_whole_messages(from);
  if (whole < 0 || (whole == 0 && copy_end < 0) ||
      from.seek(HEADER_END, platform::seek_from::start) != 0) {
    report_error(ctx, source.c_str());
    return -1;
  }
  if (whole == 0) platform::out("\nRepaired packet %s\n", source.c_str());

  note_packet(ctx, notes, target);
  platform::file to;
  bool repaired = false;
  switch (open_for_append(target, to, repaired)) {
    case append_result::ok:
      break;
    case append_result::not_a_packet:
      fail(ctx, "\nNot a packet: %s\n", target.c_str());
      return -1;
    case append_result::cannot_open:
    case append_result::failed:
      report_error(ctx, target.c_str());
      return -1;
  }
  if (repaired) platform::out("\nRepaired packet %s\n", target.c_str());
  long terminator_at = to.tell();
  // The join's note on disk before any byte of it can be (a failed sync only leaves the
  // mail in both after a power cut).
  if (terminator_at >= 0) {
    note_join(ctx, notes, source, target, terminator_at);
    sync_notes(ctx, notes);
  }

  std::vector<char> buffer(COPY_BUFFER_SIZE);
  int rc;
  if (whole == 1) {
    rc = copy_block(from, to, buffer.data(), buffer.size());
  } else {
    rc = copy_length(from, to, buffer.data(), buffer.size(), copy_end - HEADER_END);
    if (rc == 0 && to.write(TERMINATOR, 2) != 2) rc = -1;
  }
  bool source_failed = from.error();
  from.close();
  // The source goes only once what was copied of it is on disk.
  if (rc == 0 && (to.sync() != 0 || to.close() != 0)) rc = -1;
  if (rc != 0) {
    report_error(ctx, source_failed ? source.c_str() : target.c_str());
    to.close();
    end_packet_at(target, terminator_at);
    return -1;
  }

  if (platform::remove(source, OUTBOUND) != 0) {
    report_error(ctx, source.c_str());
    return -1;
  }
  return 0;
}

int cut_packet_at(const std::string& name, long at) { return end_packet_at(name, at); }

int read_packed_message(const std::string& name, long offset, packed_message& out) {
  out = packed_message{};
  platform::file f;
  if (offset < HEADER_END || f.open(name, platform::open_mode::read) != 0) return -1;
  long size = f.size();
  if (size < offset + long(PACKED_MSG_HEADER_SIZE) ||
      f.seek(offset, platform::seek_from::start) != 0)
    return -1;
  uint8_t raw[PACKED_MSG_HEADER_SIZE];
  if (f.read(raw, sizeof raw) != long(sizeof raw)) return -1;
  auto get16 = [&](size_t at) { return int16_t(uint16_t(raw[at] | (raw[at + 1] << 8))); };
  packed_msg_header& h = out.header;
  h.message_type = get16(0);
  h.orig_node = get16(2);
  h.dest_node = get16(4);
  h.orig_net = get16(6);
  h.dest_net = get16(8);
  h.attribute = uint16_t(get16(10));
  h.cost = get16(12);
  if (h.message_type != 2) return -1;
  std::string* fields[5] = {&out.date_time, &out.to_user, &out.from_user, &out.subject,
                            &out.text};
  std::vector<char> buf(COPY_BUFFER_SIZE);
  long pos = offset + long(sizeof raw);
  size_t field = 0;
  while (field < 5) {
    long n = f.read(buf.data(), buf.size());
    if (n <= 0) return -1;  // the message ends before its last string
    for (long i = 0; i < n && field < 5; ++i, ++pos) {
      if (buf[size_t(i)] == 0)
        ++field;
      else
        fields[field]->push_back(buf[size_t(i)]);
    }
  }
  out.end = pos;
  out.last = pos + 2 == size && ends_in_terminator(f, size) == 1;
  return 0;
}

int repair_packet(const std::string& name) {
  platform::file f;
  if (f.open(name, platform::open_mode::update, platform::file_type::binary, OUTBOUND) !=
      0) {
    platform::print_error(name.c_str());
    return -1;
  }
  long size = f.size();
  if (size >= 0 && size < HEADER_END) return 0;
  long end = size < 0 ? -1 : end_of_whole_messages(f);
  if (end < 0) {
    platform::print_error(name.c_str());
    return -1;
  }
  if (end + 2 == size && ends_in_terminator(f, size) == 1) return 0;
  f.close();
  return end_packet_at(name, end) == 0 ? 1 : -1;
}

int copy_block(platform::file& from, platform::file& to, char* buffer, size_t size) {
  while (true) {
    long got = from.read(buffer, size);
    // A failed read is not the end of the source: the caller must keep it.
    if (got < 0) return -1;
    if (got == 0) return 0;
    if (to.write(buffer, static_cast<size_t>(got)) < got) return -1;
  }
}

}  // namespace zarn
