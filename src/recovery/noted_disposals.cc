// Disposals a power cut may have lost, made again.
#include "recovery/noted_disposals.h"

#include <string>
#include <string_view>
#include <vector>

#include "core/failure.h"
#include "core/text.h"
#include "netmail/disposal.h"
#include "netmail/message.h"
#include "platform/file.h"
#include "recovery/journal_text.h"

namespace zarn {

namespace {

constexpr size_t RECORD_MAX = 128;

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

// One record line (without its end); false when it is not one.
bool parse_record(std::string_view line, noted_disposal& d) {
  size_t pos = 0;
  long number = 0, zone = 0, net = 0, node = 0, point = 0;
  uint64_t attribute = 0;
  if (!read_number(line, pos, ' ', number, false) || number < 1 || number > 32767 ||
      !read_hex(line, pos, 4, attribute) || pos >= line.size() || line[pos++] != ' ' ||
      !read_number(line, pos, ':', zone, true) ||
      !read_number(line, pos, '/', net, true) ||
      !read_node_and_point(line, pos, node, point) || !read_hex(line, pos, 16, d.hash) ||
      pos + 2 != line.size() || line[pos] != ' ' ||
      (line[pos + 1] != 'm' && line[pos + 1] != 'r'))
    return false;
  d.number = int(number);
  d.attribute = uint16_t(attribute);
  d.destination =
      net_address{int16_t(zone), int16_t(net), int16_t(node), uint16_t(point)};
  d.request = line[pos + 1] == 'r';
  return true;
}

// The disposals `noted` whose messages are still there as they were packed: under
// their numbers, not marked sent, with the hash noted. Only the message a note was
// written for, never one that took its number.
std::vector<disposal> still_undone(const run_context& ctx,
                                   const std::vector<noted_disposal>& noted) {
  std::vector<disposal> lost;
  for (const noted_disposal& n : noted) {
    std::string name = ctx.settings.message_path + std::to_string(n.number) + ".MSG";
    std::vector<uint8_t> bytes;
    if (read_stored_message(name, bytes) != 0) continue;
    msg_header h = msg_header::decode(bytes.data());
    if ((h.attribute & ATTR_SENT) || message_hash(bytes.data(), bytes.size()) != n.hash)
      continue;
    lost.push_back(
        disposal{{n.destination, n.number, h.attribute, n.request, n.hash}, {}});
  }
  return lost;
}

}  // namespace

std::vector<noted_disposal> parse_disposal_journal(std::string_view text) {
  std::vector<noted_disposal> records;
  size_t pos = 0;
  for (std::string_view line; !(line = next_line(text, pos, RECORD_MAX)).empty();) {
    if (line.back() != '\n') continue;  // written in part
    line.remove_suffix(1);
    noted_disposal d;
    if (parse_record(line, d)) records.push_back(d);
  }
  return records;
}

void finish_disposal_journal(run_context& ctx) {
  disposal_journal journal;
  if (take_disposal_journal(ctx, journal) != journal_found::finish) return;
  const journal_text read = read_journal_text(journal.path, platform::file_type::binary);
  if (!read.whole) {
    report_error(ctx, journal.path.c_str());  // left as it is, for a later run
    return;
  }
  std::vector<disposal> lost = still_undone(ctx, parse_disposal_journal(read.text));
  dispose_messages(ctx, lost);
  drop_disposal_journal(ctx, journal);
}

}  // namespace zarn
