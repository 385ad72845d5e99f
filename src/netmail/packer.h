// The message packer: queued messages into packets, attaches into flow files.
#pragma once

#include <cstddef>

#include "core/context.h"
#include "netmail/scan.h"
#include "outbound/outbound.h"
#include "platform/file.h"

namespace zarn {

// Packs and disposes of everything in the queue, and empties it.
void pack_messages(run_context& ctx, outbound_state& ob, dest_queue& queue);

}  // namespace zarn
