// The run context: every run-wide state record, one instance each, passed by reference.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/run_totals.h"
#include "platform/dir_search.h"
#include "platform/file.h"

namespace zarn {

// Wildcard values in the net or node field of a net_address.
constexpr int16_t ADDR_OTHERS = -1;  // every net but our primary net
constexpr int16_t ADDR_ALL = -2;     // all nets, or all nodes of a net
constexpr int16_t ADDR_NONE = -3;    // the specifier gave no address
constexpr int16_t ADDR_OURNET = -4;  // our own primary net

// Paths are held in 80-byte fields: at most 79 characters.
constexpr size_t PATH_FIELD_MAX = 79;

struct net_address {
  int16_t zone = 0;
  int16_t net = 0;
  int16_t node = 0;
  bool operator==(const net_address&) const = default;
};

struct run_settings {
  std::string info_path;     // file path
  std::string message_path;  // directory path, ends in a backslash when set
  std::string hold_path;     // directory path
  std::string prescan_path;  // file path
  std::string route_file;    // file path
  int16_t zone = 0;          // our zone; 0 = not set
  char schedule = 0;         // upper case; 0 = none
  bool normalize_first = false;
  bool quiet = false;
  bool keep_messages = false;
  bool no_forward = false;
  bool old_arcmail_names = false;
  bool gate_route = false;
  bool use_pkarc = false;
  bool convert_dates = false;
  // A busy flag older than this many minutes is stale ("bsyage"); 0: never by age.
  int busy_age_minutes = 720;
  // Own addresses of Zarn.CFG ("address"), the first the primary; they stand in for
  // the parameter file when none is named (-i or "infopath").
  std::vector<net_address> addresses;
  bool info_path_named = false;
  std::string log_file;           // "logfile": the run log, appended to; empty = none
  int lock_timeout_seconds = 60;  // "locktimeout": how long to wait for the run lock
};

constexpr int OWN_ADDRESS_MAX = 15;

struct own_addresses {
  std::array<net_address, OWN_ADDRESS_MAX> entries{};
  int16_t count = 0;  // valid entries, 0..15
  const net_address& primary() const { return entries[0]; }
};

struct dest_entry {
  net_address address;
  std::vector<int16_t> message_numbers;  // ascending, never empty
};

// Destinations, newest first. Held oldest first in `entries` with an index by
// address, so lookup does not walk the queue; walk it with rbegin()/rend().
struct dest_queue {
  std::vector<dest_entry> entries;
  std::unordered_map<uint64_t, size_t> index;
  static uint64_t key(const net_address& a) {
    return (uint64_t(uint16_t(a.zone)) << 32) | (uint64_t(uint16_t(a.net)) << 16) |
           uint16_t(a.node);
  }
};

constexpr int PASSWORD_MAX = 100;

struct password_entry {
  int16_t zone = 0, net = 0, node = 0;
  std::string password;  // upper case
};

struct password_table {
  std::vector<password_entry> entries;  // in the order read; the first match wins

  // The first entry for zone:net/node, or nullptr.
  const password_entry* find(int16_t zone, int16_t net, int16_t node) const {
    for (const password_entry& e : entries)
      if (e.zone == zone && e.net == net && e.node == node) return &e;
    return nullptr;
  }
};

struct route_state {
  std::string line_buffer;  // the current line, lower-cased and cut at its end
  size_t cursor = 0;        // index into line_buffer
  int16_t line_number = 0;
  char section_tag = 0;  // 0 = lines are executed
  int command = 0;       // 0 = none
  net_address current;
  net_address target;
  char flavour = 0;
  std::array<std::string, 4> extensions;
  bool add_mode = false;
  char keyword_letter = 'a';
};

// What this run knows the ARCmail journal (arcmail/leftovers.h) holds that may still
// wait: packets under temporary names and bundles not yet listed. The journal is read
// once; after that the run keeps its own entries here, so that settling after each
// archiver run looks only at what may still wait, never at the whole journal again.
struct arc_journal_packet {
  net_address node;  // whose packet it is
  std::string temp, original;
};
struct arc_journal_bundle {
  net_address target;
  int command = 0;
  int flavour = 0;
  std::string bundle;
};
struct arc_journal {
  bool loaded = false;
  bool keep = false;  // the journal could not be read: it stays for the next run
  std::vector<arc_journal_packet> packets;
  std::vector<arc_journal_bundle> bundles;  // not listed
};

// The packets this run notes before writing to them (outbound/packet_journal.h).
struct packet_notes {
  bool active = false;                    // while the run's packet_journal lives
  std::unordered_set<std::string> noted;  // each path is noted once per run
  platform::file file;  // the note file, kept open while notes are added
};

// The one packet open for writing, or none.
struct current_packet {
  platform::file file;
  bool is_open() const { return file.is_open(); }
};

// The busy flags this run holds (outbound/busy.h), and the nodes that the command
// running now has already reported busy.
struct held_busy_flag {
  std::string path;  // as formed
  int holds = 0;     // nested takers of the same node
};
struct busy_flags {
  std::vector<held_busy_flag> held;
  std::vector<std::string> reported;  // flag paths
  int command_depth = 0;
};

struct run_context {
  run_settings settings;
  own_addresses own;
  dest_queue queue;
  password_table passwords;
  route_state route;
  current_packet packet;
  platform::dir_search search;     // the one directory search in progress
  uint32_t temp_name_counter = 0;  // temporary packet names, 0 until first used
  packet_notes notes;   // packets noted before writing (outbound/packet_journal.h)
  busy_flags busy;      // flags shared with the mailer
  arc_journal arcmail;  // the ARCmail journal's waiting entries
  run_totals totals;    // what the run did, for the log and the exit status

  // Set by an operation that ends the run on an error; callers unwind and the entry
  // point exits with `exit_status`.
  bool stopped = false;
  int exit_status = 0;
  void stop(int status) {
    stopped = true;
    exit_status = status;
  }
};

}  // namespace zarn
