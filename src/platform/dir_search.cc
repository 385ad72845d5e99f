// The directory search: lists a directory once at find_first, then walks the matches.
#include "platform/dir_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/ascii.h"
#include "platform/dir_index.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "platform/path.h"

namespace zarn::platform {
namespace {

// A pattern without wildcards names one file, in whatever case it lies on disk: where
// the directory's index is kept current by a watch, the file is looked up there rather
// than listing the whole directory (an outbound of thousands of files, once per node).
// 0 with the match, -1 when there is none, 1 when the directory must be listed after all.
int find_name(std::string_view dir_part, std::string_view pattern, find_entry& match) {
  // DOS keeps the first eight and three characters of a pattern's parts.
  size_t dot = pattern.find('.');
  std::string name(pattern.substr(0, std::min(dot, size_t(8))));
  if (dot != std::string_view::npos && dot + 1 < pattern.size()) {
    name += '.';
    name += pattern.substr(dot + 1, 3);
  }
  if (!detail::fits_8_3(name)) return 1;
  std::string dir = detail::resolve(dir_part).host;
  // Indexes go by the directory's path without a trailing separator.
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::vector<std::string> names;
  if (!detail::watched_names(dir, name, names)) return 1;
  if (names.size() > 1) return 1;  // case variants: the listing gives their order
  struct stat st {};
  if (names.empty() || fault_hit(fault_op::stat) ||
      ::stat(detail::join(dir, names[0]).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return -1;
  match.name = upper_cased(names[0]);
  match.size = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : uint32_t(st.st_size);
  return 0;
}

}  // namespace

int find_first(dir_search& search, std::string_view pattern, find_entry& entry,
               find_detail what) {
  search.end();

  size_t cut = pattern.find_last_of("\\/");
  if (cut == std::string_view::npos && pattern.size() >= 2 && pattern[1] == ':') cut = 1;
  std::string_view dir_part =
      cut == std::string_view::npos ? std::string_view{} : pattern.substr(0, cut + 1);
  std::string_view file_pattern =
      cut == std::string_view::npos ? pattern : pattern.substr(cut + 1);

  if (file_pattern.find_first_of("*?") == std::string_view::npos) {
    find_entry match;
    int r = find_name(dir_part, file_pattern, match);
    if (r < 0) {
      set_last_error(ENOENT);
      return -1;
    }
    if (r == 0) {
      search.hold(match.name, match.size);
      search.active_ = true;
      return find_next(search, entry);
    }
  }

  // The directory part is resolved once per run (the directory-part cache).
  DIR* d = opendir(dir_part.empty() ? "." : detail::resolve(dir_part).host.c_str());
  if (!d) {
    set_last_error(errno);
    return -1;
  }
  int dfd = dirfd(d);
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    if (!detail::fits_8_3(name) || !dos_match(name, file_pattern)) continue;
    if (e->d_type != DT_REG && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
    if (what == find_detail::names && e->d_type == DT_REG) {
      search.hold(upper_cased(name), 0);
      continue;
    }
    struct stat st {};
    if (fault_hit(fault_op::stat) || fstatat(dfd, e->d_name, &st, 0) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    uint32_t size = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : uint32_t(st.st_size);
    search.hold(upper_cased(name), what == find_detail::names ? 0 : size);
  }
  closedir(d);
  if (search.matches_.empty()) {
    set_last_error(ENOENT);
    return -1;
  }
  search.active_ = true;
  return find_next(search, entry);
}

int list_directories(std::string_view dir, std::vector<std::string>& names) {
  names.clear();
  DIR* d = opendir(detail::resolve(dir).host.c_str());
  if (!d) {
    set_last_error(errno);
    return -1;
  }
  int dfd = dirfd(d);
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    if (e->d_type != DT_DIR && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
    struct stat st {};
    if (fstatat(dfd, e->d_name, &st, 0) != 0 || !S_ISDIR(st.st_mode)) continue;
    names.emplace_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return 0;
}

int find_next(dir_search& search, find_entry& entry) {
  if (!search.active_ || search.next_ >= search.matches_.size()) {
    search.end();
    set_last_error(ENOENT);
    return -1;
  }
  const dir_search::held_match& m = search.matches_[search.next_++];
  entry.size = m.size;
  entry.name.assign(m.name);
  return 0;
}

void dir_search::hold(std::string_view name, uint32_t size) {
  held_match m{size, {}};
  name.copy(m.name, sizeof m.name - 1);  // names that reach here fit 8.3
  matches_.push_back(m);
}

void dir_search::end() {
  active_ = false;
  matches_.clear();
  // The list of a large directory is not kept for the searches of a few names after it.
  if (matches_.capacity() > 4096) matches_.shrink_to_fit();
  next_ = 0;
}

}  // namespace zarn::platform
