// The packets a run writes to and the messages it packs: noted before writing, mended
// and finished after a kill.
#include "outbound/packet_journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/failure.h"
#include "core/text.h"
#include "outbound/busy.h"
#include "outbound/naming.h"
#include "outbound/outbound_files.h"
#include "outbound/packet.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/file_truncate.h"

namespace zarn {

namespace {

constexpr const char* JOURNAL_NAME = "zarnpkt.jrnl";
constexpr size_t JOURNAL_LINE_MAX = 4096;

// Opens the journal for adding notes when it is not open yet; 0 or -1 (reported).
int open_journal(run_context& ctx, packet_notes& notes) {
  if (notes.file.is_open()) return 0;
  const std::string path = packet_journal_path(ctx);
  if (notes.file.open(path, platform::open_mode::append, platform::file_type::text,
                      platform::file_check::regular_only) == 0)
    return 0;
  report_error(ctx, path.c_str());
  return -1;
}

// A note not written leaves what it was to guard to chance: counted as a failure.
void journal_failed(run_context& ctx, packet_notes& notes) {
  report_error(ctx, packet_journal_path(ctx).c_str());
  notes.file.close();
}

// The journal number of `path`, noting it with `prefix` first when it is new; -1 when
// the line could not be written. The line is with the system afterwards, not yet on
// disk.
int index_of(run_context& ctx, packet_notes& notes, const std::string& path,
             const char* prefix, bool& added) {
  added = false;
  auto it = notes.noted.find(path);
  if (it != notes.noted.end()) return it->second;
  if (open_journal(ctx, notes) != 0) return -1;
  if (notes.file.write_text(prefix + path + "\n") != 0) {
    journal_failed(ctx, notes);
    return -1;
  }
  added = true;
  int index = notes.next_index++;
  notes.noted.emplace(path, index);
  return index;
}

// The busy flag of the node whose file `path` (a host path a journal names) is, when it
// is a packet or list of ours in one of our outbound directories; "" otherwise.
std::string noted_node_flag(const run_context& ctx, const std::string& path, bool list) {
  size_t sep = path.find_last_of('/');
  if (sep == std::string::npos) return "";
  std::string_view name = std::string_view(path).substr(sep + 1);
  int16_t zone = 0;
  if (!outbound_name_of(name, list ? journal_file::list : journal_file::packet) ||
      outbound_zone_of(ctx, std::string_view(path).substr(0, sep + 1), zone) != 0)
    return "";
  std::string base(name.substr(0, 8));
  lower_case(base);  // as flags are named
  return path.substr(0, sep + 1) + base + ".bsy";
}

// A join a stopped run noted.
struct join_note {
  std::string target, source;
  long end = -1;
  bool list = false;  // flow or request files
};

// The lines of the list `path` from `from` on, as a text reader sees them, each ended;
// `last_open` tells whether the last one had no line end of its own.
bool read_lines(const std::string& path, long from, std::vector<std::string>& lines,
                bool& last_open) {
  platform::file f;
  if (f.open(path, platform::open_mode::read, platform::file_type::text,
             platform::file_check::regular_only) != 0 ||
      f.seek(from, platform::seek_from::start) != 0)
    return false;
  lines.clear();
  last_open = false;
  std::string line;
  while (f.read_line(line, JOURNAL_LINE_MAX) == 0) {
    last_open = line.back() != '\n';
    if (last_open) line += '\n';
    lines.push_back(line);
  }
  return !f.error();
}

// True when the lines after the list's noted end are the source's lines, all of them or
// the first of them (the last one perhaps in part): a list join stopped before its
// source went.
bool list_tail_is_source(const join_note& j) {
  std::vector<std::string> tail, source;
  bool tail_open = false, source_open = false;
  if (!read_lines(j.target, j.end, tail, tail_open) ||
      !read_lines(j.source, 0, source, source_open) || tail.empty() ||
      tail.size() > source.size())
    return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    const bool part = i + 1 == tail.size() && tail_open;
    const std::string& t = part ? tail[i].substr(0, tail[i].size() - 1) : tail[i];
    if (part ? source[i].compare(0, t.size(), t) != 0 : t != source[i]) return false;
  }
  return true;
}

// The bytes of `path` from `from` on, at most `max`; false when it cannot be read.
bool read_bytes(const std::string& path, long from, long max, std::string& out) {
  platform::file f;
  if (f.open(path, platform::open_mode::read, platform::file_type::binary,
             platform::file_check::regular_only) != 0 ||
      f.seek(from, platform::seek_from::start) != 0)
    return false;
  out.clear();
  std::vector<char> buf(16384);
  while (long(out.size()) < max) {
    long n = f.read(buf.data(),
                    size_t(std::min<long>(long(buf.size()), max - long(out.size()))));
    if (n < 0) return false;
    if (n == 0) break;
    out.append(buf.data(), size_t(n));
  }
  return true;
}

// Undoes a join that was stopped before its source was deleted: when what the target
// holds after `end` is the source's messages (all of them, or the first part of them),
// the target is cut back to `end`, and the source, still whole, is joined again later.
void undo_join(run_context& ctx, const std::string& journal, const join_note& j) {
  net_address node;
  const journal_file kind = j.list ? journal_file::list : journal_file::packet;
  if (check_journal_target(ctx, journal, j.source, kind) != journal_target::usable ||
      check_journal_target(ctx, journal, j.target, kind, &node) != journal_target::usable)
    return;
  // A list's name gives its node as a packet's does.
  size_t sep = j.target.find_last_of('/');
  address_from_name(j.target.substr(sep + 1), node.net, node.node);
  if (held_by_live_process(ctx, node)) return;
  if (j.list) {
    platform::file_status st;
    if (platform::stat(j.target, st) != 0 || long(st.size) <= j.end || j.end < 0 ||
        !list_tail_is_source(j))
      return;
    if (platform::truncate_file(j.target, j.end) != 0) {
      report_error(ctx, j.target.c_str());
      return;
    }
    platform::out("\nJoin of %s into %s undone\n", j.source.c_str(), j.target.c_str());
    return;
  }
  platform::file_status target, source;
  if (platform::stat(j.target, target) != 0 || platform::stat(j.source, source) != 0 ||
      j.end < long(PKT_HEADER_SIZE) || long(target.size) <= j.end + 2)
    return;
  const long tail_size = long(target.size) - j.end;
  std::string tail, copied;
  if (!read_bytes(j.target, j.end, tail_size, tail) ||
      !read_bytes(j.source, long(PKT_HEADER_SIZE), tail_size, copied) || tail != copied)
    return;
  if (cut_packet_at(j.target, j.end) != 0) {
    note_failure(ctx);
    return;
  }
  platform::out("\nJoin of %s into %s undone\n", j.source.c_str(), j.target.c_str());
}

// Reads "zone:net/node" at `pos`; false when the text is not one.
bool read_address(std::string_view text, size_t& pos, net_address& out) {
  decimal_reading z = read_decimal(text, pos, blanks::none, false);
  if (z.digits == 0 || z.end >= text.size() || text[z.end] != ':') return false;
  decimal_reading n = read_decimal(text, z.end + 1, blanks::none, false);
  if (n.digits == 0 || n.end >= text.size() || text[n.end] != '/') return false;
  decimal_reading d = read_decimal(text, n.end + 1, blanks::none, false);
  if (d.digits == 0 || z.over_16 || n.over_16 || d.over_16) return false;
  out = net_address{z.as_int16(), n.as_int16(), d.as_int16()};
  pos = d.end;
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

// Writes the notes of the messages whose disposal failed after what the journal holds;
// 0, or -1 (reported).
int note_undisposed_again(run_context& ctx, packet_notes& notes) {
  for (const message_note& n : notes.undisposed)
    if (note_message(ctx, notes, n, false) != 0) return -1;
  notes.undisposed_noted = true;
  return 0;
}

}  // namespace

std::string packet_journal_path(const run_context& ctx) {
  return ctx.settings.hold_path + JOURNAL_NAME;
}

void note_packets(run_context& ctx, packet_notes& notes,
                  const std::vector<std::string>& names) {
  if (!notes.active || ctx.settings.hold_path.empty()) return;
  bool any = false;
  for (const std::string& name : names) {
    bool added = false;
    // Without the note the packet is still written; only a kill could not be mended.
    if (index_of(ctx, notes, platform::host_path(name), "", added) < 0) return;
    any = any || added;
  }
  // The notes on disk before any byte of their packets.
  if (any && notes.file.sync() != 0) journal_failed(ctx, notes);
}

void note_packet(run_context& ctx, packet_notes& notes, const std::string& name) {
  note_packets(ctx, notes, {name});
}

int note_message(run_context& ctx, packet_notes& notes, const message_note& note,
                 bool hand_over) {
  if (!notes.active || ctx.settings.hold_path.empty()) return 0;
  bool added = false;
  long packet = -1, list = -1;
  if (note.packed && (packet = index_of(ctx, notes, note.packet, "", added)) < 0)
    return -1;
  if (!note.list.empty() && (list = index_of(ctx, notes, note.list, "L ", added)) < 0)
    return -1;
  char fields[128];
  if (note.packed)
    std::snprintf(fields, sizeof fields, "M %ld %ld %ld %ld %d:%d/%d ", packet,
                  note.offset, list, note.list_size, note.destination.zone,
                  note.destination.net, note.destination.node);
  else
    std::snprintf(fields, sizeof fields, "R %ld %ld %d:%d/%d ", list, note.list_size,
                  note.destination.zone, note.destination.net, note.destination.node);
  if (notes.file.write_text(fields + note.message + "\n") != 0 ||
      (hand_over && notes.file.flush() != 0)) {
    journal_failed(ctx, notes);
    return -1;
  }
  return 0;
}

int flush_notes(run_context& ctx, packet_notes& notes) {
  if (!notes.active || !notes.file.is_open() || notes.file.flush() == 0) return 0;
  journal_failed(ctx, notes);
  return -1;
}

void note_join(run_context& ctx, packet_notes& notes, const std::string& source,
               const std::string& target, long end, bool list) {
  if (!notes.active || ctx.settings.hold_path.empty()) return;
  bool added = false;
  const char* prefix = list ? "L " : "";
  long to = index_of(ctx, notes, platform::host_path(target), prefix, added);
  long from =
      to < 0 ? -1 : index_of(ctx, notes, platform::host_path(source), prefix, added);
  if (from < 0) return;
  char line[96];
  std::snprintf(line, sizeof line, "J %ld %ld %ld\n", to, end, from);
  if (notes.file.write_text(line) != 0 || notes.file.flush() != 0)
    journal_failed(ctx, notes);
}

int sync_notes(run_context& ctx, packet_notes& notes) {
  if (!notes.active || !notes.file.is_open()) return 0;
  if (notes.file.sync() == 0) return 0;
  journal_failed(ctx, notes);
  return -1;
}

void note_disposed(run_context& ctx, packet_notes& notes) {
  if (!notes.active || !notes.file.is_open()) return;
  if (notes.file.write_text("D\n") != 0) {
    journal_failed(ctx, notes);
    return;
  }
  if (note_undisposed_again(ctx, notes) == 0 && notes.file.flush() != 0)
    journal_failed(ctx, notes);
}

void note_undisposed(packet_notes& notes, std::vector<message_note>&& failed,
                     bool standing) {
  if (failed.empty()) return;
  // Before any: those noted since the last D.
  if (notes.undisposed.empty()) notes.undisposed_noted = true;
  for (message_note& n : failed) notes.undisposed.push_back(std::move(n));
  if (!standing) notes.undisposed_noted = false;
}

void forget_left_notes(run_context& ctx, packet_notes& notes) {
  notes.left.clear();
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

packet_journal::packet_journal(run_context& ctx, packet_notes& notes)
    : ctx_(ctx), notes_(notes) {
  if (ctx.settings.hold_path.empty()) return;
  notes.active = true;
  const std::string path = packet_journal_path(ctx);
  if (!platform::exists(path)) return;
  platform::file f;
  if (f.open(path, platform::open_mode::read, platform::file_type::text,
             platform::file_check::regular_only) != 0) {
    // The packets it names stay unmended.
    report_error(ctx, path.c_str());
    return;
  }
  std::vector<std::string> paths;  // by journal number
  std::vector<bool> lists;         // by journal number: a flow or request file
  std::vector<std::string> packets;
  std::unordered_set<std::string> seen;
  std::vector<message_note> left;
  std::vector<join_note> joins;
  std::string line;
  while (f.read_line(line, JOURNAL_LINE_MAX) == 0) {
    // A line without its end was being written when the run was killed: its packet
    // had not been touched yet, nor its message packed.
    if (line.empty() || line.back() != '\n') continue;
    line.pop_back();
    if (line.empty()) continue;
    if (line == "D") {
      left.clear();
    } else if ((line[0] == 'M' || line[0] == 'R') && line.size() > 2 && line[1] == ' ') {
      message_note note;
      if (parse_message_line(line, paths, note)) left.push_back(std::move(note));
    } else if (line[0] == 'J' && line.size() > 2 && line[1] == ' ') {
      size_t pos = 2;
      long to = -1, end = -1, from = -1;
      join_note j;
      line += ' ';
      if (read_field(line, pos, to) && read_field(line, pos, end) &&
          read_field(line, pos, from) && pos == line.size()) {
        j.target = path_at(paths, to);
        j.source = path_at(paths, from);
        j.end = end;
        j.list = !j.target.empty() && lists[size_t(to)];
        if (!j.target.empty() && !j.source.empty() && lists[size_t(from)] == j.list)
          joins.push_back(std::move(j));
      }
    } else if (line[0] == 'L' && line.size() > 2 && line[1] == ' ') {
      paths.push_back(line.substr(2));
      lists.push_back(true);
    } else {
      paths.push_back(line);
      lists.push_back(false);
      if (seen.insert(line).second) packets.push_back(line);
    }
  }
  f.close();
  // When the stopped run last wrote a note: a flag of one of its nodes that a power
  // cut left without its process id is no older. No other run of ours can hold one now,
  // and the mailer writes its own id. Such flags go first, so that they hold up neither
  // an undone join nor a mended packet.
  platform::file_status journal_status;
  if (platform::stat(path, journal_status) == 0) {
    std::unordered_set<std::string> flags;
    for (size_t i = 0; i < paths.size(); ++i) {
      std::string flag = noted_node_flag(ctx, paths[i], lists[i]);
      if (!flag.empty() && flags.insert(flag).second && platform::exists(flag))
        remove_unwritten_flag(flag, journal_status.write_time);
    }
  }
  // A join stopped half way is undone before the packets are mended: the last first.
  for (auto it = joins.rbegin(); it != joins.rend(); ++it) undo_join(ctx, path, *it);
  for (const std::string& p : packets) {
    // Only a packet of ours is cut, and none that a mailer may be sending now.
    net_address node;
    journal_target target =
        check_journal_target(ctx, path, p, journal_file::packet, &node);
    if (target != journal_target::usable || held_by_live_process(ctx, node)) continue;
    platform::file_status st;
    if (platform::stat(p, st) != 0) continue;
    if (st.size < PKT_HEADER_SIZE) {
      // A packet is made whole under another name, so one this short lost its bytes in a
      // power cut; the messages it held were not disposed of and are packed again.
      if (platform::remove(p, platform::file_check::regular_only) == 0)
        platform::out("\nRemoved empty packet %s\n", p.c_str());
      else
        report_error(ctx, p.c_str());
      continue;
    }
    int repaired = repair_packet(p);
    if (repaired == 1) platform::out("\nRepaired packet %s\n", p.c_str());
    if (repaired < 0) note_failure(ctx);
  }
  notes.left = std::move(left);
}

packet_journal::~packet_journal() {
  packet_notes& notes = notes_;
  if (!notes.active) return;
  const std::string path = packet_journal_path(ctx_);
  // The notes of messages whose disposal failed stay for the next run, on disk.
  const bool keep = !notes.undisposed.empty() &&
                    (notes.undisposed_noted || note_undisposed_again(ctx_, notes) == 0) &&
                    sync_notes(ctx_, notes) == 0;
  notes.active = false;
  bool synced = true;
  if (notes.file.is_open()) {
    if (notes.file.close() != 0) report_error(ctx_, path.c_str());
    // Every packet and list noted is on disk as it stands before its note goes: the
    // files themselves, not their whole file systems, where the message directory may
    // hold marks that need not be.
    std::vector<std::string> files;
    files.reserve(notes.noted.size());
    for (const auto& [file, index] : notes.noted) files.push_back(file);
    std::string failed;
    if (platform::sync_files(files, failed, true) != 0) synced = false;
  }
  notes.noted.clear();
  if (!synced) {
    report_error(ctx_, path.c_str());
    return;  // the next run mends what may be cut
  }
  if (keep) return;
  // A link or a special file under the journal's name is not the run's to remove.
  platform::file_status st;
  if (platform::stat(path, st, platform::file_check::regular_only) == 0 &&
      platform::remove(path, platform::file_check::regular_only) != 0)
    report_error(ctx_, path.c_str());
}

}  // namespace zarn
