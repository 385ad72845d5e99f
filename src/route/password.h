// The "password" route line: packet passwords.
#pragma once

#include "run/context.h"

namespace zarn {

// The handler of the "password" row: adds an entry for the rest of the line. New packets
// look their password up with password_table::find.
void password_handler(run_context& ctx);

}  // namespace zarn
