// ARCmail bundles: naming, the archiver run, the flow-file entry.
#pragma once

#include <string>

#include "run/context.h"

namespace zarn {

// The full path of the bundle to use for ctx.route.target; may delete one truncated
// bundle.
std::string bundle_name(run_context& ctx);

// Runs the archiver on `arc_list` (paths each followed by a blank) into the target's
// bundle, lists the bundle in the target's flow file and empties the list.
void pack_bundle(run_context& ctx, std::string& arc_list);

}  // namespace zarn
