// ARCmail bundles: naming, the archiver run, the flow-file entry.
//
// pack_bundle is three steps, each a function of its own so that a run can be taken up
// between them: bundle_name chooses the bundle, run_archiver moves the listed packets
// into it, list_bundle records it in the target's flow file.
#pragma once

#include <string>
#include <vector>

#include "run/context.h"

namespace zarn {

// The full (DOS-style) path of the bundle to use for ctx.route.target: the first
// non-empty one of the 70 day/digit names, or the successor of the first truncated one
// (which is deleted), or "%04x%04x.MO1" when none exists. Returns "" only when the
// path does not fit its field ("\nPath too long: %s\n").
std::string bundle_name(run_context& ctx);

// The paths of an arc_list (each followed by one blank), in order.
std::vector<std::string> arc_list_paths(const std::string& arc_list);

// The program and its arguments that move the listed paths into the bundle: zoo for
// keyword letter "z", else PKARC with use_pkarc, else ARCA. Paths are host paths.
std::vector<std::string> archiver_words(const run_context& ctx, const std::string& bundle,
                                        const std::vector<std::string>& paths);

// Runs the archiver on the list and waits for it. Returns its exit code, -1 when it
// cannot be started; a non-zero one is reported as "\nARC err#%d\n".
int run_archiver(run_context& ctx, const std::string& bundle,
                 const std::string& arc_list);

// The target's flow file that a bundle is listed in: the command code letter followed
// by "LO" (route-to takes the letter of its flavour: "F" for normal or none).
std::string flavoured_flow_path(const run_context& ctx);

// Lists the bundle ("#" and its host path) in the target's flavoured flow file after
// moving the plain .FLO's lines into it; a bundle already listed is not listed again.
// 0 when the bundle is listed (also when it already was), -1 (reported) when not.
int list_bundle(run_context& ctx, const std::string& bundle);

// Runs the archiver on `arc_list` (paths each followed by a blank) into the target's
// bundle, lists the bundle in the target's flow file unless add mode holds, and empties
// the list. An empty list does nothing.
void pack_bundle(run_context& ctx, std::string& arc_list);

}  // namespace zarn
