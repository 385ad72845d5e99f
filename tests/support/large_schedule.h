// The large schedule: a message directory of every kind of message for nodes in two
// zones (large messages among them) and a route file of every command family, with the
// checks that find where every message went. The killed, overlapping and power-cut runs
// are built on it.
//
// Each message carries its token ("<<M17>>", support/delivery.h) in a text that is known
// beforehand, so a packed copy is told whole from cut short by its text alone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/delivery.h"
#include "support/e2e.h"

namespace zarn::test {

struct destination {
  int zone, net, node;
};

// Our system is 1:100/1 in zone 1. Ten nodes of net 2, five of nets 200 and 300 each,
// three of 2:500. (Functions, so that options made during static initialization have
// them.)
const std::vector<destination>& large_destinations();
// The kinds of message, taken in turn: normal, crash, hold, kill-sent, in transit, local
// attach, file request, update request, return receipt, crash kill-sent.
const std::vector<int>& large_kinds();
// password, poll, arccm, onehold, route-to, leave and send, normhold and unhold, normcm
// and uncm, docm, hostroute.
extern const char* const LARGE_ROUTE_FILE;
// Every route command, each where it finds work: the add modes onto bundles made before
// on the same run, the flavour changes and their undoing, leave and send in both zones,
// docm, route-to, hostroute. The zoo commands get a stand-in that makes ARC bundles.
extern const char* const EVERY_COMMAND_ROUTE_FILE;
// The outbound directories of the site.
extern const std::vector<std::string> LARGE_OUTBOUND;

struct schedule_options {
  int messages = 300;
  std::vector<destination> destinations = large_destinations();
  std::vector<int> kinds = large_kinds();
  int large_every = 40;  // every n-th message is large (150,000 bytes); 0: none
  bool route = true;     // route_file; else an empty route file
  const char* route_file = LARGE_ROUTE_FILE;
  bool keep_messages = false;  // -k: packed messages are listed, not deleted
};

struct planned_message {
  int number;
  destination to;
  int attribute;
  std::string request;  // the name a request message asks for
  std::string text;     // the stored text, INTL line included
};

// Messages 1 to o.messages, to the destinations in turn and of the kinds in turn.
std::vector<planned_message> plan_messages(const schedule_options& o);

struct large_site {
  // In a fresh scratch directory, written at once.
  explicit large_site(const schedule_options& o = {});
  // At `root`, an existing directory that outlives the object; write() lays the system
  // out there.
  large_site(const std::string& root, const schedule_options& o);

  void write() const;
  // The environment of every run: TZ, and PATH with the ARCmail adapters (Debian's arc).
  std::vector<std::string> env(std::vector<std::string> more = {}) const;
  run_result run(const std::vector<std::string>& more_env = {}) const;
  // Runs until a run leaves no node alone as busy. A killed run's flag names its
  // process, which is gone; but among the many processes of these tests its id may
  // already be another's for a moment, and the node waits for that one to end.
  run_result run_to_completion() const;
  // Starts a run in a process group of its own, its output appended to `output` (or
  // thrown away when it is ""), and returns its process id.
  pid_t start(const std::string& output = "",
              const std::vector<std::string>& more_env = {}) const;
  // Waits for a started run: its exit status, or -1 when a signal ended it.
  static int wait_for(pid_t pid);
  // Starts a run and kills its process group after `delay`.
  void run_killed_after(std::chrono::microseconds delay) const;

  schedule_options options;
  scratch_dir dir;
  std::vector<planned_message> plan;
  std::vector<std::string> args;
  std::string zarn = zarn_binary();
};

// Where the messages went, counted. Each problem is also said in words.
struct outcome {
  std::vector<std::string> problems;
  int lost = 0;      // messages with no whole copy anywhere (nor still waiting, at a cut)
  int damaged = 0;   // packed copies whose text is not the message's
  int broken = 0;    // packets (also in bundles) that do not read through to their end
  int stranded = 0;  // temporary packets, unlisted bundles, busy flags, messages
                     // still waiting, missing list, flow-file or log lines
  int duplicates = 0;  // messages found more than once (requests: request-file lines)
  std::vector<std::string> duplicated;  // which, in words
};

// After a run that finished the work: every message whole exactly once in a packet, a
// listed bundle or a request file, and nothing left over.
outcome check_finished(const large_site& site);

// At a power cut (or any moment): every message still unsent in the message directory,
// or whole in a packet, in a listed bundle or in a bundle that a whole line of the
// ARCmail journal names for the next run to list, or (requests) in a request file.
// Packets may end in part of a message then; only losses count.
outcome check_cut(const large_site& site);

// The first 20 lines of a list, each on a line of its own.
std::string joined(const std::vector<std::string>& lines);

}  // namespace zarn::test
