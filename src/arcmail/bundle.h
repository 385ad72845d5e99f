// ARCmail bundles: naming, the archiver run, the flow-file entry.
//
// pack_bundle is three steps, each a function of its own so that a run can be taken up
// between them: bundle_name chooses the bundle, run_archiver moves the listed packets
// into it, list_bundle records it in the target's flow file.
#pragma once

#include <string>
#include <vector>

#include "arcmail/arc_journal.h"
#include "core/context.h"
#include "outbound/outbound.h"

namespace zarn {

enum class archiver_kind { arca, pkarc, zoo };

// One bundle's worth of work of an archive line: whose bundle it is, where it is
// listed and which archiver fills it.
struct archive_job {
  net_address target;
  char flow_letter = 'F';  // the bundle is listed in the target's "<letter>LO" file
  archiver_kind archiver = archiver_kind::arca;
  // Add to a bundle that is already listed; cleared once a new bundle must be made,
  // for the rest of the line.
  bool add_mode = false;
};

// The flow-file letter of an archive command code and its flavour: the code's letter,
// but route-to ("r") lists its bundle by its flavour ("F" for normal or none), since a
// ".rLO" file would never be sent.
char flow_letter_of(int command, char flavour);

// The full (DOS-style) path of the bundle to use for the job's target: the first
// non-empty one of the 70 day/digit names, or the successor of the first truncated one
// (which is deleted), or "%04x%04x.MO1" when none exists. Returns "" only when the
// path does not fit its field ("\nPath too long: %s\n").
std::string bundle_name(run_context& ctx, const archive_job& job);

// The paths of an arc_list (each followed by one blank), in order.
std::vector<std::string> arc_list_paths(const std::string& arc_list);

// The program and its arguments that move the listed paths into the bundle, by the
// job's archiver. Paths are host paths.
std::vector<std::string> archiver_words(archiver_kind archiver, const std::string& bundle,
                                        const std::vector<std::string>& paths);

// Runs the archiver on the list and waits for it. Returns its exit code, -1 when it
// cannot be started; a non-zero one is reported as "\nARC err#%d\n" and counted as a
// failure.
int run_archiver(run_context& ctx, const archive_job& job, const std::string& bundle,
                 const std::string& arc_list);

// The target's flow file that a bundle is listed in: the job's flow letter and "LO".
std::string flavoured_flow_path(const run_context& ctx, const archive_job& job);

// Lists the bundle ("#" and its host path) in the target's flavoured flow file after
// moving the plain .FLO's lines into it; a bundle already listed is not listed again.
// 0 when the bundle is listed (also when it already was), -1 (reported and counted as
// a failure) when not.
int list_bundle(run_context& ctx, const archive_job& job, const std::string& bundle);

// Runs the archiver on `arc_list` (paths each followed by a blank) into the target's
// bundle, lists the bundle in the target's flow file unless add mode holds, and empties
// the list. An empty list does nothing. A bundle the archiver made or added to (exit
// code 0) and that is listed, or added to in add mode, counts as made.
void pack_bundle(run_context& ctx, outbound_state& ob, arc_journal& journal,
                 archive_job& job, std::string& arc_list);

}  // namespace zarn
