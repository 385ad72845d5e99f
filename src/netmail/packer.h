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

// Copies the rest of `from` to `to` up to and including its first NUL (the end of the
// file when it has none) through `buffer` in reads of `size` bytes, and makes sure what
// was written ends in a NUL. 0, or -1 when a write came out short.
int copy_text(platform::file& from, platform::file& to, char* buffer, size_t size);

}  // namespace zarn
