// Directory search by DOS 8.3 wildcard pattern.
//
// A pattern is a DOS-style directory path followed by a file pattern ("C:\OUT\*.?LO").
// Name and pattern are each split at the dot into a base of up to eight characters and
// an extension of up to three; the parts match separately, without regard to case. In
// a pattern part "?" matches any one character, or none at the end of the part; "*"
// matches the rest of the part. An empty pattern extension matches only names without
// an extension. A pattern without a dot has an empty extension part too, as DOS has it:
// "FOO" and even "*" match only names without an extension ("*.*" matches every name).
// Parts of a pattern longer than eight or three characters are cut to that length.
// Only regular files are reported (no directories, no dot-files; a symbolic link to a
// regular file counts as one); names that do not fit 8.3 are never reported; each
// match gives its name in upper case and its size (clamped to 0xFFFFFFFF).
//
// A dir_search is one search, held by the caller for its own walk (a local value), so
// searches may nest; find_first ends the one in progress in it. The matches are
// collected when find_first runs; find_next walks that list, so files created or
// deleted during a walk are not seen by it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::platform {

struct find_entry {
  uint32_t size = 0;
  std::string name;  // up to 12 characters, upper case, no directory
};

// What a search reports of each match: its name and size, or its name alone (size 0),
// which spares a status call per file wherever the listing itself tells a regular file.
enum class find_detail { sizes, names };

// One search: the matches found at its start and how far the walk has come.
class dir_search {
 public:
  bool active() const { return active_; }

 private:
  friend int find_first(dir_search&, std::string_view, find_entry&, find_detail);
  friend int find_next(dir_search&, find_entry&);
  // A match as held until find_next hands it out: an 8.3 name has 12 characters, and a
  // scan of a message directory holds tens of thousands of them.
  struct held_match {
    uint32_t size;
    char name[13];
  };
  void hold(std::string_view name, uint32_t size);
  void end();

  bool active_ = false;
  std::vector<held_match> matches_;
  size_t next_ = 0;
};

// Fills entry with the first match and returns 0; -1 when nothing matches or the
// directory cannot be read. Ends any search in progress.
int find_first(dir_search& search, std::string_view pattern, find_entry& entry,
               find_detail detail = find_detail::sizes);
// Fills entry with the next match and returns 0; -1 at the end (the search is over).
int find_next(dir_search& search, find_entry& entry);

// The names of the subdirectories of the directory `dir` (DOS-style, found without
// regard to case), as they are spelt on disk, in byte order; a symbolic link to a
// directory counts as one, dot-names are left out. 0, or -1 (last_error set) when the
// directory cannot be read. Outside the fault seam: it only finds where to look.
int list_directories(std::string_view dir, std::vector<std::string>& names);

// True when an 8.3 name matches an 8.3 pattern (no directory in either).
bool dos_match(std::string_view name, std::string_view pattern);

}  // namespace zarn::platform
