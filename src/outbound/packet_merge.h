// One packet joined to another: the packed messages of a source appended to a target,
// the source deleted once the target is on disk.
#pragma once

#include <cstddef>
#include <string>

#include "core/context.h"
#include "outbound/packet_journal.h"
#include "platform/file.h"

namespace zarn {

// Appends the packed messages of `source` to `target` and, once `target` is on disk,
// deletes `source`. 0 when merged and deleted; -1 (reported and counted) when nothing
// was merged or the source was kept (the target cut back to what it was, so that the
// source's mail is in one of them only).
int merge_packet(run_context& ctx, packet_notes& notes, const std::string& source,
                 const std::string& target);

// Copies the rest of `from` to `to` in reads of `size` bytes. 0 at the end of `from`;
// -1 when a write came out short.
int copy_block(platform::file& from, platform::file& to, char* buffer, size_t size);

}  // namespace zarn
