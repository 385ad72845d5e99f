// The run's settings and the system's own addresses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/net_address.h"

namespace zarn {

// Paths are held in 80-byte fields: at most 79 characters.
constexpr size_t PATH_FIELD_MAX = 79;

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

}  // namespace zarn
