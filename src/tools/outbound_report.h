// zarn-outbound: what waits in the message directory and in the outbound.
#pragma once

#include <string>
#include <vector>

#include "core/context.h"
#include "tools/post.h"

namespace zarn {

// The unsent messages of the message directory for one destination.
struct waiting_messages {
  address_4d destination;
  int count = 0, crash = 0, hold = 0, attach = 0, request = 0;
};

// One file of an outbound directory.
struct outbound_entry {
  std::string directory;  // as the settings name it, ending in a backslash
  std::string name;       // as found (upper case)
  address_4d node;        // from the name and the directory; zone 0 when unknown
  bool node_known = false;
  std::string kind;     // packet, flow, request, busy, no-send, bundle, other
  std::string flavour;  // of a packet or flow file: normal, crash, hold, direct
  long size = 0;
  int messages = -1;               // a packet's whole messages (-1: not a packet)
  std::vector<std::string> lines;  // a flow or request file's lines
};

struct outbound_report {
  std::string message_path;
  bool message_path_there = false;
  int messages_unsent = 0, messages_sent = 0, messages_to_us = 0;
  std::vector<waiting_messages> waiting;  // by destination, in address order
  std::vector<std::string> directories;   // the outbound directories looked at
  std::vector<outbound_entry> files;      // by directory, node and name
};

// Reads the message directory and every outbound directory of the hold path (the
// zones' directories beside it and the points' .pnt directories in each). Touches
// nothing.
outbound_report read_outbound(run_context& ctx);

// The report as a table a person reads, and as JSON for scripts.
std::string format_table(const outbound_report& report);
std::string format_json(const outbound_report& report);

}  // namespace zarn
