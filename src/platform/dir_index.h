// Internal to the platform layer: the index of each directory's names by folded case,
// kept current by inotify watches and by this layer's own changes, and the cache of the
// directory parts of paths already resolved. Path resolution (path.h) asks it whether a
// name is in a directory; the file operations tell it of their own changes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarn::platform::detail {

// ASCII lower case, the key of a directory's names.
std::string fold(std::string_view s);
// A host directory and a name in it, with one "/" between.
std::string join(const std::string& dir, const std::string& name);

// Looks `comp` up in the existing directory `dir` (an absolute host path): true when it
// is there, with `name` set to its on-disk spelling (the exact case when that exists;
// among other variants the first in byte order). ".." is always there.
bool find_in(const std::string& dir, const std::string& comp, std::string& name);

// What a watched index of `dir` says of `comp` without a system call where it can:
// 1 with `name` its on-disk spelling (the exact case when the index holds it; else the
// watch's news are applied first, so that an exact-case entry made behind our back
// wins); 0 when the index holds no such name; -1 when dir has no watched index.
int watched_lookup(const std::string& dir, const std::string& comp, std::string& name);

// Keeps the index current across this layer's own changes to a directory: call
// before_change() just before the system call and after_change() after it succeeded.
bool before_change(const std::string& dir);
void after_change(const std::string& dir, bool was_current, const std::string& added,
                  const std::string& removed);

// The names in dir (an absolute host path) equal to name without regard to case, as
// the index of a watched directory holds them: true and `out` filled (maybe empty) when
// dir is watched; false when it is not, and only a listing of dir can tell.
bool watched_names(const std::string& dir, const std::string& name,
                   std::vector<std::string>& out);

// A directory part of a path ("Out/", "C:\\Msg\\") as resolved the first time it was
// met: the host directory, and the directory's own parent and name on disk.
struct dir_part {
  std::string host;
  std::string parent;
  std::string name;  // empty for the start directory and the root
  // For a relative part, the same directory relative to the working directory, in its
  // on-disk case ("" for the working directory itself): a shorter path for the system
  // to walk on every open.
  bool relative = false;
  std::string rel;
};
// The directory part kept under `key` (the DOS-style part as given, separators "/",
// no drive), or null.
const dir_part* cached_dir_part(const std::string& key);
// Keeps a directory part every component of which was found.
void keep_dir_part(const std::string& key, const dir_part& part);

// Drops every cached directory and directory part (tests, and after a change of the
// working directory).
void clear_index();
// Whole-directory reads the index has made so far (tests).
long index_reads();

}  // namespace zarn::platform::detail
