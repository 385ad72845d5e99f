// Text lists in the outbound: adding lines at the end, copying one list into another.
#include "outbound/flow_file.h"

#include <cerrno>

#include "platform/file_truncate.h"

namespace zarn {

namespace {

constexpr char CTRL_Z = 26;
// How much of a list's end is read to find a run of Ctrl-Z and the last line's end.
constexpr long TAIL_MAX = 64;
// Lines are copied in pieces of this many characters.
constexpr size_t LINE_PIECE = 99;
// A list lies in the outbound, which other programs share: a symbolic link or a special
// file under its name is refused rather than followed (and a FIFO never waited on).
constexpr platform::file_check OUTBOUND = platform::file_check::regular_only;

}  // namespace

int open_list_end(const std::string& path, platform::file& out) {
  bool end_line = false;
  platform::file tail;
  // A list that is not there yet is made by the open for appending below: the directory
  // index tells so without a failed open.
  const bool there = platform::exists(path) || platform::last_error() != ENOENT;
  if (!there) {
    // nothing to read back
  } else if (tail.open(path, platform::open_mode::read, platform::file_type::binary,
                       OUTBOUND) == 0) {
    long size = tail.size();
    if (size < 0) return -1;
    // Walks back over the Ctrl-Z at the end, a tail at a time.
    long end = size;
    char last = '\n';
    while (end > 0) {
      long from = end > TAIL_MAX ? end - TAIL_MAX : 0;
      char bytes[TAIL_MAX];
      if (tail.seek(from, platform::seek_from::start) != 0 ||
          tail.read(bytes, size_t(end - from)) != end - from)
        return -1;
      long keep = end - from;
      while (keep > 0 && bytes[keep - 1] == CTRL_Z) --keep;
      end = from + keep;
      if (keep > 0) {
        last = bytes[keep - 1];
        break;
      }
    }
    tail.close();
    if (end < size && platform::truncate_file(path, end, OUTBOUND) != 0) return -1;
    end_line = last != '\n';
  } else if (platform::last_error() != ENOENT) {
    return -1;
  }
  if (out.open(path, platform::open_mode::append, platform::file_type::text, OUTBOUND) !=
      0)
    return -1;
  if (end_line && out.write_text("\n") != 0) {
    out.close();
    return -1;
  }
  return 0;
}

int copy_list_lines(platform::file& in, platform::file& out) {
  std::string line;
  bool line_open = false;
  while (in.read_line(line, LINE_PIECE) == 0) {
    if (out.write_text(line) != 0) return -1;
    line_open = !line.empty() && line.back() != '\n';
  }
  if (line_open && out.write_text("\n") != 0) return -1;
  return 0;
}

int take_back_lines(platform::file& list, long size) {
  const std::string path = list.host_name();
  list.clear_error();
  list.close();  // whatever it still hands over is cut off below
  return take_back_lines(path, size);
}

int take_back_lines(const std::string& path, long size) {
  platform::file_status st;
  if (size < 0 || platform::stat(path, st, platform::file_check::regular_only) != 0)
    return -1;
  if (long(st.size) <= size) return 0;
  return platform::truncate_file(path, size, platform::file_check::regular_only);
}

}  // namespace zarn
