// Address specifiers on route lines.
#pragma once

#include <cstddef>

#include "core/context.h"
#include "core/net_address.h"
#include "route/route_line.h"

namespace zarn {

// What one specifier gave: the address it names whole (its net ADDR_NONE when it names
// no system), and the position where the next specifier begins. A point specifier
// ("N/M.P") gives the point in the address; "N/M.*" gives the node with `every_point`.
struct address_reading {
  net_address address;
  size_t end = 0;
  bool every_point = false;  // every point of the node, not the node itself
  // True when the specifier names points: their files lie in the node's point
  // directory.
  bool names_points() const { return every_point || address.is_point(); }
};

// Whether the command takes point specifiers.
enum class point_specifiers { refused, taken };

// Reads one specifier of the line's text at `pos`. What a specifier leaves out comes
// from our own address, never from what was read before: the zone is our zone, a bare
// number is a node of our net. The reading always moves forward unless at the end of
// the line. A word that is no specifier is reported with the line's number, and so is a
// point specifier where `points` refuses it. A point is 0 (the node) to 65535.
address_reading parse_address(const run_context& ctx, const route_line& line, size_t pos,
                              point_specifiers points = point_specifiers::refused);

// Reads the specifiers of the line from its cursor until its end or a stop of the run,
// calling `act` with the reading of each that names systems.
template <typename Act>
void for_each_specifier(run_context& ctx, const route_line& line, point_specifiers points,
                        Act act) {
  size_t pos = line.cursor;
  while (pos < line.text.size() && !ctx.stopped) {
    address_reading specifier = parse_address(ctx, line, pos, points);
    if (specifier.address.net != ADDR_NONE) act(specifier);
    if (specifier.end <= pos) break;  // a parser that stands still would never end
    pos = specifier.end;
  }
}

}  // namespace zarn
