// Messages read back from the packets a journal names.
#include "recovery/packed_copy.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "outbound/outbound_files.h"
#include "outbound/packet.h"
#include "platform/file.h"

namespace zarn {

namespace {

std::string cut(std::string_view text, size_t max_chars) {
  // The min only spells out the bound: text shorter than max_chars comes back whole.
  return std::string(text.substr(0, std::min(text.size(), max_chars)));
}

// True when `packed` is what the packer makes of the message: a note is taken only for
// the message it was written for, never for one that took its number since.
bool is_packed_copy(const stored_copy& m, bool attach, const packed_message& packed) {
  const msg_header& h = m.header;
  const packed_msg_header& p = packed.header;
  // The stored date, names and subject are cut to the packet's limits before comparing, so a field
  // longer than its limit still matches its shortened copy. The text must match in full, and an
  // attach's subject is left out because the packer rewrites it.
  return p.orig_node == h.orig_node && p.dest_node == h.dest_node &&
         p.orig_net == h.orig_net && p.dest_net == h.dest_net &&
         packed.date_time == cut(field_text(h.date_time), PACKED_DATE_MAX) &&
         packed.to_user == cut(field_text(h.to_user), PACKED_NAME_MAX) &&
         packed.from_user == cut(field_text(h.from_user), PACKED_NAME_MAX) &&
         (attach || packed.subject == cut(field_text(h.subject), PACKED_SUBJECT_MAX)) &&
         packed.text == m.text;
}

}  // namespace

int read_stored_copy(const std::string& path, stored_copy& out,
                     std::vector<uint8_t>* all) {
  std::vector<uint8_t> bytes;
  if (read_stored_message(path, bytes) != 0) return -1;
  out.header = msg_header::decode(bytes.data());
  std::string_view rest(reinterpret_cast<const char*>(bytes.data()) + MSG_HEADER_SIZE,
                        bytes.size() - MSG_HEADER_SIZE);
  // Without a NUL, find gives npos and substr takes everything after the header.
  out.text = std::string(rest.substr(0, rest.find('\0')));
  // Moved out last, since `rest` points into these bytes until the text is copied.
  if (all) *all = std::move(bytes);
  return 0;
}

// The attach flag alone is not enough: the message must also be local or in transit.
bool packed_as_attach(uint16_t attribute) {
  return (attribute & ATTR_FILE_ATTACHED) && (attribute & (ATTR_LOCAL | ATTR_IN_TRANSIT));
}

bool packed_whole(run_context& ctx, const std::string& journal, const std::string& packet,
                  long offset, const stored_copy& message, bool attach,
                  packet_checks& checks, packed_message& packed) {
  // The verdict is kept by path, refusals included, so a packet noted for many messages is checked
  // and parsed once. It is not renewed if the packet changes while the same `checks` is in use.
  auto it = checks.parses.find(packet);
  if (it == checks.parses.end()) {
    // Only a packet of ours is read back.
    const bool ours = check_journal_target(ctx, journal, packet, journal_file::packet) ==
                      journal_target::usable;
    it = checks.parses.emplace(packet, ours && packet_parses(packet) == 1).first;
  }
  return it->second && read_packed_message(packet, offset, packed) == 0 &&
         is_packed_copy(message, attach, packed);
}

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
  // A prefix match, so `first` needs no line end: "/x/A" matches "/x/A\r\n". A line shorter than
  // `first` fails.
  return line.compare(0, first.size(), first) == 0;
}

}  // namespace zarn
