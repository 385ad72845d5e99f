// The packets a killed run noted: mended before anything else writes to the outbound.
#include "recovery/noted_packets.h"

#include <cerrno>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/failure.h"
#include "core/text.h"
#include "outbound/busy.h"
#include "outbound/naming.h"
#include "outbound/outbound_files.h"
#include "outbound/packet.h"
#include "outbound/packet_reader.h"
#include "outbound/packet_repair.h"
#include "platform/console.h"
#include "platform/file.h"
#include "recovery/journal_text.h"

namespace zarn {

namespace {

constexpr size_t JOURNAL_LINE_MAX = 4096;

// The busy flag of the node whose file `path` (a host path a journal names) is, when it
// is a packet or list of ours in one of our outbound directories; "" otherwise.
std::string noted_node_flag(const run_context& ctx, const std::string& path, bool list) {
  size_t sep = path.find_last_of('/');
  if (sep == std::string::npos) return "";
  std::string_view name = std::string_view(path).substr(sep + 1);
  int16_t zone = 0;
  net_address boss;  // a point directory is one of ours too
  if (!outbound_name_of(name, list ? journal_file::list : journal_file::packet) ||
      outbound_zone_of(ctx, std::string_view(path).substr(0, sep + 1), zone, &boss) != 0)
    return "";
  std::string base(name.substr(0, 8));
  lower_case(base);  // as flags are named
  return path.substr(0, sep + 1) + base + ".bsy";
}

// Reads "zone:net/node", and ".point" after it for a point, at `pos`; false when the
// text is not one.
bool read_address(std::string_view text, size_t& pos, net_address& out) {
  decimal_reading z = read_decimal(text, pos, blanks::none, false);
  if (z.digits == 0 || z.end >= text.size() || text[z.end] != ':') return false;
  decimal_reading n = read_decimal(text, z.end + 1, blanks::none, false);
  if (n.digits == 0 || n.end >= text.size() || text[n.end] != '/') return false;
  decimal_reading d = read_decimal(text, n.end + 1, blanks::none, false);
  if (d.digits == 0 || z.over_16 || n.over_16 || d.over_16) return false;
  out = net_address{z.as_int16(), n.as_int16(), d.as_int16()};
  pos = d.end;
  if (pos < text.size() && text[pos] == '.') {
    decimal_reading p = read_decimal(text, pos + 1, blanks::none, false);
    if (p.digits == 0 || p.over_16 || p.value < 1 || p.value > 65535) return false;
    out.point = uint16_t(p.value);
    pos = p.end;
  }
  return true;
}

// Reads a signed number and the blank after it.
bool read_field(std::string_view text, size_t& pos, long& out) {
  decimal_reading r = read_decimal(text, pos, blanks::none, true);
  if (r.digits == 0 || r.magnitude >= decimal_reading::MAGNITUDE_MAX ||
      r.end >= text.size() || text[r.end] != ' ')
    return false;
  out = r.negative ? -long(r.magnitude) : long(r.magnitude);
  pos = r.end + 1;
  return true;
}

// A path named by its journal number, or "" for -1 and for a number never noted.
std::string path_at(const std::vector<std::string>& paths, long index) {
  return index >= 0 && index < long(paths.size()) ? paths[size_t(index)] : std::string();
}

// Parses an "M" or "R" line (without its line end) into `note`; false when it is not
// one of ours.
bool parse_message_line(std::string_view line, const std::vector<std::string>& paths,
                        message_note& note) {
  note = message_note{};
  note.packed = line[0] == 'M';
  size_t pos = 2;
  long packet = -1, list = -1;
  if (note.packed &&
      (!read_field(line, pos, packet) || !read_field(line, pos, note.offset)))
    return false;
  if (!read_field(line, pos, list) || !read_field(line, pos, note.list_size))
    return false;
  if (!read_address(line, pos, note.destination) || pos >= line.size() ||
      line[pos] != ' ')
    return false;
  note.message = std::string(line.substr(pos + 1));
  note.packet = path_at(paths, packet);
  note.list = path_at(paths, list);
  if (note.packed && (note.packet.empty() || note.offset < 0)) return false;
  return !note.message.empty() && (list < 0 || !note.list.empty());
}

// Parses a "J" line (without its line end) into `j`; false when it is not one of ours.
bool parse_join_line(std::string line, const noted_packets& n, join_note& j) {
  size_t pos = 2;
  long to = -1, end = -1, from = -1;
  line += ' ';
  if (!read_field(line, pos, to) || !read_field(line, pos, end) ||
      !read_field(line, pos, from) || pos != line.size())
    return false;
  j.target = path_at(n.paths, to);
  j.source = path_at(n.paths, from);
  j.end = end;
  j.list = !j.target.empty() && n.lists[size_t(to)];
  return !j.target.empty() && !j.source.empty() && n.lists[size_t(from)] == j.list;
}

// Takes one whole line (without its line end) into `n`.
void take_line(std::string_view line, noted_packets& n,
               std::unordered_set<std::string_view>& seen) {
  const bool tagged = line.size() > 2 && line[1] == ' ';
  if (line == "D") {
    n.left.clear();
  } else if (tagged && (line[0] == 'M' || line[0] == 'R')) {
    message_note note;
    if (parse_message_line(line, n.paths, note)) n.left.push_back(std::move(note));
  } else if (tagged && line[0] == 'J') {
    join_note j;
    if (parse_join_line(std::string(line), n, j)) n.joins.push_back(std::move(j));
  } else if (tagged && line[0] == 'L') {
    n.paths.emplace_back(line.substr(2));
    n.lists.push_back(true);
  } else {
    n.paths.emplace_back(line);
    n.lists.push_back(false);
    if (seen.insert(line).second) n.packets.emplace_back(line);
  }
}

// Removes the flags of the noted nodes that a power cut left without their process id:
// no younger than the journal's last note. No other run of ours can hold one now, and
// the mailer writes its own id.
void remove_unwritten_flags(const run_context& ctx, const std::string& journal,
                            const noted_packets& n) {
  platform::file_status journal_status;
  if (platform::stat(journal, journal_status) != 0) return;
  std::unordered_set<std::string> flags;
  for (size_t i = 0; i < n.paths.size(); ++i) {
    std::string flag = noted_node_flag(ctx, n.paths[i], n.lists[i]);
    if (!flag.empty() && flags.insert(flag).second && platform::exists(flag))
      remove_unwritten_flag(flag, journal_status.write_time);
  }
}

// True when the packet `p` begins with a header Zarn writes; false when not, or when it
// cannot be read (reported).
bool header_written(run_context& ctx, const std::string& p) {
  platform::file f;
  int written = -1;
  if (f.open(p, platform::open_mode::read, platform::file_type::binary,
             platform::file_check::regular_only) == 0)
    written = has_written_header(f);
  if (written < 0) report_error(ctx, p.c_str());
  return written == 1;
}

// Moves the packet `p`, whose header is not one Zarn writes (a power cut left it as
// zeros), to a name the mailer never sends and no later run appends to: the messages
// noted in it are not disposed of, and are packed again.
void set_aside(run_context& ctx, const std::string& p) {
  for (int n = 0; n < 10; ++n) {
    std::string to = p + ".bad" + (n == 0 ? std::string() : std::to_string(n));
    if (platform::rename(p, to, platform::file_check::regular_only) == 0) {
      fail(ctx,
           "\nDamaged packet header, set aside as %s: its messages are packed again\n",
           to.c_str());
      return;
    }
    if (platform::last_error() != EEXIST) break;
  }
  report_error(ctx, p.c_str());
}

// Cuts the noted packet `p` back to its last whole message, or removes it when a power
// cut emptied it: only a packet of ours, and none that a mailer may be sending now.
void mend_packet(run_context& ctx, const std::string& journal, const std::string& p) {
  net_address node;
  journal_target target =
      check_journal_target(ctx, journal, p, journal_file::packet, &node);
  if (target != journal_target::usable || held_by_live_process(ctx, node)) return;
  platform::file_status st;
  if (platform::stat(p, st) != 0) return;
  if (st.size < PKT_HEADER_SIZE) {
    // A noted packet is made under its own name and its header written at once, so one
    // this short was cut off by a kill or lost its bytes in a power cut; the messages it
    // held were not disposed of and are packed again.
    if (platform::remove(p, platform::file_check::regular_only) == 0)
      platform::out("\nRemoved empty packet %s\n", p.c_str());
    else
      report_error(ctx, p.c_str());
    return;
  }
  if (!header_written(ctx, p)) {
    set_aside(ctx, p);
    return;
  }
  int repaired = repair_packet(p);
  if (repaired == 1) platform::out("\nRepaired packet %s\n", p.c_str());
  if (repaired < 0) note_failure(ctx);
}

}  // namespace

noted_packets parse_packet_journal(std::string_view text) {
  noted_packets n;
  std::unordered_set<std::string_view> seen;
  size_t pos = 0;
  for (std::string_view line; !(line = next_line(text, pos, JOURNAL_LINE_MAX)).empty();) {
    if (line.back() != '\n') continue;
    line.remove_suffix(1);
    if (!line.empty()) take_line(line, n, seen);
  }
  return n;
}

std::vector<message_note> mend_noted_packets(run_context& ctx) {
  if (ctx.settings.hold_path.empty()) return {};
  const std::string path = packet_journal_path(ctx);
  if (!platform::exists(path)) return {};
  // Lines a failed read left unread are passed over, as a line cut short is.
  const journal_text read = read_journal_text(path, platform::file_type::text);
  if (!read.opened) {
    // The packets it names stay unmended.
    report_error(ctx, path.c_str());
    return {};
  }
  noted_packets n = parse_packet_journal(read.text);
  // Such flags go first, so that they hold up neither an undone join nor a mended packet.
  remove_unwritten_flags(ctx, path, n);
  // A join stopped half way is undone before the packets are mended: the last first.
  for (auto it = n.joins.rbegin(); it != n.joins.rend(); ++it) undo_join(ctx, path, *it);
  for (const std::string& p : n.packets) mend_packet(ctx, path, p);
  return std::move(n.left);
}

}  // namespace zarn
