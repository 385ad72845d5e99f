// Busy flags: how Zarn shares the outbound with a mailer that runs beside it.
//
// Whoever works on a node's files (the mailer in a session, Zarn packing or renaming)
// first creates the node's flag, the node base name with the extension ".bsy" in the
// node's outbound directory, exclusively, and deletes it when done; whoever finds the
// flag leaves the node alone. The flag's first line is the process id of its owner, as
// the mailer writes it. A flag whose process is gone, or that is older than the
// "bsyage" setting, is stale and removed.
//
// Zarn takes a flag per node at the moment it works on that node (the packer one
// destination, hostroute the node and its host) and holds it until the
// node is done (a busy_flags record the run owns); every taker is a busy_lock, so a flag
// goes on every way out of a command, and release_busy_flags() at the end of the run
// drops whatever is left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/context.h"

namespace zarn {

// The busy flags this run holds, and the nodes that the command running now has
// already reported busy.
struct held_busy_flag {
  std::string path;  // as formed
  int holds = 0;     // nested takers of the same node
};
struct busy_flags {
  std::vector<held_busy_flag> held;
  std::vector<std::string> reported;  // flag paths
  int command_depth = 0;
  // The message directory whose disposals after packing only its journal holds: its
  // file system is synced when the next flag is taken, before any step changes a
  // node's files, so that no packet moves (renamed, joined, bundled) while a disposal
  // of a message in it could still be lost to a power cut. "" when none wait.
  std::string unsynced_marks;
};

// The node's flag: its files' base name (node_files_base) and ".bsy"; a point's lies
// in the point's directory.
std::string busy_flag_path(const run_context& ctx, const net_address& node);

enum class busy_result {
  taken,    // the flag is ours (now, or already held by this run)
  no_flag,  // no flag could be made (no hold path, no right to write...): go on as ever
  busy,     // someone else works on the node: leave all its files alone
  no_dir,   // the node's directory could not be made (reported): its files must wait
};

// Takes the node's flag, making the node's directory first when it is one made as
// needed (make_node_dirs) and is not there. A busy node is reported
// "Node %s busy, skipped\n" (its address) once per node and command. Release a taken
// flag with drop_busy_flag().
busy_result take_busy_flag(run_context& ctx, busy_flags& busy, const net_address& node);
void drop_busy_flag(run_context& ctx, busy_flags& busy, const net_address& node);

// Removes every flag this run still holds; a flag left is a failure of the run.
void release_busy_flags(run_context& ctx, busy_flags& busy);

// Holds one node's flag for the life of the object.
class busy_lock {
 public:
  busy_lock(run_context& ctx, busy_flags& busy, const net_address& node);
  busy_lock(run_context& ctx, busy_flags& busy, int16_t zone, int16_t net, int16_t node)
      : busy_lock(ctx, busy, net_address{zone, net, node}) {}
  ~busy_lock();
  busy_lock(const busy_lock&) = delete;
  busy_lock& operator=(const busy_lock&) = delete;

  // True when the node's files must stay as they are: the node is someone else's now,
  // or its directory could not be made.
  bool busy() const {
    return result_ == busy_result::busy || result_ == busy_result::no_dir;
  }

 private:
  run_context& ctx_;
  busy_flags& busy_;
  net_address node_;
  busy_result result_;
};

// One command (the packer, a normalizer run, one route line): within it each busy
// node is reported once. Scopes nest; the outermost one starts the count afresh.
class busy_command {
 public:
  explicit busy_command(busy_flags& busy);
  ~busy_command();
  busy_command(const busy_command&) = delete;
  busy_command& operator=(const busy_command&) = delete;

 private:
  busy_flags& busy_;
};

// Removes the stale flags of an outbound directory (ending in its separator): a run
// killed while it held a node's flag leaves it behind, and when no later run works on
// that node again the mailer would keep off the node until the flag is old enough.
// A link or a special file under a flag's name is reported and left alone.
// With `unwritten_since` (>= 0) it also removes each flag that names no process (no
// line end) written no earlier than that and UNWRITTEN_MIN_AGE seconds ago or more:
// what a power cut left of a flag that a killed run of ours, holding the run lock since
// `unwritten_since`, had just made. A mailer writes its id as it makes its flag.
void sweep_stale_busy_flags(run_context& ctx, const std::string& dir,
                            int64_t unwritten_since = -1);
constexpr int64_t UNWRITTEN_MIN_AGE = 2;

// Removes the flag `path` when it names no process (empty, or its first line never
// ended) and was last written no later than `before`: what a power cut leaves of a flag
// a stopped run of ours had just made for a node it noted, before its process id
// reached the disk. A flag made since, or one naming a process, stays.
// With `since`, only one written no earlier than that.
void remove_unwritten_flag(const std::string& path, int64_t before, int64_t since = -1);

// True when the node's flag is there and not stale: a process other than this one (the
// mailer in a session, say) may be working on the node's files. A flag that cannot be
// read, or a link or a special file under its name, counts as held. Recovery asks this
// before it changes a packet that a killed run left.
bool held_by_live_process(const run_context& ctx, const net_address& node);

// True when a flag with this content and last-write time is stale at `now`: its first
// line names a process that no longer exists (or this very process, which holds no
// such flag), or it is older than `age_minutes` (0: never by age).
bool busy_flag_stale(const std::string& content, int64_t write_time, int64_t now,
                     int age_minutes);

}  // namespace zarn
