// Disposals a power cut may have lost, made again.
#include "recovery/noted_disposals.h"

#include <string>
#include <string_view>
#include <vector>

#include "core/failure.h"
#include "core/text.h"
#include "netmail/disposal.h"
#include "netmail/message.h"
#include "netmail/requests.h"
#include "outbound/outbound_files.h"
#include "platform/file.h"
#include "recovery/journal_text.h"
#include "recovery/packed_copy.h"

namespace zarn {

namespace {

constexpr size_t RECORD_MAX = 128;
constexpr size_t PATH_LINE_MAX = 4096;

bool read_hex(std::string_view text, size_t& pos, size_t digits, uint64_t& out) {
  if (pos + digits > text.size()) return false;
  out = 0;
  for (size_t i = 0; i < digits; ++i) {
    char c = text[pos + i];
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) return false;
    out = out << 4 | uint64_t(v);
  }
  pos += digits;
  return true;
}

bool read_number(std::string_view text, size_t& pos, char end, long& out, bool sign) {
  decimal_reading r = read_decimal(text, pos, blanks::none, sign);
  if (r.digits == 0 || r.digits > 6 || r.end >= text.size() || text[r.end] != end)
    return false;
  out = r.negative ? -long(r.magnitude) : long(r.magnitude);
  pos = r.end + 1;
  return true;
}

// The node and, for a point, "." and the point, then a blank.
bool read_node_and_point(std::string_view text, size_t& pos, long& node, long& point) {
  point = 0;
  if (read_number(text, pos, ' ', node, true)) return true;
  return read_number(text, pos, '.', node, true) &&
         read_number(text, pos, ' ', point, false) && point >= 1 && point <= 65535;
}

// One record line (without its end); false when it is not one. A record of the first
// version names no place (`at` stays -1).
bool parse_record(std::string_view line, noted_disposal& d) {
  size_t pos = 0;
  long number = 0, zone = 0, net = 0, node = 0, point = 0;
  uint64_t attribute = 0;
  if (!read_number(line, pos, ' ', number, false) || number < 1 || number > 32767 ||
      !read_hex(line, pos, 4, attribute) || pos >= line.size() || line[pos++] != ' ' ||
      !read_number(line, pos, ':', zone, true) ||
      !read_number(line, pos, '/', net, true) ||
      !read_node_and_point(line, pos, node, point) || !read_hex(line, pos, 16, d.hash) ||
      pos + 2 > line.size() || line[pos] != ' ' ||
      (line[pos + 1] != 'm' && line[pos + 1] != 'r'))
    return false;
  d.at = -1;
  if (pos + 2 != line.size()) {
    decimal_reading at = read_decimal(line, pos + 3, blanks::none, false);
    if (line[pos + 2] != ' ' || at.digits == 0 || at.end != line.size() ||
        at.magnitude >= decimal_reading::MAGNITUDE_MAX)
      return false;
    d.at = long(at.magnitude);
  }
  d.number = int(number);
  d.attribute = uint16_t(attribute);
  d.destination =
      net_address{int16_t(zone), int16_t(net), int16_t(node), uint16_t(point)};
  d.request = line[pos + 1] == 'r';
  return true;
}

// The disposals `noted` whose messages are still there as they were packed (under
// their numbers, not marked sent, with the hash and the attribute noted: only the
// message a note was written for, never one that took its number or was sent again
// since) and are read back whole from the packet the record names, which parses (a
// request: its lines in its request file).
std::vector<disposal> still_undone(run_context& ctx, const std::string& journal,
                                   const std::vector<noted_disposal>& noted) {
  std::vector<disposal> lost;
  packet_checks checks;
  for (const noted_disposal& n : noted) {
    if (n.where.empty() || n.at < 0) continue;  // nowhere to read it back from
    std::string name = ctx.settings.message_path + std::to_string(n.number) + ".MSG";
    std::vector<uint8_t> bytes;
    stored_copy m;
    if (read_stored_copy(name, m, &bytes) != 0) continue;
    const msg_header& h = m.header;
    if ((h.attribute & ATTR_SENT) || h.attribute != n.attribute ||
        message_hash(bytes.data(), bytes.size()) != n.hash)
      continue;
    if (n.request) {
      std::vector<request_name> names = split_request_subject(field_text(h.subject));
      if (names.empty() ||
          check_journal_target(ctx, journal, n.where, journal_file::list) !=
              journal_target::usable ||
          !list_written(n.where, n.at, names[0].file_name))
        continue;
    } else {
      packed_message packed;
      if (!packed_whole(ctx, journal, n.where, n.at, m, packed_as_attach(h.attribute),
                        checks, packed))
        continue;
    }
    disposal d{{n.destination, n.number, h.attribute, n.request, n.hash, {}, -1}, {}};
    // Its note, as the packet journal would hold it, should the disposal fail again.
    d.note.packed = !n.request;
    (n.request ? d.note.list : d.note.packet) = n.where;
    (n.request ? d.note.list_size : d.note.offset) = n.at;
    d.note.destination = n.destination;
    d.note.message = platform::host_path(name);
    lost.push_back(std::move(d));
  }
  return lost;
}

}  // namespace

std::vector<noted_disposal> parse_disposal_journal(std::string_view text, int* version) {
  std::vector<noted_disposal> records;
  std::string packet, list;  // the last F and L lines
  if (version) *version = 1;
  size_t pos = 0;
  for (std::string_view line; !(line = next_line(text, pos, PATH_LINE_MAX)).empty();) {
    if (line.back() != '\n') continue;  // written in part
    line.remove_suffix(1);
    if (line.size() > 2 && line[1] == ' ' && (line[0] == 'F' || line[0] == 'L')) {
      (line[0] == 'F' ? packet : list) = std::string(line.substr(2));
      continue;
    }
    if (line.size() > 2 && line[0] == 'V' && line[1] == ' ') {
      decimal_reading v = read_decimal(line, 2, blanks::none, false);
      if (version) *version = v.digits && v.end == line.size() ? int(v.value) : 0;
      continue;
    }
    noted_disposal d;
    if (line.size() >= RECORD_MAX || !parse_record(line, d)) continue;
    if (d.at >= 0) d.where = d.request ? list : packet;
    records.push_back(std::move(d));
  }
  return records;
}

void finish_disposal_journal(run_context& ctx, outbound_state& ob) {
  disposal_journal journal;
  const journal_found found = take_disposal_journal(ctx, journal);
  // An earlier run's marks, left to the system a moment ago: synced before any step of
  // this run moves their packets (unless the packer carries them on first).
  if (found == journal_found::carry_on) ob.busy.unsynced_marks = message_dir(ctx);
  if (found != journal_found::finish) return;
  const journal_text read = read_journal_text(journal.path, platform::file_type::binary);
  if (!read.whole) {
    report_error(ctx, journal.path.c_str());  // left as it is, for a later run
    return;
  }
  int version = 0;
  std::vector<noted_disposal> noted = parse_disposal_journal(read.text, &version);
  if (version != 1 && version != DISPOSAL_JOURNAL_VERSION) {
    // Not ours to read: left for the version that wrote it, and its messages are
    // packed again should its disposals be lost (twice is better than lost).
    fail(ctx, "\nJournal of an unknown version left as it is: %s\n",
         journal.path.c_str());
    return;
  }
  std::vector<disposal> lost = still_undone(ctx, journal.path, noted);
  std::vector<message_note> failed;
  dispose_messages(ctx, lost, &failed);
  if (!failed.empty()) {
    // Whole in their packets, not disposed of: noted before the journal goes.
    note_undisposed(ob.notes, std::move(failed));
    if (note_undisposed_now(ctx, ob.notes) != 0) return;  // the journal stays
  }
  drop_disposal_journal(ctx, journal);
}

}  // namespace zarn
