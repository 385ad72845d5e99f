// A journal's text as a stopped run left it, read whole, and its lines as a reader of
// lines sees them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace zarn {

struct journal_text {
  bool opened = false;  // the journal could be opened (a regular file)
  bool whole = false;   // and read to its end; otherwise `text` holds what was read
  std::string text;
};

// Reads the journal `path` in `type` (text: as written with write_text).
journal_text read_journal_text(const std::string& path, platform::file_type type);

// The next line of `text` from `pos`, moving `pos` past it: up to and including its
// line end, but at most `max` characters, or the rest of the text. A line without its
// line end is one a run was killed while writing. Empty at the end of the text.
std::string_view next_line(std::string_view text, size_t& pos, size_t max);

}  // namespace zarn
