// The flavour normalizer: renames outbound files to another flavour, merging collisions.
#pragma once

#include <cstdint>
#include <string>

#include "core/context.h"
#include "outbound/outbound.h"

namespace zarn {

// Changes the flavour of the files matching `pattern` (no directory) in the zone's
// outbound directory to `target`: 'C', 'H', 'D', 'o' (normal), or 'O' (restore
// no-send files). With `summary` only a start and an end line are printed. In
// `add_mode` (an archive "add" line) no file is renamed and no flow file altered. Sets
// ctx.stopped ("MEM\n") when a batch cannot be stored. Renames are counted in
// ctx.totals, and so are failures.
void normalize_flavour(run_context& ctx, outbound_state& ob, int16_t zone,
                       const std::string& pattern, char target, bool summary,
                       bool add_mode = false);

// Appends the lines of the flow file `source` to `target` and deletes `source`; in
// `add_mode` nothing is altered. A failure is reported and counted in ctx.totals.
void append_flo(run_context& ctx, const std::string& source, const std::string& target,
                bool add_mode);

}  // namespace zarn
