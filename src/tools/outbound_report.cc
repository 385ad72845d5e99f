// zarn-outbound: the message directory read as the scan reads it, the outbound by the
// names Zarn and the mailer give their files.
#include "tools/outbound_report.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

#include "core/text.h"
#include "netmail/message.h"
#include "netmail/scan.h"
#include "outbound/naming.h"
#include "outbound/packet.h"
#include "outbound/packet_reader.h"
#include "platform/dir_search.h"
#include "platform/file.h"

namespace zarn {

namespace {

// Gathers two independent pictures into one outbound_report and then renders it. The message
// directory is counted into one row per destination, and the outbound directories are walked zone
// by zone, each file classified by its name alone and opened only when its messages or lines are
// wanted. Directories and files are kept as two flat lists, joined again by the directory text, so
// both must carry exactly the same string. The two formatters work from the finished report and
// read no files.
constexpr long PACKET_HEADER_BYTES = 58;

// Empty text is refused, so a caller may convert what passes without checking for missing digits.
bool is_hex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
      return false;
  return !s.empty();
}

// O and F both give "normal" because a normal packet is named .OUT and a normal flow file .FLO.
// Each caller rules out the letter that belongs to the other kind. An empty result means the
// letter is no flavour.
std::string flavour_word(char letter) {
  switch (ascii_upper(letter)) {
    case 'C':
      return "crash";
    case 'H':
      return "hold";
    case 'D':
      return "direct";
    case 'O':
    case 'F':
      return "normal";
    default:
      return "";
  }
}

// Two letters of a weekday and one further character of any kind, as in "MO0" or "TUA". The
// comparison is with upper case only.
bool is_bundle_extension(std::string_view ext) {
  static const char* const DAYS[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
  if (ext.size() != 3) return false;
  for (const char* day : DAYS)
    if (ext.substr(0, 2) == day) return true;
  return false;
}

void read_messages(run_context& ctx, outbound_report& report) {
  const run_settings& s = ctx.settings;
  report.message_path = s.message_path;
  std::vector<std::string> dirs;
  // The listing serves only as a test that the directory can be read; the names in dirs are not
  // used.
  report.message_path_there =
      !s.message_path.empty() && platform::list_directories(s.message_path, dirs) == 0;
  if (!report.message_path_there) return;
  platform::dir_search search;
  platform::find_entry e;
  std::vector<uint8_t> buffer(MESSAGE_BUFFER_SIZE);
  // The point is part of the key, so mail for a node and mail for one of its points make separate
  // rows.
  std::map<std::pair<uint64_t, int>, waiting_messages> waiting;
  for (int got = platform::find_first(search, s.message_path + "*.MSG", e,
                                      platform::find_detail::names);
       got == 0; got = platform::find_next(search, e)) {
    // The buffer is reused, so without clearing it a short message would be followed by the tail
    // of a longer one read before it.
    std::fill(buffer.begin(), buffer.end(), 0);
    long n = platform::read_whole(s.message_path + e.name, buffer.data(), buffer.size());
    // The cast keeps the comparison signed: a negative n is skipped like a short file, instead of
    // turning into a huge unsigned number. Such files appear in none of the counts.
    if (n < long(MSG_HEADER_SIZE)) continue;
    const msg_header h = msg_header::decode(buffer.data());
    // Orphaned messages are counted together with the sent ones, since neither is waiting to be
    // packed.
    if (h.attribute & (ATTR_SENT | ATTR_ORPHAN)) {
      ++report.messages_sent;
      continue;
    }
    // Listed under the system it is for, its point kept, as the scan finds it.
    const net_address dest = resolve_destination(s, buffer.data(), size_t(n));
    // Routing gets a copy, so the row below is filed under the address as resolved, whatever
    // routing does to its argument.
    net_address packed_for = dest;
    if (!route_destination(ctx, packed_for)) {
      ++report.messages_to_us;
      continue;
    }
    address_4d to;
    to.node = dest.boss();
    to.point = dest.point;
    waiting_messages& w = waiting[{address_key(to.node), to.point}];
    w.destination = to;
    ++w.count;
    ++report.messages_unsent;
    // These columns overlap and need not add up to count: a crash message with a file attached
    // raises both crash and attach.
    if (h.attribute & ATTR_CRASH) ++w.crash;
    if (h.attribute & ATTR_HOLD) ++w.hold;
    if (h.attribute & ATTR_FILE_ATTACHED) ++w.attach;
    if (h.attribute & (ATTR_FILE_REQUEST | ATTR_UPDATE_REQUEST)) ++w.request;
  }
  for (auto& [key, w] : waiting) report.waiting.push_back(w);
  std::sort(report.waiting.begin(), report.waiting.end(),
            [](const auto& a, const auto& b) {
              // Nets and nodes are signed 16-bit fields holding unsigned numbers. Net 40000 is
              // stored as -25536 and would sort ahead of net 1 without the casts.
              auto k = [](const waiting_messages& w) {
                return std::tuple(uint16_t(w.destination.node.zone),
                                  uint16_t(w.destination.node.net),
                                  uint16_t(w.destination.node.node), w.destination.point);
              };
              return k(a) < k(b);
            });
}

// A file that can't be opened gives the same empty list as an empty file. Line ends are stripped,
// but blank lines stay and are counted.
std::vector<std::string> list_lines(const std::string& path) {
  std::vector<std::string> lines;
  platform::file f;
  if (f.open(path, platform::open_mode::read, platform::file_type::text) != 0)
    return lines;
  std::string line;
  while (f.read_line(line, 4096) == 0) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Steps from message to message, each m.end being the offset where the next one starts. The walk
// ends at the first message that can't be read, so a packet cut short counts only what came before
// the cut.
int count_packed(const std::string& path) {
  int count = 0;
  long offset = PACKET_HEADER_BYTES;
  packed_message m;
  while (read_packed_message(path, offset, m) == 0) {
    ++count;
    // A message that ends no further than it began would be read again forever, so the walk stops
    // there.
    if (m.last || m.end <= offset) break;
    offset = m.end;
  }
  return count;
}

// The files of one directory; `zone` is its zone, `boss` the node of a .pnt directory.
void read_directory(const std::string& dir, int16_t zone, const net_address* boss,
                    outbound_report& report) {
  report.directories.push_back(dir);
  // Entries from here on belong to this directory; the sort at the end covers only them and leaves
  // earlier directories in place.
  const size_t first = report.files.size();
  platform::dir_search search;
  platform::find_entry e;
  for (int got = platform::find_first(search, dir + "*.*", e); got == 0;
       got = platform::find_next(search, e)) {
    outbound_entry f;
    f.directory = dir;
    f.name = e.name;
    f.size = long(e.size);
    // The split is at the first dot, so "A.B.REQ" has the extension "B.REQ" and ends up as
    // "other".
    const size_t dot = e.name.find('.');
    const std::string base = e.name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : e.name.substr(dot + 1);
    int16_t net = 0, node = 0;
    // Eight hex digits give net and node. Inside a point directory the boss supplies the node and
    // the second half of the name is the point: 00000003.OUT there is for point 3. The cast keeps
    // a point above 32767 from turning negative.
    if (base.size() == 8 && is_hex(base) && address_from_name(base, net, node) == 0) {
      f.node_known = true;
      if (boss != nullptr) {
        f.node.node = *boss;
        f.node.point = uint16_t(node);
      } else {
        f.node.node = {zone, net, node};
      }
    }
    const std::string path = dir + e.name;
    // The tests run from the most specific name to the loosest, and the first match decides. OUT,
    // CUT, HUT and DUT are packets; FUT is not, as F marks only flow files.
    if (ext.size() == 3 && ext.substr(1) == "UT" && !flavour_word(ext[0]).empty() &&
        ext[0] != 'F') {
      f.kind = "packet";
      f.flavour = flavour_word(ext[0]);
      f.messages = count_packed(path);
    } else if (ext.size() == 3 && ext.substr(1) == "LO" &&
               !flavour_word(ext[0]).empty() && ext[0] != 'O') {
      f.kind = "flow";
      f.flavour = flavour_word(ext[0]);
      f.lines = list_lines(path);
    } else if (ext == "REQ") {
      f.kind = "request";
      f.lines = list_lines(path);
      // A request's password ("NAME !secret") is the peer's business, not the screen's.
      for (std::string& l : f.lines) {
        // Masks from after the "!" up to the next blank or the end of the line: "FILES !secret
        // 123" becomes "FILES !******** 123". The mask has eight characters whatever the
        // password's length. It is applied here, so both output formats get the masked line.
        size_t bang = l.find(" !");
        if (bang == std::string::npos) continue;
        size_t end = l.find(' ', bang + 2);
        l.replace(bang + 2, end == std::string::npos ? std::string::npos : end - bang - 2,
                  "********");
      }
    } else if (ext == "BSY" || ext == "CSY") {
      f.kind = "busy";
    } else if (ext.size() == 3 && ext[0] == 'N' && f.node_known) {
      f.kind = "no-send";
    } else if (is_bundle_extension(ext)) {
      f.kind = "bundle";
      f.node_known = false;  // named by net and node differences, not by its node
    } else {
      f.kind = "other";
    }
    report.files.push_back(std::move(f));
  }
  // By node and point, each node's files by name; files of no node last.
  auto key = [](const outbound_entry& f) {
    // False sorts before true, which is why the flag is negated to bring known nodes first.
    return std::tuple(!f.node_known, uint16_t(f.node.node.net),
                      uint16_t(f.node.node.node), f.node.point, f.name);
  };
  std::sort(
      report.files.begin() + long(first), report.files.end(),
      [&](const outbound_entry& a, const outbound_entry& b) { return key(a) < key(b); });
}

// The zone's own directory is reported first, then its point directories in the order the listing
// gives them.
void read_zone(const std::string& dir, int16_t zone, outbound_report& report) {
  read_directory(dir, zone, nullptr, report);
  std::vector<std::string> subdirs;
  if (platform::list_directories(dir, subdirs) != 0) return;
  for (const std::string& sub : subdirs) {
    // A point directory nnnnffff.pnt holds the files of the node's points.
    if (sub.size() != 12 || !equal_ignoring_case(sub.substr(8), ".pnt") ||
        !is_hex(sub.substr(0, 8)))
      continue;
    // Only the zone is known from the outer directory; the net and node are filled in from the
    // directory's name. 138C0001.pnt in zone 2 belongs to 2:5004/1.
    net_address boss{zone, 0, 0};
    if (address_from_name(sub.substr(0, 8), boss.net, boss.node) != 0) continue;
    read_directory(dir + sub + "\\", zone, &boss, report);
  }
}

void read_outbounds(run_context& ctx, outbound_report& report) {
  const run_settings& s = ctx.settings;
  std::vector<std::string> names;
  // Leaving here keeps report.directories empty, which the table and the exit status take to mean
  // that the hold path is not there.
  if (s.hold_path.empty() || platform::list_directories(s.hold_path, names) != 0) return;
  read_zone(s.hold_path, s.zone, report);
  // The other zones' directories beside it: the hold path's name and ".zzz".
  std::string hold = s.hold_path;
  // Drops the closing separator so that the last component can be split off. "C:\Out\" gives the
  // parent "C:\" and the base "Out", and a sibling "Out.003" is then zone 3.
  hold.pop_back();
  const size_t split = hold.find_last_of("\\/");
  const std::string parent = split == std::string::npos ? "." : hold.substr(0, split + 1);
  const std::string base = split == std::string::npos ? hold : hold.substr(split + 1);
  std::vector<std::string> siblings;
  if (platform::list_directories(parent, siblings) != 0) return;
  for (const std::string& sib : siblings) {
    // Four characters more than the base means a dot and three digits, so the value is at most
    // FFF, or 4095, and fits both stoi and int16_t.
    if (sib.size() != base.size() + 4 ||
        !equal_ignoring_case(sib.substr(0, base.size()), base) ||
        sib[base.size()] != '.' || !is_hex(sib.substr(base.size() + 1)))
      continue;
    // The suffix is hexadecimal: ".010" is zone 16.
    const int zone = std::stoi(sib.substr(base.size() + 1), nullptr, 16);
    // The hold path already stands for our own zone, so a suffixed directory of that number is
    // passed over.
    if (zone == s.zone) continue;
    read_zone(outbound_dir(ctx, int16_t(zone)), int16_t(zone), report);
  }
}

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Plain char may be signed; without this step bytes above 127 would be negative and pass for
    // control characters.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", unsigned(u));
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string plural(int n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

outbound_report read_outbound(run_context& ctx) {
  outbound_report report;
  read_messages(ctx, report);
  read_outbounds(ctx, report);
  return report;
}

std::string format_table(const outbound_report& r) {
  std::string out;
  // Rows built in this buffer are cut at 511 characters. Lines of flow and request files are
  // appended directly and keep their full length.
  char line[512];
  if (!r.message_path_there) {
    out += "Message directory " + r.message_path + ": not there\n";
  } else {
    out += "Message directory " + r.message_path + ": " +
           plural(r.messages_unsent, "unsent message") + " (" +
           std::to_string(r.messages_sent) + " sent, " +
           std::to_string(r.messages_to_us) + " to us)\n";
    if (!r.waiting.empty()) {
      std::snprintf(line, sizeof line, "  %-20s %8s %6s %6s %7s %8s\n", "destination",
                    "messages", "crash", "hold", "attach", "request");
      out += line;
    }
    for (const waiting_messages& w : r.waiting) {
      std::snprintf(line, sizeof line, "  %-20s %8d %6d %6d %7d %8d\n",
                    format_address_4d(w.destination).c_str(), w.count, w.crash, w.hold,
                    w.attach, w.request);
      out += line;
    }
  }
  out += "\n";
  if (r.directories.empty()) {
    out += "Outbound: the hold path is not there\n";
    return out;
  }
  for (const std::string& dir : r.directories) {
    out += "Outbound " + dir + "\n";
    bool any = false;
    for (const outbound_entry& f : r.files) {
      // Picks this directory's entries out of the flat list; their sorted order is kept.
      if (f.directory != dir) continue;
      if (!any) {
        std::snprintf(line, sizeof line, "  %-20s %-8s %-12s %9s  %s\n", "node", "kind",
                      "file", "bytes", "what");
        out += line;
        any = true;
      }
      std::string what = f.flavour;
      // Packets always have a flavour, so the comma can be unconditional: "crash, 3 messages". A
      // request has none, which is why the next test looks for an empty text first.
      if (f.messages >= 0) what += ", " + plural(f.messages, "message");
      if (f.kind == "flow" || f.kind == "request")
        what += (what.empty() ? "" : ", ") + plural(int(f.lines.size()), "line");
      std::snprintf(line, sizeof line, "  %-20s %-8s %-12s %9ld  %s\n",
                    f.node_known ? format_address_4d(f.node).c_str() : "-",
                    f.kind.c_str(), f.name.c_str(), f.size, what.c_str());
      out += line;
      for (const std::string& l : f.lines) out += "      " + l + "\n";
    }
    if (!any) out += "  (empty)\n";
  }
  return out;
}

std::string format_json(const outbound_report& r) {
  std::string out =
      "{\"message_path\":" + json_string(r.message_path) +
      ",\"message_path_there\":" + (r.message_path_there ? "true" : "false") +
      ",\"unsent\":" + std::to_string(r.messages_unsent) +
      ",\"sent\":" + std::to_string(r.messages_sent) +
      ",\"to_us\":" + std::to_string(r.messages_to_us) + ",\"waiting\":[";
  // The comma goes before each element but the first, so an empty list comes out as [].
  for (size_t i = 0; i < r.waiting.size(); ++i) {
    const waiting_messages& w = r.waiting[i];
    out += std::string(i ? "," : "") +
           "{\"destination\":" + json_string(format_address_4d(w.destination)) +
           ",\"messages\":" + std::to_string(w.count) +
           ",\"crash\":" + std::to_string(w.crash) +
           ",\"hold\":" + std::to_string(w.hold) +
           ",\"attach\":" + std::to_string(w.attach) +
           ",\"request\":" + std::to_string(w.request) + "}";
  }
  out += "],\"directories\":[";
  for (size_t i = 0; i < r.directories.size(); ++i)
    out += std::string(i ? "," : "") + json_string(r.directories[i]);
  out += "],\"files\":[";
  for (size_t i = 0; i < r.files.size(); ++i) {
    const outbound_entry& f = r.files[i];
    out += std::string(i ? "," : "") + "{\"directory\":" + json_string(f.directory) +
           ",\"file\":" + json_string(f.name) + ",\"node\":" +
           (f.node_known ? json_string(format_address_4d(f.node)) : "null") +
           ",\"kind\":" + json_string(f.kind) + ",\"bytes\":" + std::to_string(f.size);
    // Flavour, messages and lines appear only for the kinds that have them, so a script must treat
    // these keys as optional. A flow file without lines still gets an empty array.
    if (!f.flavour.empty()) out += ",\"flavour\":" + json_string(f.flavour);
    if (f.messages >= 0) out += ",\"messages\":" + std::to_string(f.messages);
    if (f.kind == "flow" || f.kind == "request") {
      out += ",\"lines\":[";
      for (size_t j = 0; j < f.lines.size(); ++j)
        out += std::string(j ? "," : "") + json_string(f.lines[j]);
      out += "]";
    }
    out += "}";
  }
  return out + "]}\n";
}

}  // namespace zarn
