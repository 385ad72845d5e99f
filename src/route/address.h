// Address specifiers on route lines.
#pragma once

#include <cstddef>

#include "core/context.h"
#include "route/route_line.h"

namespace zarn {

// Reads one specifier of the line's text at `pos` into line.current and returns the
// position after it. Always moves forward unless at the end of the line.
size_t parse_address(const run_context& ctx, route_line& line, size_t pos);

}  // namespace zarn
