// Address specifiers on route lines.
#pragma once

#include <cstddef>

#include "run/context.h"

namespace zarn {

// Reads one specifier of ctx.route.line_buffer at `pos` into ctx.route.current and
// returns the position after it. Always moves forward unless at the end of the line.
size_t parse_address(run_context& ctx, size_t pos);

}  // namespace zarn
