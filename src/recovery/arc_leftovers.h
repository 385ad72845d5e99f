// What a stopped run left of its archive commands (the ARCmail journal, "zarnarc.jrnl",
// written by arcmail/arc_journal): packets under temporary names go back, bundles not
// yet listed are listed.
#pragma once

#include <string_view>

#include "arcmail/arc_journal.h"
#include "core/context.h"
#include "outbound/outbound.h"

namespace zarn {

// The packets and bundles the journal's text names, unchecked: each whole line read
// ("P", "B", "A" and "L"; a bundle's packets are those moved since the bundle line
// before, and an "A" line's bundle is listed already), a line without its line end (the
// run stopped while writing it, so its step was never begun) or not understood passed
// over.
arc_journal parse_arc_journal(std::string_view text);

// At the start of a run, before anything else touches the outbound: reads the journal
// a stopped run left into `journal` (what it names checked first), finishes it (packets
// back to their names, bundles listed), and removes the stale busy flags of every
// outbound directory of the hold path (existing_outbound_dirs), which a killed run
// leaves on nodes no later run may come back to, and those naming no process made since
// `lock_since` (see sweep_stale_busy_flags).
void finish_leftovers(run_context& ctx, outbound_state& ob, arc_journal& journal,
                      int64_t lock_since);
void finish_leftovers(run_context& ctx, outbound_state& ob, arc_journal& journal);

}  // namespace zarn
