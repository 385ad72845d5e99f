// End-to-end test support: a scratch working directory and runs of the built zarn.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/scratch_dir.h"

namespace zarn::test {

struct run_result {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

// The scratch directory of every test (platform/scratch_dir.h).
using scratch_dir = platform::testing::scratch_dir;

// Runs `program` with `args` in `cwd`; `env` entries ("TZ=UTC0") are added to the
// environment (an entry "NAME=" with nothing after it removes NAME). Standard input is
// empty. With a `time_limit` (seconds), a program still running then is killed with
// its process group: the status is -1 and the error text ends in "<timed out>".
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd, const std::vector<std::string>& env = {},
                       int time_limit = 0);

// This process's environment with `env` applied as run_program applies it, as
// "NAME=value" entries. ZARN_TEST_TERMINAL=1 is in it unless `env` removes it: the test
// build of zarn then shows its console as on a terminal.
std::vector<std::string> environment_with(const std::vector<std::string>& env);

// Runs the built zarn binary.
run_result run_zarn(const std::vector<std::string>& args, const std::string& cwd,
                    const std::vector<std::string>& env = {});

std::string zarn_binary();
std::string source_dir();

// The program's path along PATH, or "" when it is not installed.
std::string program_on_path(const std::string& name);

// Our system in zone 1 in a scratch directory: the parameter file Velmo.Prm with
// `addresses`, messages in Msg/, the outbound in Out/ and, with `zone_2`, Out.002/
// beside it. The program runs in the directory.
struct zarn_site {
  explicit zarn_site(const std::vector<std::array<int, 3>>& addresses = {{1, 100, 1}},
                     bool zone_2 = false);
  // Runs zarn -iVelmo.Prm -mMsg -hOut -z1, -q when `quiet`, then `more`.
  run_result run_with(const std::vector<std::string>& more,
                      const std::vector<std::string>& env = {}) const;
  // Writes `route` to Route.Ctl and runs with -cRoute.Ctl and `more`.
  run_result run(const std::string& route, const std::vector<std::string>& more = {},
                 const std::vector<std::string>& env = {}) const;

  // Writes Msg/<number>.MSG, a stored_message to net/node with `attribute` and `subject`.
  void message(int number, int net, int node, int attribute = 0,
               const std::string& subject = "Hello") const;

  scratch_dir dir;
  bool quiet = true;
  int time_limit = 0;  // seconds a run may take (run_program); 0: no limit
};

// The id of a process that has ended (and that no process has again, for a while).
std::string dead_pid();

bool contains_text(const std::string& text, const std::string& part);
// The lines of a text whose lines end in CR LF; a last line without one is marked
// "<no line end>".
std::vector<std::string> crlf_lines(const std::string& text);

// Little-endian helpers for building binary fixtures.
void put16(std::vector<uint8_t>& out, int value);
void put_text(std::vector<uint8_t>& out, const std::string& text, size_t field_size);
int get16(const std::string& bytes, size_t offset);
std::string as_string(const std::vector<uint8_t>& bytes);

// A version-16 parameter file with the given (zone, net, node) records and a net-0
// terminator.
std::vector<uint8_t> param_file_v16(const std::vector<std::array<int, 3>>& addresses);

// A stored message: header fields and text.
struct stored_message {
  std::string from = "Sysop", to = "Someone", subject = "Hello",
              date = "01 Jan 26  12:00:00";
  int orig_net = 100, orig_node = 1, dest_net = 2, dest_node = 3;
  int attribute = 0;
  std::string text = "Hello there\r";
  std::vector<uint8_t> bytes() const;  // 190-byte header + text (+ NUL unless empty)
};
// Writes <message_dir>/<number>.MSG in `dir`: a stored_message to net/node with
// `attribute` and `subject`.
void write_message(const scratch_dir& dir, const std::string& message_dir, int number,
                   int net, int node, int attribute, const std::string& subject);

// A packed message, as it stands in a packet; the defaults are those of stored_message.
struct packed_message {
  int orig_node = 1, dest_node = 3, orig_net = 100, dest_net = 2, attribute = 0, cost = 0;
  std::string date = "01 Jan 26  12:00:00", to = "Someone", from = "Sysop",
              subject = "Hello", text = "Hello there\r";
  std::string bytes() const;  // type 2, the header fields, then the NUL-ended strings
};

// The 58 header bytes of a plain type 2 packet, as other programs (and earlier Zarn)
// write it: product code 5, zones 0.
// `date` is year - 1900, month 0-11, day, hour, minute, second.
std::string packet_header(int orig_net, int orig_node, int dest_net, int dest_node,
                          const std::array<int, 6>& date,
                          const std::string& password = "");
// The 58 header bytes of a packet as Zarn creates it: the type 2+ header from `orig` to
// `dest` (zone, net, node, point each), `date` with the year itself (2027).
std::string zarn_packet_header(const std::array<int, 4>& orig,
                               const std::array<int, 4>& dest,
                               const std::array<int, 6>& date,
                               const std::string& password = "");
// What ends a packet.
inline const std::string PACKET_END("\0\0", 2);
// A whole packet: the header, the messages and PACKET_END.
std::string packet_bytes(const std::string& header,
                         const std::vector<packed_message>& messages);

// A packet as Zarn writes it, taken apart.
struct parsed_packet {
  bool ok = false;     // header, messages and terminator read through to the end
  std::string header;  // the 58 header bytes
  std::vector<packed_message> messages;
};
parsed_packet parse_packet(const std::string& bytes);

}  // namespace zarn::test
