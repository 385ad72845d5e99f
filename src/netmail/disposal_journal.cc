// The disposals the disk may not hold yet: noted before they are made, made again after
// a power cut.
#include "netmail/disposal_journal.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"

namespace zarn {

namespace {

constexpr size_t RECORD_MAX = 128;

std::string message_dir(const run_context& ctx) {
  return ctx.settings.message_path.empty() ? std::string(".") : ctx.settings.message_path;
}

// The journal's first line: the message directory it stands for.
std::string owner_line(const run_context& ctx) {
  return "P " + platform::host_path(message_dir(ctx)) + "\n";
}

// "zarnm<8 hex digits>.jrnl" in the hold path, the digits a hash of the message
// directory's host path: one journal for each message directory an outbound serves.
// "" without a hold path.
std::string journal_path(const run_context& ctx) {
  if (ctx.settings.hold_path.empty()) return "";
  uint32_t h = 2166136261u;
  for (unsigned char c : owner_line(ctx)) h = (h ^ c) * 16777619u;
  char name[32];
  std::snprintf(name, sizeof name, "zarnm%08x.jrnl", unsigned(h));
  return ctx.settings.hold_path + name;
}

// "E <boot id> <mount id>" of this boot and of the message directory's mount; "" when
// either is unknown.
std::string end_line(const run_context& ctx) {
  std::string boot;
  uint64_t mount = 0;
  if (platform::boot_id(boot) != 0 || platform::mount_id(message_dir(ctx), mount) != 0)
    return "";
  return "E " + boot + " " + std::to_string(mount) + "\n";
}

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

// One record line (without its end); false when it is not one.
bool parse_record(std::string_view line, disposal& d) {
  size_t pos = 0;
  long number = 0, zone = 0, net = 0, node = 0;
  uint64_t attribute = 0;
  if (!read_number(line, pos, ' ', number, false) || number < 1 || number > 32767 ||
      !read_hex(line, pos, 4, attribute) || pos >= line.size() || line[pos++] != ' ' ||
      !read_number(line, pos, ':', zone, true) ||
      !read_number(line, pos, '/', net, true) ||
      !read_number(line, pos, ' ', node, true) || !read_hex(line, pos, 16, d.hash) ||
      pos + 2 != line.size() || line[pos] != ' ' ||
      (line[pos + 1] != 'm' && line[pos + 1] != 'r'))
    return false;
  d.number = int(number);
  d.attribute = uint16_t(attribute);
  d.destination = net_address{int16_t(zone), int16_t(net), int16_t(node)};
  d.request = line[pos + 1] == 'r';
  return true;
}

// The whole journal's records.
int read_journal(const std::string& path, std::vector<disposal>& records) {
  platform::file f;
  if (f.open(path, platform::open_mode::read, platform::file_type::binary,
             platform::file_check::regular_only) != 0)
    return -1;
  std::string line;
  while (f.read_line(line, RECORD_MAX) == 0) {
    if (line.empty() || line.back() != '\n') continue;  // written in part
    line.pop_back();
    disposal d;
    if (parse_record(line, d)) records.push_back(std::move(d));
  }
  return f.error() ? -1 : 0;
}

// Whether the journal's first line is `owner` and its last line `end` (read from its
// tail alone); -1 when it cannot be read.
// `begun` tells that its first line is what the owner line's start (a run stopped while
// it was written, before any record).
int read_ends(const std::string& path, long size, const std::string& owner,
              const std::string& end, bool& owned, bool& ended, bool& begun) {
  platform::file f;
  if (f.open(path, platform::open_mode::read, platform::file_type::binary,
             platform::file_check::regular_only) != 0)
    return -1;
  std::string first;
  if (f.read_line(first, owner.size() + 1) != 0) first.clear();
  owned = first == owner;
  begun =
      !owned && first.size() < owner.size() && owner.compare(0, first.size(), first) == 0;
  std::string tail(end.size(), '\0');
  ended = owned && !end.empty() && size >= long(owner.size() + end.size()) &&
          f.seek(size - long(end.size()), platform::seek_from::start) == 0 &&
          f.read(tail.data(), tail.size()) == long(tail.size()) && tail == end;
  return f.error() ? -1 : 0;
}

int fail_journal(run_context& ctx, disposal_journal& j) {
  if (!j.failed) report_error(ctx, j.path.c_str());
  j.failed = true;
  j.file.close();
  return -1;
}

}  // namespace

journal_found take_disposal_journal(run_context& ctx, disposal_journal& j,
                                    std::vector<disposal>& records) {
  j = disposal_journal{};
  j.path = journal_path(ctx);
  if (j.path.empty()) return journal_found::none;
  platform::file_status st;
  if (platform::stat(j.path, st, platform::file_check::regular_only) != 0) {
    if (platform::last_error() != ENOENT) {
      // A link or a special file: not ours to read, write or remove.
      report_error(ctx, j.path.c_str());
      j.failed = true;
    }
    return journal_found::none;
  }
  const std::string end = end_line(ctx);
  bool owned = false, ended = false, begun = false;
  if (read_ends(j.path, long(st.size), owner_line(ctx), end, owned, ended, begun) != 0) {
    report_error(ctx, j.path.c_str());
    j.failed = true;
    return journal_found::none;
  }
  if (begun) {
    // Nothing noted yet: gone at once.
    if (platform::remove(j.path, platform::file_check::regular_only) != 0) {
      report_error(ctx, j.path.c_str());
      j.failed = true;
    }
    return journal_found::none;
  }
  if (!owned) {
    // Another directory's journal under the same name: left alone, and this run syncs
    // its disposals itself.
    j.failed = true;
    return journal_found::none;
  }
  if (ended) {
    // Everything it stands for is on disk or on its way there.
    const int64_t age = platform::now_seconds() - st.write_time;
    if (age >= 0 && age < CARRY_ON_SECONDS && long(st.size) < CARRY_ON_MAX_BYTES) {
      j.carried = true;
      return journal_found::carry_on;
    }
    drop_disposal_journal(ctx, j);
    return journal_found::drop;
  }
  if (read_journal(j.path, records) != 0) {
    report_error(ctx, j.path.c_str());
    records.clear();
    j.failed = true;  // left as it is, for a later run
    return journal_found::none;
  }
  return journal_found::finish;
}

int drop_disposal_journal(run_context& ctx, disposal_journal& j) {
  j.file.close();
  if (platform::sync_file_system(message_dir(ctx)) != 0 ||
      platform::remove(j.path, platform::file_check::regular_only) != 0) {
    report_error(ctx, j.path.c_str());
    j.failed = true;
    return -1;
  }
  j.carried = j.noted = false;
  return 0;
}

int note_disposals(run_context& ctx, disposal_journal& j,
                   const std::vector<disposal>& batch) {
  if (j.failed || j.path.empty()) return -1;
  if (!j.file.is_open()) {
    if (j.file.open(j.path, platform::open_mode::append, platform::file_type::binary,
                    platform::file_check::regular_only) != 0)
      return fail_journal(ctx, j);
    const long size = j.file.size();
    if (size < 0 || (size == 0 && j.file.write_text(owner_line(ctx)) != 0))
      return fail_journal(ctx, j);
  }
  char line[RECORD_MAX];
  for (const disposal& d : batch) {
    std::snprintf(line, sizeof line, "%d %04x %d:%d/%d %016" PRIx64 " %c\n", d.number,
                  unsigned(d.attribute), d.destination.zone, d.destination.net,
                  d.destination.node, d.hash, d.request ? 'r' : 'm');
    if (j.file.write_text(line) != 0) return fail_journal(ctx, j);
  }
  if (j.file.sync() != 0) return fail_journal(ctx, j);
  j.noted = true;
  j.count += long(batch.size());
  return 0;
}

void end_disposal_journal(run_context& ctx, disposal_journal& j) {
  if (j.path.empty() || (!j.noted && !j.carried)) return;
  const std::string end =
      j.carried || j.count >= LEAVE_TO_SYSTEM_MIN ? end_line(ctx) : std::string();
  if (!j.failed && !end.empty() && j.file.is_open() && j.file.write_text(end) == 0 &&
      j.file.sync() == 0 && j.file.close() == 0)
    return;
  if (j.carried && !j.noted && !j.file.is_open()) return;  // ends as it was
  // Without its end the next run would make every disposal again: synced now.
  j.failed = false;
  drop_disposal_journal(ctx, j);
}

}  // namespace zarn
