// Internal to the platform layer: DOS path resolution over a case-keeping host file
// system. The directory index behind it is in dir_index.h.
#pragma once

#include <string>
#include <string_view>

#include "platform/dir_index.h"

struct stat;

namespace zarn::platform::detail {

struct resolved_path {
  // The host path, existing components in their on-disk case: absolute, except from
  // resolve_likely() for a relative path.
  std::string host;
  std::string dir;     // host directory holding the last component ("/" for the root)
  std::string name;    // the last component, on-disk case when found; empty for the root
  bool found = false;  // the last component exists (in some case) in an existing dir
  // Set by resolve_likely() when the last component was taken as given without being
  // looked up: `found` is then only likely, and the caller's own system call on `host`
  // tells. When that call finds nothing, resolve() answers for sure.
  bool guessed = false;
};

// Resolves a DOS-style path: "\" and "/" separate, a leading drive is dropped, relative
// paths are taken against the working directory, and each existing component is
// matched without regard to ASCII case (an exact-case entry wins).
resolved_path resolve(std::string_view path);

// The same as resolve() where the answer costs no system call: the directory part from
// the directory-part cache, the last component from the directory's watched index, or,
// where neither the index knows it nor the directory is watched, as given (`guessed`).
// A relative path gets a relative `host` (shorter for the system to walk); `dir` is
// always absolute. A name the index holds in its exact case is taken without asking the
// watch for news:
// the exact case wins whatever else has appeared. Falls back to resolve() the first time
// a directory part is met.
resolved_path resolve_likely(std::string_view path);

// For file_check::regular_only: 0 when `st` (an lstat or fstat) is of a regular file;
// else -1 with last_error ELOOP ("Is a symbolic link"), EISDIR, or EINVAL ("Not a
// regular file").
int check_regular(const struct stat& st);
// After an open of `host` with O_NOFOLLOW failed with `code`: -1, with last_error the
// refusal when a link or a special file stands there, else `code`.
int refused_open(const std::string& host, int code);

// A name of the DOS 8.3 form: a base of 1 to 8 characters, then nothing or a dot and an
// extension of 1 to 3.
bool fits_8_3(std::string_view name);

}  // namespace zarn::platform::detail
