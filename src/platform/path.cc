// DOS path resolution over a case-keeping host file system.
//
// Each component is looked up in the directory index (dir_index.h), which tries the
// exact case first and only then the directory's names without regard to case.
//
// The directory part of a path ("Out\\", "C:\\Mail\\Msg\\") is looked up once per process
// and kept once all of it exists: a run's mail directories are not renamed or removed
// under it (one that is makes later operations there fail, never touch another file).
// A process that changes its working directory calls clear_index().
//
// resolve_likely() is the way of the operations that make a system call on the path
// anyway (open, stat, delete): the cached directory part and the name as given (or as a
// watched index spells it) cost no call, the operation's own call checks the guess, and
// only a guess that finds nothing is resolved afresh.
#include "platform/path.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/ascii.h"
#include "platform/dir_index.h"

namespace zarn::platform::detail {

namespace {

std::string without_drive(std::string_view path) {
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')))
    p.erase(0, 2);
  return p;
}

}  // namespace

// The path of the last component `last` under a directory part resolved before; false
// when the cache cannot answer (the part itself, or "." after it).
bool resolve_in_cached(const dir_part& cached, const std::string& last,
                       resolved_path& r) {
  if (last.empty() && !cached.name.empty()) {
    r.dir = cached.parent;
    r.name = cached.name;
    r.found = true;
    r.host = cached.host + "/";
    return true;
  }
  if (last.empty() || last == ".") return false;
  r.dir = cached.host;
  r.found = find_in(r.dir, last, r.name);
  r.host = join(r.dir, r.name);
  return true;
}

// The working directory, "/" when it cannot be read.
std::string working_dir() {
  std::vector<char> buf(4096);
  while (!getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE) break;
    buf.resize(buf.size() * 2);
  }
  std::string cur = buf.data();
  return cur.empty() ? std::string("/") : cur;
}

resolved_path resolve(std::string_view path) {
  std::string p = without_drive(path);
  bool trailing = !p.empty() && p.back() == '/';

  // The directories of a path are looked up once: a run's mail directories are not
  // renamed under it. Only the last component is looked up every time.
  size_t slash = p.rfind('/');
  std::string last = p.substr(slash == std::string::npos ? 0 : slash + 1);
  std::string key = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
  const dir_part* cached = cached_dir_part(key);
  resolved_path r;
  if (cached && resolve_in_cached(*cached, last, r)) return r;

  const bool relative = p.empty() || p[0] != '/';
  std::string cur = relative ? working_dir() : std::string("/");
  std::string rel;  // the same, relative to the working directory

  r.found = true;  // the starting directory
  bool existing = true;
  // The directory part's own place, kept once every component of it is found.
  dir_part part{cur, {}, {}, relative, {}};
  bool part_found = true;
  size_t pos = 0;
  while (pos <= p.size()) {
    size_t end = p.find('/', pos);
    if (end == std::string::npos) end = p.size();
    std::string comp = p.substr(pos, end - pos);
    bool in_dir_part = end < p.size();
    pos = end + 1;
    if (comp.empty() || comp == ".") continue;
    std::string name = comp;
    bool found = existing && find_in(cur, comp, name);
    if (!found) existing = false;
    r.dir = cur;
    r.name = name;
    r.found = found;
    cur = join(cur, name);
    if (relative) rel = rel.empty() ? name : join(rel, name);
    if (in_dir_part) {
      part = {cur, r.dir, name, relative, rel};
      part_found = existing;
    }
  }
  if (r.name.empty()) r.dir = cur;  // the root or the start directory itself
  r.host = cur;
  if (trailing && r.host.back() != '/') r.host += '/';
  if (part_found) keep_dir_part(key, part);
  return r;
}

resolved_path resolve_likely(std::string_view path) {
  std::string p = without_drive(path);
  size_t slash = p.rfind('/');
  std::string last = p.substr(slash == std::string::npos ? 0 : slash + 1);
  if (last.empty() || last == "." || last == "..") return resolve(path);
  std::string key = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
  const dir_part* cached = cached_dir_part(key);
  if (!cached) return resolve(path);
  resolved_path r;
  r.dir = cached->host;
  int known = watched_lookup(r.dir, last, r.name);
  r.found = known != 0;
  r.guessed = known < 0;
  r.host = join(cached->relative ? cached->rel : r.dir, r.name);
  return r;
}

}  // namespace zarn::platform::detail
