// The disposals the disk may not hold yet: noted before they are made, made again after
// a power cut.
#include "netmail/disposal_journal.h"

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

// The journal's second line, naming its version.
std::string version_line() {
  return "V " + std::to_string(DISPOSAL_JOURNAL_VERSION) + "\n";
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

// Whether the journal's first line is `owner` and its last line `end` (read from its
// tail alone); -1 when it cannot be read.
// `begun` tells that its first line is what the owner line's start (a run stopped while
// it was written, before any record).
int read_ends(const std::string& path, long size, const std::string& owner,
              const std::string& end, bool& owned, bool& ended, bool& begun, bool& ours) {
  platform::file f;
  if (f.open(path, platform::open_mode::read, platform::file_type::binary,
             platform::file_check::regular_only) != 0)
    return -1;
  std::string first, second;
  if (f.read_line(first, owner.size() + 1) != 0) first.clear();
  owned = first == owner;
  // Of the version this build writes: only such a journal is carried on.
  ours = owned && f.read_line(second, 16) == 0 && second == version_line();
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

std::string message_dir(const run_context& ctx) {
  return ctx.settings.message_path.empty() ? std::string(".") : ctx.settings.message_path;
}

journal_found take_disposal_journal(run_context& ctx, disposal_journal& j) {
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
  bool owned = false, ended = false, begun = false, ours = false;
  if (read_ends(j.path, long(st.size), owner_line(ctx), end, owned, ended, begun, ours) !=
      0) {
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
    if (ours && age >= 0 && age < CARRY_ON_SECONDS &&
        long(st.size) < CARRY_ON_MAX_BYTES) {
      j.carried = true;
      return journal_found::carry_on;
    }
    drop_disposal_journal(ctx, j);
    return journal_found::drop;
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

int note_disposal(run_context& ctx, disposal_journal& j, const noted_disposal& d) {
  if (j.failed || j.path.empty()) return -1;
  if (!j.file.is_open()) {
    if (j.file.open(j.path, platform::open_mode::append, platform::file_type::binary,
                    platform::file_check::regular_only) != 0)
      return fail_journal(ctx, j);
    const long size = j.file.size();
    if (size < 0 || (size == 0 && (j.file.write_text(owner_line(ctx)) != 0 ||
                                   j.file.write_text(version_line()) != 0)))
      return fail_journal(ctx, j);
    j.last_file.clear();
  }
  if (d.where != j.last_file) {
    if (j.file.write_text((d.request ? "L " : "F ") + d.where + "\n") != 0)
      return fail_journal(ctx, j);
    j.last_file = d.where;
  }
  // "number attribute address hash kind offset"
  std::string line;
  line.reserve(RECORD_MAX);
  append_decimal(line, d.number);
  line += ' ';
  append_hex(line, uint16_t(d.attribute), 4);
  line += ' ';
  append_address(line, d.destination);
  line += ' ';
  append_hex(line, d.hash, 16);
  line += d.request ? " r " : " m ";
  append_decimal(line, d.at);
  line += '\n';
  return j.file.write_text(line) == 0 ? 0 : fail_journal(ctx, j);
}

int sync_disposal_notes(run_context& ctx, disposal_journal& j, long count) {
  if (j.failed || !j.file.is_open()) return -1;
  if (j.file.sync() != 0) return fail_journal(ctx, j);
  j.noted = true;
  j.count += count;
  return 0;
}

bool end_disposal_journal(run_context& ctx, disposal_journal& j) {
  if (j.path.empty() || (!j.noted && !j.carried)) return false;
  const std::string end =
      j.carried || j.count >= LEAVE_TO_SYSTEM_MIN ? end_line(ctx) : std::string();
  if (!j.failed && !end.empty() && j.file.is_open() && j.file.write_text(end) == 0 &&
      j.file.sync() == 0 && j.file.close() == 0)
    return true;
  if (j.carried && !j.noted && !j.file.is_open()) return true;  // ends as it was
  // Without its end the next run would make every disposal again: synced now.
  j.failed = false;
  drop_disposal_journal(ctx, j);
  return false;
}

}  // namespace zarn
