// Journals read whole, then taken line by line.
#include "recovery/journal_text.h"

#include <vector>

namespace zarn {

// Reads a file into memory in chunks, then hands out its lines as views into that text, which must
// outlive them.
journal_text read_journal_text(const std::string& path, platform::file_type type) {
  journal_text out;
  platform::file f;
  if (f.open(path, platform::open_mode::read, type, platform::file_check::regular_only) !=
      0)
    return out;
  out.opened = true;
  std::vector<char> buf(16384);
  while (true) {
    const long n = f.read(buf.data(), buf.size());
    if (n < 0) return out;
    if (n == 0) break;
    out.text.append(buf.data(), size_t(n));
  }
  // A read of zero bytes counts as the end only if no error is flagged.
  out.whole = !f.error();
  return out;
}

std::string_view next_line(std::string_view text, size_t& pos, size_t max) {
  if (pos >= text.size()) return {};
  size_t end = text.find('\n', pos);
  end = end == std::string_view::npos ? text.size() : end + 1;
  // An overlong line comes out in pieces: with max 4, "abcdef\n" gives "abcd", then "ef\n".
  if (end - pos > max) end = pos + max;
  std::string_view line = text.substr(pos, end - pos);
  pos = end;
  return line;
}

}  // namespace zarn
