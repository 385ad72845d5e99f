// Outbound naming: zone directories, node base names, extensions, flavour letters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.h"

namespace zarn {

// A packet's flavour: the first letter of its extension ("?UT").
enum class flavour : char { normal = 'O', crash = 'C', hold = 'H', direct = 'D' };
inline char packet_letter(flavour f) { return char(f); }
// The first letter of the extension of a flow file ("?LO") of the flavour.
inline char flow_letter(flavour f) { return f == flavour::normal ? 'F' : char(f); }

// What the flavour normalizer makes of the files it changes: a flavour, or the sendable
// form of a no-send file. `keep` stands in the route command table only.
enum class flavour_change : char {
  none = 0,
  crash = 'C',
  hold = 'H',
  direct = 'D',
  normal = 'o',
  send = 'O',
  keep = '\xff',
};

// The directory (ending in a backslash) in which a zone's per-node files lie: the hold
// path for zone 0 or below, for our zone and whenever our zone is 0; otherwise the
// hold path without its backslash, ".%03x" of the zone, and a backslash.
std::string outbound_dir(const run_context& ctx, int16_t zone);

// "%04x%04x" of net and node taken as unsigned 16-bit values.
std::string node_base_name(int16_t net, int16_t node);

// The directory (ending in a backslash) of a system's per-node files: outbound_dir of
// its zone for a node; for a point, the directory "%04x%04x.pnt" of its boss there
// (".pnt" in lower case, as mailers look it up).
std::string node_dir(const run_context& ctx, const net_address& a);
// node_dir and the base name of a system's files: the node base name for a node,
// "0000%04x" of the point for a point ("...\\00640001.pnt\\00000007").
std::string node_files_base(const run_context& ctx, const net_address& a);

// Makes the directories of a system's files that are made as needed (a zone's outbound
// directory beside the hold path, a point's directory), with the hold path's mode: a
// mailer that removes empty ones after a session ("deletedirs") makes them come and go.
// 0 when they are there; -1 when one cannot be made, reported with its name and
// counted (what was to go there waits).
int make_node_dirs(run_context& ctx, const net_address& a);

// The file-name part (no directory) that selects the node files of `a`, a specifier's
// address with its wildcards, followed by `tail` (".OUT", ".*", ".N*"): our primary
// net's nodes for "ournet", every node for a group of nets, a net's nodes for "all".
std::string node_pattern(const run_context& ctx, const net_address& a,
                         std::string_view tail);

// The path with its extension replaced by `ext` (appended when the last component has
// no dot).
std::string replace_ext(std::string_view path, std::string_view ext);

// Reads net and node back from a found name ("006D012D.OUT"): two texts of up to four
// characters, each read as hexadecimal. 0, or -1 when the name does not give two texts.
int address_from_name(std::string_view name, int16_t& net, int16_t& node);

// 0 when a formed path fits its 79-character field; otherwise prints
// "\nPath too long: %s\n", counts a failure (what the path was for is left undone) and
// returns -1. Paths are never truncated.
int check_path(run_context& ctx, const std::string& path);

}  // namespace zarn
