// Which files of the outbound are Zarn's: outbound directories, Zarn's names, journal
// paths.
#include "outbound/outbound_files.h"

#include <cerrno>
#include <cstdio>
#include <set>

#include "core/failure.h"
#include "core/text.h"
#include "outbound/naming.h"
#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/file.h"

namespace zarn {

namespace {

constexpr const char* DAYS[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
constexpr int ZONE_MAX = 0x7fff;

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool all_hex(std::string_view s) {
  for (char c : s)
    if (!is_hex(c)) return false;
  return !s.empty();
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The node whose point directory `name` ("nnnnffff.pnt", any case) is; false for any
// other name.
bool point_dir_node(std::string_view name, int16_t& net, int16_t& node) {
  if (name.size() != 12 || name[8] != '.' || !all_hex(name.substr(0, 8)) ||
      !equal_ignoring_case(name.substr(9), "pnt"))
    return false;
  return address_from_name(name.substr(0, 8), net, node) == 0;
}

// The host path of a directory, without a trailing separator: what it names on disk,
// in the on-disk spelling of every component that exists.
std::string host_dir(std::string_view dir) {
  std::string host = platform::host_path(dir.empty() ? std::string_view(".") : dir);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  return host;
}

// Splits a host path at its last separator.
void split_host(const std::string& host, std::string& parent, std::string& name) {
  size_t slash = host.rfind('/');
  if (slash == std::string::npos) {
    parent.clear();
    name = host;
    return;
  }
  parent = slash == 0 ? std::string("/") : host.substr(0, slash);
  name = host.substr(slash + 1);
}

// The zone a directory name beside the hold path stands for: the hold path's name, a
// dot and the zone as outbound_dir writes it ("%03x"), in any case; 0 when it is none.
int sibling_zone(std::string_view name, std::string_view hold_name) {
  const size_t n = hold_name.size();
  if (name.size() < n + 4 || name.size() > n + 5 || name[n] != '.' ||
      !equal_ignoring_case(name.substr(0, n), hold_name))
    return 0;
  std::string_view digits = name.substr(n + 1);
  if (!all_hex(digits)) return 0;
  unsigned value = 0;
  for (char c : digits)
    value = value * 16 + unsigned(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  if (value == 0 || value > ZONE_MAX) return 0;
  char formed[8];
  std::snprintf(formed, sizeof formed, "%03x", value);
  return equal_ignoring_case(formed, digits) ? int(value) : 0;
}

// The hold path without its trailing separator, as a zone's directory is formed from it.
std::string hold_stem(const run_context& ctx) {
  std::string stem = ctx.settings.hold_path;
  if (!stem.empty() && (stem.back() == '\\' || stem.back() == '/')) stem.pop_back();
  return stem;
}

const char* kind_word(journal_file kind) {
  switch (kind) {
    case journal_file::packet:
      return "packet";
    case journal_file::temp_packet:
      return "temporary packet";
    case journal_file::bundle:
      return "bundle";
    case journal_file::list:
      return "flow or request file";
  }
  return "";
}

}  // namespace

bool outbound_name_of(std::string_view name, journal_file kind) {
  if (name.size() != 12 || name[8] != '.' || !all_hex(name.substr(0, 8))) return false;
  std::string_view ext = name.substr(9);
  switch (kind) {
    case journal_file::packet:
      // A packet of a flavour ("?UT"), or one made unsendable ("N?T") that leave and
      // send join into.
      return (is_letter(ext[0]) && equal_ignoring_case(ext.substr(1), "UT")) ||
             ((ext[0] | 0x20) == 'n' && is_letter(ext[1]) && (ext[2] | 0x20) == 't');
    case journal_file::temp_packet:
      return equal_ignoring_case(ext, "pkt");
    case journal_file::list:
      return (is_letter(ext[0]) && is_letter(ext[1]) && (ext[2] | 0x20) == 'o' &&
              ((ext[1] | 0x20) == 'l' || (ext[0] | 0x20) == 'n')) ||
             equal_ignoring_case(ext, "REQ") || equal_ignoring_case(ext, "NRQ");
    case journal_file::bundle:
      if (ext[2] < '0' || ext[2] > '9') return false;
      for (const char* day : DAYS)
        if (equal_ignoring_case(ext.substr(0, 2), day)) return true;
      return false;
  }
  return false;
}

namespace {

// outbound_zone_of for a host directory path.
int zone_of_host_dir(const run_context& ctx, const std::string& found, int16_t& zone) {
  const std::string hold = host_dir(ctx.settings.hold_path);
  if (found == hold) {
    zone = ctx.settings.zone;
    return 0;
  }
  // A zone's directory only where outbound_dir would form one: our zone's is the hold
  // path itself, and with our zone unknown every zone's is.
  if (ctx.settings.zone == 0) return -1;
  std::string hold_parent, hold_name, parent, name;
  split_host(hold, hold_parent, hold_name);
  split_host(found, parent, name);
  const int z = parent == hold_parent ? sibling_zone(name, hold_name) : 0;
  if (z == 0 || z == ctx.settings.zone) return -1;
  zone = int16_t(z);
  return 0;
}

}  // namespace

int outbound_zone_of(const run_context& ctx, std::string_view dir, int16_t& zone,
                     net_address* boss) {
  if (ctx.settings.hold_path.empty()) return -1;
  const std::string found = host_dir(dir);
  if (zone_of_host_dir(ctx, found, zone) == 0) {
    if (boss) *boss = {zone, 0, 0};
    return 0;
  }
  // A point directory in one of them.
  std::string parent, name;
  split_host(found, parent, name);
  int16_t net = 0, node = 0;
  if (!point_dir_node(name, net, node) || zone_of_host_dir(ctx, parent, zone) != 0)
    return -1;
  if (!boss) return -1;  // where only a zone's directory will do
  *boss = {zone, net, node, 1};
  return 0;
}

bool journal_path_ok(run_context& ctx, const std::string& journal,
                     const std::string& path, journal_file kind, net_address* where) {
  size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos && path.size() >= 2 && path[1] == ':') cut = 1;
  const std::string dir =
      cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  int16_t zone = 0;
  net_address boss;
  if (outbound_zone_of(ctx, dir, zone, &boss) != 0) {
    fail(ctx, "\n%s names a file outside the outbound: %s\n", journal.c_str(),
         path.c_str());
    return false;
  }
  if (!outbound_name_of(name, kind)) {
    fail(ctx, "\n%s names a file that is not a %s: %s\n", journal.c_str(),
         kind_word(kind), path.c_str());
    return false;
  }
  int16_t net = 0, node = 0;
  // In a point directory only a point's files: "0000pppp".
  const bool named = address_from_name(name, net, node) == 0;
  if (boss.is_point() &&
      (kind == journal_file::temp_packet || kind == journal_file::bundle || !named ||
       net != 0 || node == 0)) {
    fail(ctx, "\n%s names a file that is not a %s: %s\n", journal.c_str(),
         kind_word(kind), path.c_str());
    return false;
  }
  if (where) {
    *where = {zone, 0, 0};
    if (kind == journal_file::packet || kind == journal_file::list) {
      if (boss.is_point())
        *where = {zone, boss.net, boss.node, uint16_t(node)};
      else
        *where = {zone, net, node};
    }
  }
  return true;
}

journal_target check_journal_target(run_context& ctx, const std::string& journal,
                                    const std::string& path, journal_file kind,
                                    net_address* where) {
  if (!journal_path_ok(ctx, journal, path, kind, where)) return journal_target::refused;
  platform::file_status st;
  if (platform::stat(path, st, platform::file_check::regular_only) == 0)
    return journal_target::usable;
  if (platform::last_error() == ENOENT) return journal_target::missing;
  report_error(ctx, path.c_str());
  return journal_target::refused;
}

std::vector<net_address> existing_point_dirs(const run_context& ctx, int16_t zone) {
  std::vector<net_address> bosses;
  std::vector<std::string> names;
  if (ctx.settings.hold_path.empty() ||
      platform::list_directories(outbound_dir(ctx, zone), names) != 0)
    return bosses;
  for (const std::string& name : names) {
    net_address boss{zone, 0, 0};
    if (point_dir_node(name, boss.net, boss.node)) bosses.push_back(boss);
  }
  return bosses;
}

std::vector<std::string> existing_outbound_dirs(const run_context& ctx) {
  const std::string& hold_path = ctx.settings.hold_path;
  std::vector<std::string> dirs;
  if (hold_path.empty()) return dirs;
  dirs.push_back(hold_path);
  std::string parent, hold_name;
  split_host(host_dir(hold_path), parent, hold_name);
  std::vector<std::string> names;
  if (parent.empty() || platform::list_directories(parent, names) != 0) return dirs;
  std::set<int> zones;
  for (const std::string& name : names)
    if (int z = sibling_zone(name, hold_name)) zones.insert(z);
  const std::string stem = hold_stem(ctx);
  for (int z : zones) {
    char ext[16];
    std::snprintf(ext, sizeof ext, ".%03x\\", unsigned(z));
    dirs.push_back(stem + ext);
  }
  return dirs;
}

}  // namespace zarn
