// The flavour normalizer: renames outbound files to another flavour; where the new name
// is taken, the two files are joined (packets merged, flow files and requests appended).
#include "outbound/normalizer.h"

#include <algorithm>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/failure.h"
#include "outbound/busy.h"
#include "outbound/flow_file.h"
#include "outbound/naming.h"
#include "outbound/outbound_files.h"
#include "outbound/packet.h"
#include "outbound/packet_merge.h"
#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/file.h"

namespace zarn {

namespace {

constexpr size_t BATCH_MAX = 256;

// Flow files (?LO, N?O) and request files (REQ, NRQ) are text lists, joined line by
// line; the rest are packets.
bool is_text_list(const std::string& ext) {
  return (ext.size() == 3 && ext[2] == 'O') || ext == "REQ" || ext == "NRQ";
}

bool is_packet(const std::string& ext) {
  return ext.size() == 3 &&
         ((ext[1] == 'U' && ext[2] == 'T') || (ext[0] == 'N' && ext[2] == 'T'));
}

// The new extension for a found extension, or "" when the name is left alone.
std::string new_extension(const std::string& ext, flavour_change target) {
  if (ext.size() != 3) return "";
  char e2 = ext[1], e3 = ext[2];
  if (target == flavour_change::send) {
    char middle;
    switch (e3) {
      case 'O':
        middle = 'L';
        break;
      case 'Q':
        middle = 'E';
        break;
      case 'T':
        middle = 'U';
        break;
      default:
        return "";
    }
    return std::string{e2, middle, e3};
  }
  const bool normal = target == flavour_change::normal;
  if (e2 == 'L') return std::string{normal ? 'F' : char(target), e2, e3};
  if (e2 == 'U') return std::string{normal ? 'O' : char(target), e2, e3};
  return "";
}

const char* flavour_word(flavour_change target) {
  switch (target) {
    case flavour_change::crash:
      return "CM     ";
    case flavour_change::hold:
      return "HOLD   ";
    case flavour_change::direct:
      return "DIRECT ";
    default:
      return "UNDO   ";
  }
}

// Renames or joins one found name in `dir`, the zone's directory or the point directory
// of `boss` (point 0: none). The names it touches are noted in `handled`.
void handle_name(run_context& ctx, outbound_state& ob, int16_t zone,
                 const net_address& boss, const std::string& dir, const std::string& name,
                 flavour_change target, bool summary, bool add_mode,
                 std::unordered_set<std::string>& handled) {
  size_t dot = name.find('.');
  if (dot == std::string::npos) return;
  std::string base = name.substr(0, dot);
  std::string ext = new_extension(name.substr(dot + 1), target);
  if (ext.empty()) return;
  std::string new_name = base + "." + ext;
  // The file already has the asked-for flavour: joining it to itself would delete it.
  if (new_name == name) return;
  handled.insert(new_name);

  int16_t net = 0, node = 0;
  if (address_from_name(name, net, node) != 0) return;
  // A point's files are named by the point: "0000pppp".
  net_address owner{zone, net, node};
  if (boss.is_point()) {
    if (net != 0 || node == 0) return;
    owner = {zone, boss.net, boss.node, uint16_t(node)};
  }
  std::string source = dir + name;
  std::string dest = dir + new_name;
  if (check_path(ctx, source) != 0 || check_path(ctx, dest) != 0) return;
  // The mailer may be sending the node's files now: they keep their names.
  busy_lock lock(ctx, ob.busy, owner);
  if (lock.busy()) return;

  if (!summary) {
    if (target == flavour_change::send)
      platform::out("\rSEND TO %s", address_text(owner).c_str());
    else
      platform::out("\r%s %s", flavour_word(target), address_text(owner).c_str());
  }

  if (!platform::exists(dest)) {
    if (add_mode) return;
    if (platform::rename(source, dest, platform::file_check::regular_only) != 0)
      fail(ctx, "\nCan't rename '%s' to '%s'\n", source.c_str(), dest.c_str());
    else
      ++ctx.totals.files_renamed;
    return;
  }
  join_into(ctx, ob, source, dest, ext, add_mode);
}

// Stores every name that matches and was not handled before, in the order found; -1
// when there is no memory for them.
int collect_names(const std::string& search_pattern,
                  std::unordered_set<std::string>& handled,
                  std::vector<std::string>& names) {
  try {
    names.reserve(BATCH_MAX);
    platform::dir_search search;
    platform::find_entry entry;
    for (int found = platform::find_first(search, search_pattern, entry); found == 0;
         found = platform::find_next(search, entry))
      if (handled.insert(entry.name).second) names.push_back(entry.name);
    return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

// The normalizer's walk of one directory: the zone's, or the point directory of `boss`.
void normalize_dir(run_context& ctx, outbound_state& ob, int16_t zone,
                   const net_address& boss, const std::string& pattern,
                   flavour_change target, bool summary, bool add_mode) {
  std::string dir = boss.is_point() ? node_dir(ctx, boss) : outbound_dir(ctx, zone);
  std::string search_pattern = dir + pattern;
  if (check_path(ctx, search_pattern) == 0) {
    // A name is handled at most once per call: in add mode, or when renames fail, the
    // files stay where the next batch's search finds them again.
    std::unordered_set<std::string> handled;
    // The batches are taken from one search in turn: handling a batch renames, appends
    // or merges its files out of the pattern and leaves the others where they were, so
    // the search for the next batch would find just the names after it. Only when a
    // search's names run out on a full batch does a new search begin, as it would
    // after every batch. Searching once per batch made the call quadratic.
    std::vector<std::string> names;
    size_t next = 0;
    for (;;) {
      if (next == names.size()) {
        names.clear();
        next = 0;
        if (collect_names(search_pattern, handled, names) != 0) {
          fail(ctx, "MEM\n");
          ctx.stop(1);
          return;
        }
      }
      // Every name of the batch is collected before any file is touched.
      size_t end = std::min(names.size(), next + BATCH_MAX);
      for (size_t i = next; i < end; ++i) {
        handle_name(ctx, ob, zone, boss, dir, names[i], target, summary, add_mode,
                    handled);
        if (ctx.stopped) return;
      }
      size_t taken = end - next;
      next = end;
      if (taken < BATCH_MAX) break;
    }
  }
}

}  // namespace

void normalize_flavour(run_context& ctx, outbound_state& ob, int16_t zone,
                       const std::string& pattern, flavour_change target, bool summary,
                       bool add_mode, bool with_points) {
  busy_command command(ob.busy);
  if (summary) platform::out("\nNormalizing ...\n");
  normalize_dir(ctx, ob, zone, net_address{}, pattern, target, summary, add_mode);
  if (with_points && !ctx.stopped) {
    for (net_address boss : existing_point_dirs(ctx, zone)) {
      boss.point = 1;  // stands for the directory of its points
      normalize_dir(ctx, ob, zone, boss, pattern, target, summary, add_mode);
      if (ctx.stopped) return;
    }
  }
  if (summary) platform::out("\rNormalizing completed\n");
}

void normalize_point_flavour(run_context& ctx, outbound_state& ob,
                             const net_address& boss, const std::string& pattern,
                             flavour_change target, bool add_mode) {
  busy_command command(ob.busy);
  net_address dir_of = boss;
  dir_of.point = 1;
  normalize_dir(ctx, ob, boss.zone, dir_of, pattern, target, false, add_mode);
}

int join_into(run_context& ctx, outbound_state& ob, const std::string& source,
              const std::string& dest, const std::string& ext, bool add_mode) {
  if (is_text_list(ext)) return append_flo(ctx, ob.notes, source, dest, add_mode);
  return merge_packet(ctx, ob.notes, source, dest);
}

bool can_join(const std::string& source, const std::string& dest,
              const std::string& ext) {
  if (is_text_list(ext)) return true;
  if (!is_packet(ext)) return false;
  platform::file_status from, to;
  return platform::stat(source, from) == 0 && platform::stat(dest, to) == 0 &&
         from.size >= PKT_HEADER_SIZE && to.size >= PKT_HEADER_SIZE;
}

int append_flo(run_context& ctx, packet_notes& notes, const std::string& source,
               const std::string& target, bool add_mode) {
  platform::out("\nappend_flo: %s %s\n", source.c_str(), target.c_str());
  if (add_mode) {
    platform::out("Add mode - skipping flow file alteration\n");
    return -1;
  }
  platform::file in;
  if (in.open(source, platform::open_mode::read, platform::file_type::text,
              platform::file_check::regular_only) != 0) {
    fail(ctx, "\rName collision cannot be avoided '%s' -=> '%s'\n", source.c_str(),
         target.c_str());
    return -1;
  }
  platform::file out;
  if (open_list_end(target, out) != 0) {
    fail(ctx, "\rName collision cannot be avoided '%s' -=> '%s'\n", source.c_str(),
         target.c_str());
    return -1;
  }
  platform::out("adding %s to %s\n", source.c_str(), target.c_str());
  long end = out.size();
  // The join's note on disk before any line of it can be.
  if (end >= 0) {
    note_join(ctx, notes, source, target, end, true);
    sync_notes(ctx, notes);
  }

  bool write_ok = copy_list_lines(in, out) == 0;
  bool read_ok = !in.error();

  if (!write_ok) {
    report_error(ctx, target.c_str());
    out.close();
    return -1;
  }
  // The source goes only once its lines are on disk in the target.
  if (out.sync() != 0 || out.close() != 0) {
    report_error(ctx, target.c_str());
    out.close();
    return -1;
  }
  if (!read_ok) {
    // Lines not read are still in the source: keep it.
    report_error(ctx, source.c_str());
    return -1;
  }
  in.close();
  if (platform::remove(source, platform::file_check::regular_only) != 0) {
    report_error(ctx, source.c_str());
    return -1;
  }
  return 0;
}

}  // namespace zarn
