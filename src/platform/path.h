// Internal to the platform layer: DOS path resolution and the per-directory index of
// case-folded names behind it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarn::platform::detail {

struct resolved_path {
  std::string host;    // absolute host path, existing components in their on-disk case
  std::string dir;     // host directory holding the last component ("/" for the root)
  std::string name;    // the last component, on-disk case when found; empty for the root
  bool found = false;  // the last component exists (in some case) in an existing dir
};

// Resolves a DOS-style path: "\" and "/" separate, a leading drive is dropped, relative
// paths are taken against the working directory, and each existing component is
// matched without regard to ASCII case (an exact-case entry wins).
resolved_path resolve(std::string_view path);

// The DOS-style path as the system takes it when every component exists in the case
// given: separators "/", no drive, relative paths left relative. Empty when the path
// names no file (it ends in a separator, ".", or "..", or is empty): such paths go
// through resolve().
std::string direct_path(std::string_view path);
// The same for a directory part ("OUT\", "C:", ""): "." for the working directory.
std::string direct_dir_path(std::string_view dir_part);

std::string fold(std::string_view s);  // ASCII lower case
std::string join(const std::string& dir, const std::string& name);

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

// Drops every cached directory and directory part (tests, and after a change of the
// working directory).
void clear_index();
// Whole-directory reads the index has made so far (tests).
long index_reads();

// A name of the DOS 8.3 form: a base of 1 to 8 characters, then nothing or a dot and an
// extension of 1 to 3.
bool fits_8_3(std::string_view name);

}  // namespace zarn::platform::detail
