// Which files of the outbound are Zarn's: the outbound directories of the hold path, the
// names Zarn gives its files there, and the check of a path its journals name.
//
// The outbound is shared with a mailer and whatever else runs on the system, and the
// journals are read back from it. A journal line is only a path: before a run repairs,
// renames or lists the file it names, the path must lie in one of the hold path's
// outbound directories and carry a name Zarn writes there, so that a planted line can
// never make a run cut, move or send a file of someone else's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"

namespace zarn {

// The kinds of file the journals name.
enum class journal_file {
  packet,       // "nnnnmmmm.?UT", or "nnnnmmmm.N?T" made unsendable
  temp_packet,  // "xxxxxxxx.pkt", a packet between its archive steps
  bundle,       // "nnnnmmmm.DDn": a day of the week and a digit
  list,         // "nnnnmmmm.?LO", "nnnnmmmm.N?O", ".REQ", ".NRQ": a flow or request file
};

// True when `name` (no directory) has the form Zarn gives a file of that kind, letters
// in any case.
bool outbound_name_of(std::string_view name, journal_file kind);

// The zone whose outbound directory `dir` is, by what it names on disk: the hold path
// (our zone), or a directory beside it named as a zone's ("<hold>.%03x") for a zone
// other than ours. 0 with `zone` set; -1 when `dir` is neither. With `boss`, a point
// directory in one of them ("nnnnffff.pnt") is taken too: `boss` is then its node with
// point 1 (it stands for the directory of the node's points), else the zone with net,
// node and point 0.
int outbound_zone_of(const run_context& ctx, std::string_view dir, int16_t& zone,
                     net_address* boss = nullptr);

// Checks a path read back from the journal `journal` (as named in the report) before
// anything is done with the file: it must lie in an outbound directory
// (outbound_zone_of) and have the name of a file of `kind`. Otherwise reports
// "\n%s names a file outside the outbound: %s\n" or "\n%s names a file that is not a
// %s: %s\n" (the journal, the kind's word and the path), counted as a failure, and
// returns false. A point directory is an outbound directory for a point's packets and
// lists ("0000pppp"). With `where`, sets its zone to the directory's and, for a packet
// or a list, its net and node to those of the name, or for a point's file its boss's
// and its point. Whether the file is a regular one is left to the
// operation on it (file_check::regular_only).
bool journal_path_ok(run_context& ctx, const std::string& journal,
                     const std::string& path, journal_file kind,
                     net_address* where = nullptr);

// What a path read back from a journal leads to.
enum class journal_target {
  usable,   // a regular file under one of Zarn's names in an outbound directory
  missing,  // nothing there (the step it names is done, or was never begun)
  refused,  // elsewhere, of another name (journal_path_ok), a symbolic link or a
            // special file ("<path>: <system text>"): reported, counted, left alone
};
// journal_path_ok(), then what stands under the name, without following a link and
// without opening it (a FIFO there never holds the run up).
journal_target check_journal_target(run_context& ctx, const std::string& journal,
                                    const std::string& path, journal_file kind,
                                    net_address* where = nullptr);

// The outbound directories that exist for the hold path, each ending in a backslash:
// the hold path, then every directory beside it named as a zone's, whoever's zone it is,
// in the order of their names.
std::vector<std::string> existing_outbound_dirs(const run_context& ctx);

// The nodes with a point directory ("nnnnffff.pnt", any case) in the zone's outbound
// directory, in the order of their names (point 0).
std::vector<net_address> existing_point_dirs(const run_context& ctx, int16_t zone);

}  // namespace zarn
