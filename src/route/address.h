// Address specifiers on route lines.
#pragma once

#include <cstddef>

#include "core/context.h"
#include "core/net_address.h"
#include "route/route_line.h"

namespace zarn {

// What one specifier gave: the address it names whole (its net ADDR_NONE when it names
// no system), and the position where the next specifier begins.
struct address_reading {
  net_address address;
  size_t end = 0;
};

// Reads one specifier of the line's text at `pos`. What a specifier leaves out comes
// from our own address, never from what was read before: the zone is our zone, a bare
// number is a node of our net. The reading always moves forward unless at the end of
// the line. A word that is no specifier is reported with the line's number.
address_reading parse_address(const run_context& ctx, const route_line& line, size_t pos);

}  // namespace zarn
