// The "password" route line: packet passwords.
#pragma once

#include "run/context.h"

namespace zarn {

// The handler of the "password" row: adds an entry for the rest of the line.
void password_handler(run_context& ctx);

// The password of the first entry for zone:net/node, or nullptr.
const password_entry* find_password(const password_table& table, int16_t zone,
                                    int16_t net, int16_t node);

}  // namespace zarn
