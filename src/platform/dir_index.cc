// The directory index: for each directory a map from folded name to the names on
// disk, so that a case-free lookup costs no listing once a directory has been read.
//
// Each component is tried in its exact case first (one lstat). Only when that misses is
// the directory's index consulted: read once per directory and re-read when the
// directory's modification time changes. This layer's own creates, renames and deletes
// update the index in place, so a run that fills an outbound of thousands of files does
// not re-read it on every lookup.
//
// A directory listed in the same clock tick as a change by someone else could miss
// that change without a change of its time stamp; such a listing is marked racy and
// re-read on each lookup until the directory is older than the file system's clock
// granularity. A foreign change in the very tick of one of our own changes to the same
// directory can go unseen until the directory changes again.
//
// On local file systems each indexed directory is also watched (inotify): the names
// others create, delete or move there are applied to the index as the system reports
// them, so an archiver that changes the outbound between two lookups costs no re-read
// and no racy window. The time stamp rules above hold where no watch can be had. Where
// the directory has a watched index, the index answers for a name without a lookup;
// watched_lookup() does not even read the watch's news for a name it holds in its
// exact case, which wins whatever else has appeared, and whose removal behind our back
// the caller's own open or stat then reports (it resolves afresh on ENOENT).
//
// The directory parts of paths resolved so far are kept here too (see path.cc).
#include "platform/dir_index.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <unordered_map>
#include <vector>

#include "platform/ascii.h"

namespace zarn::platform::detail {

std::string fold(std::string_view s) { return lower_cased(s); }

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

namespace {

// Directories beyond this many are forgotten all at once; a run uses a handful.
constexpr size_t INDEX_DIR_MAX = 64;

struct dir_index {
  timespec mtime{};
  timespec own_mtime{};  // the time stamp our own last change left
  bool racy = false;
  int watch = -1;  // inotify watch keeping the names current; -1 = none
  std::unordered_map<std::string, std::vector<std::string>> names;  // folded -> on disk
};

long g_reads = 0;

std::unordered_map<std::string, dir_index>& indexes() {
  static std::unordered_map<std::string, dir_index> map;
  return map;
}

// The watches: one inotify descriptor for the process, and the directory of each watch.
struct watches {
  int fd = -2;  // -2 = not opened yet, -1 = not available
  std::unordered_map<int, std::string> dirs;
};

watches& watched() {
  static watches w;
  return w;
}

constexpr uint32_t WATCH_MASK = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// File systems whose every change of a directory reaches inotify (no network ones).
bool local_file_system(const std::string& dir) {
  struct statfs fs {};
  if (::statfs(dir.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // f2fs
    case 0x2FC12FC1:  // zfs
      return true;
    default:
      return false;
  }
}

void unwatch(dir_index& index) {
  if (index.watch < 0) return;
  watches& w = watched();
  ::inotify_rm_watch(w.fd, index.watch);
  w.dirs.erase(index.watch);
  index.watch = -1;
}

void forget_all() {
  for (auto& entry : indexes()) unwatch(entry.second);
  indexes().clear();
}

void add_name(dir_index& index, const std::string& name);
void drop_name(dir_index& index, const std::string& name);

// Applies every change the watches have reported so far. A lost event (queue overflow)
// or a watch that ended leaves the index to the time stamp rules.
void apply_events() {
  watches& w = watched();
  if (w.fd < 0 || w.dirs.empty()) return;
  alignas(inotify_event) char buf[16384];
  for (bool drained = false; !drained;) {
    ssize_t n = ::read(w.fd, buf, sizeof buf);
    if (n <= 0) return;
    // A read takes every queued event that fits: room left for one more of the largest
    // means the queue was empty, and a further read would only say so.
    drained = size_t(n) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buf;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      at += ssize_t(sizeof(inotify_event) + e->len);
      if (e->mask & IN_Q_OVERFLOW) {
        for (auto& entry : indexes()) {
          if (entry.second.watch < 0) continue;
          unwatch(entry.second);
          entry.second.mtime = timespec{};
        }
        continue;
      }
      auto dir = w.dirs.find(e->wd);
      if (dir == w.dirs.end()) continue;
      auto it = indexes().find(dir->second);
      if (it == indexes().end()) continue;
      dir_index& index = it->second;
      if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        unwatch(index);
        index.mtime = timespec{};
        continue;
      }
      if (e->len == 0) continue;
      std::string name = e->name;  // NUL-padded
      if (e->mask & (IN_CREATE | IN_MOVED_TO)) add_name(index, name);
      if (e->mask & (IN_DELETE | IN_MOVED_FROM)) drop_name(index, name);
    }
  }
}

// Starts watching dir for its index, before the index is read, so that no change falls
// between the listing and the watch.
void watch(const std::string& dir, dir_index& index) {
  watches& w = watched();
  if (w.fd == -2) w.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (w.fd < 0 || !local_file_system(dir)) return;
  int wd = ::inotify_add_watch(w.fd, dir.c_str(), WATCH_MASK);
  if (wd < 0) return;
  // The same directory under another spelling shares the watch: keep one owner.
  if (w.dirs.count(wd)) return;
  w.dirs[wd] = dir;
  index.watch = wd;
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

int64_t to_ns(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

void add_name(dir_index& index, const std::string& name) {
  auto& list = index.names[fold(name)];
  auto at = std::lower_bound(list.begin(), list.end(), name);
  if (at == list.end() || *at != name) list.insert(at, name);
}

void drop_name(dir_index& index, const std::string& name) {
  auto it = index.names.find(fold(name));
  if (it == index.names.end()) return;
  auto& list = it->second;
  list.erase(std::remove(list.begin(), list.end(), name), list.end());
  if (list.empty()) index.names.erase(it);
}

bool read_dir(const std::string& dir, const timespec& mtime, dir_index& index) {
  if (index.watch < 0) watch(dir, index);
  DIR* d = opendir(dir.c_str());
  if (!d) {
    unwatch(index);
    return false;
  }
  ++g_reads;
  index.names.clear();
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    add_name(index, name);
  }
  closedir(d);
  index.mtime = mtime;
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  // A whole-second time stamp hints at a coarse file system clock.
  int64_t margin = mtime.tv_nsec == 0 ? 2000000000LL : 20000000LL;
  index.racy = to_ns(mtime) + margin >= to_ns(now) && !same_time(mtime, index.own_mtime);
  // Changes made while the listing was read are in the queue; applied twice, a name
  // added or dropped ends the same.
  if (index.watch >= 0) {
    apply_events();
    index.racy = false;
  }
  return true;
}

// The index of dir, current with the directory on disk; null when it cannot be read.
dir_index* current_index(const std::string& dir) {
  auto& map = indexes();
  auto it = map.find(dir);
  if (it != map.end() && it->second.watch >= 0) {
    // Watched: the index already holds every change, ours and others', and the watch
    // ends (with an event) when the directory goes.
    apply_events();
    if (it->second.watch >= 0) return &it->second;
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  if (it == map.end()) {
    if (map.size() >= INDEX_DIR_MAX) forget_all();
    it = map.emplace(dir, dir_index{}).first;
    if (!read_dir(dir, st.st_mtim, it->second)) {
      map.erase(it);
      return nullptr;
    }
    return &it->second;
  }
  if (it->second.racy || !same_time(it->second.mtime, st.st_mtim)) {
    if (!read_dir(dir, st.st_mtim, it->second)) {
      map.erase(it);
      return nullptr;
    }
  }
  return &it->second;
}

// The on-disk name in dir that equals name without regard to case; empty if none.
std::string find_variant(const std::string& dir, const std::string& name) {
  dir_index* index = current_index(dir);
  if (!index) return {};
  auto it = index->names.find(fold(name));
  if (it == index->names.end() || it->second.empty()) return {};
  return it->second.front();
}

std::unordered_map<std::string, dir_part>& dir_parts() {
  static std::unordered_map<std::string, dir_part> map;
  return map;
}

}  // namespace

bool find_in(const std::string& dir, const std::string& comp, std::string& name) {
  name = comp;
  if (comp == "..") return true;
  auto ix = indexes().find(dir);
  if (ix != indexes().end()) apply_events();  // changes names, never the map
  if (ix != indexes().end() && ix->second.watch >= 0) {
    // A watched index holds every name the directory has now: no lookup on disk.
    auto it = ix->second.names.find(fold(comp));
    if (it == ix->second.names.end() || it->second.empty()) return false;
    if (std::find(it->second.begin(), it->second.end(), comp) == it->second.end())
      name = it->second.front();
    return true;
  }
  struct stat st {};
  if (::lstat(join(dir, comp).c_str(), &st) == 0) return true;
  std::string variant = find_variant(dir, comp);
  if (variant.empty()) return false;
  name = variant;
  return true;
}

int watched_lookup(const std::string& dir, const std::string& comp, std::string& name) {
  name = comp;
  auto ix = indexes().find(dir);
  if (ix == indexes().end() || ix->second.watch < 0) return -1;
  auto it = ix->second.names.find(fold(comp));
  if (it != ix->second.names.end() &&
      std::find(it->second.begin(), it->second.end(), comp) != it->second.end())
    return 1;
  apply_events();  // changes names, never the map; may end the watch
  if (ix->second.watch < 0) return -1;
  it = ix->second.names.find(fold(comp));
  if (it == ix->second.names.end() || it->second.empty()) return 0;
  if (std::find(it->second.begin(), it->second.end(), comp) == it->second.end())
    name = it->second.front();
  return 1;
}

const dir_part* cached_dir_part(const std::string& key) {
  auto it = dir_parts().find(key);
  return it == dir_parts().end() ? nullptr : &it->second;
}

void keep_dir_part(const std::string& key, const dir_part& part) {
  dir_parts()[key] = part;
}

bool before_change(const std::string& dir) {
  auto& map = indexes();
  auto it = map.find(dir);
  if (it == map.end()) return false;
  // A watched index needs no events applied first: our own change comes back as an
  // event too, after every earlier one, so the names end right in either order.
  if (it->second.watch >= 0) return true;
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && !it->second.racy &&
         same_time(it->second.mtime, st.st_mtim);
}

void after_change(const std::string& dir, bool was_current, const std::string& added,
                  const std::string& removed) {
  auto& map = indexes();
  auto it = map.find(dir);
  if (it == map.end()) return;
  if (was_current && it->second.watch >= 0) {
    // The time stamp matters only once the watch is lost, and losing it forces a
    // fresh listing anyway.
    if (!removed.empty()) drop_name(it->second, removed);
    if (!added.empty()) add_name(it->second, added);
    return;
  }
  struct stat st {};
  if (!was_current || ::stat(dir.c_str(), &st) != 0) {
    // Re-read on the next lookup; our own change is not a reason to distrust it.
    it->second.racy = false;
    it->second.mtime = timespec{};
    if (::stat(dir.c_str(), &st) == 0) it->second.own_mtime = st.st_mtim;
    return;
  }
  if (!removed.empty()) drop_name(it->second, removed);
  if (!added.empty()) add_name(it->second, added);
  it->second.mtime = st.st_mtim;
  it->second.own_mtime = st.st_mtim;
}

bool watched_names(const std::string& dir, const std::string& name,
                   std::vector<std::string>& out) {
  out.clear();
  dir_index* index = current_index(dir);
  if (!index || index->watch < 0) return false;
  auto it = index->names.find(fold(name));
  if (it != index->names.end()) out = it->second;
  return true;
}

void clear_index() {
  forget_all();
  dir_parts().clear();
}

long index_reads() { return g_reads; }

}  // namespace zarn::platform::detail
