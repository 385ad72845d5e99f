// The mail-area scan: which messages leave, and for where.
#pragma once

#include <cstdint>

#include "run/context.h"

namespace zarn {

// Builds ctx.queue from the message directory. 1 when it holds any "*.MSG" file
// (queued or not); 0 when it holds none ("\nNo messages (%s)\n").
int scan_mail_area(run_context& ctx);

// Adds message `number` for `destination`; -1 when memory runs out.
int queue_message(dest_queue& queue, const net_address& destination, int16_t number);

}  // namespace zarn
