// Joins a stopped run began but did not finish, undone so that each is made once.
#include "recovery/undone_joins.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/failure.h"
#include "outbound/busy.h"
#include "outbound/naming.h"
#include "outbound/outbound_files.h"
#include "outbound/packet.h"
#include "outbound/packet_repair.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/file_truncate.h"

namespace zarn {

namespace {

constexpr size_t LIST_LINE_MAX = 4096;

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
  while (f.read_line(line, LIST_LINE_MAX) == 0) {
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

}  // namespace

void undo_join(run_context& ctx, const std::string& journal, const join_note& j) {
  net_address node;
  const journal_file kind = j.list ? journal_file::list : journal_file::packet;
  if (check_journal_target(ctx, journal, j.source, kind) != journal_target::usable ||
      check_journal_target(ctx, journal, j.target, kind, &node) != journal_target::usable)
    return;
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

}  // namespace zarn
