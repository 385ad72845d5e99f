// The flavour normalizer: renames outbound files to another flavour, merging collisions.
#pragma once

#include <cstdint>
#include <string>

#include "run/context.h"

namespace zarn {

// Changes the flavour of the files matching `pattern` (no directory) in the zone's
// outbound directory to `target`: 'C', 'H', 'D', 'o' (normal), or 'O' (restore
// no-send files). With `summary` only a start and an end line are printed. Sets
// ctx.stopped ("MEM\n") when a batch cannot be stored.
void normalize_flavour(run_context& ctx, int16_t zone, const std::string& pattern,
                       char target, bool summary);

// Appends the lines of the flow file `source` to `target` and deletes `source`.
void append_flo(run_context& ctx, const std::string& source, const std::string& target);

}  // namespace zarn
