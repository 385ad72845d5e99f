// The "password" route line: packet passwords.
#pragma once

#include "core/context.h"
#include "outbound/outbound.h"
#include "route/route_line.h"

namespace zarn {

// The handler of the "password" row: adds an entry for the rest of the line. New packets
// look their password up with password_table::find.
void password_handler(const run_context& ctx, password_table& passwords,
                      route_line& line);

}  // namespace zarn
