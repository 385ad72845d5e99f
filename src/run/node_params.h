// The Velmo parameter file: the system's own addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "run/context.h"

namespace zarn {

// Loads ctx.own from the parameter file at `path`; on failure prints the message and
// ctx.stop(1).
void read_node_params(run_context& ctx, const std::string& path);

}  // namespace zarn
