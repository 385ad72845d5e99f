// What a run does first with what a killed run left (see ARCHITECTURE.md, "What a
// killed run leaves"): the one entry to this folder.
#pragma once

#include "arcmail/arc_journal.h"
#include "core/context.h"
#include "outbound/outbound.h"

namespace zarn {

// Once the run's packet_journal lives and before the normalizer, the packer or the
// route file touch the outbound: mends the packets the packet journal names (undoing
// joins stopped half way), finishes the messages it noted, makes again the disposals a
// power cut may have lost (unless messages are kept), and puts back or lists what the
// archive commands left; sweeps the stale busy flags of the hold path's outbound
// directories, and those naming no process made since `lock_since`, the write time of
// the run lock's file (-1: none; see sweep_stale_busy_flags).
void recover_killed_run(run_context& ctx, outbound_state& ob, arc_journal& arc,
                        int64_t lock_since = -1);

}  // namespace zarn
