// The messages a killed run noted as packed (or requested) in the packet journal but
// had not yet disposed of: each one found whole in its packet (its request lines
// written) is disposed of as that run would have, instead of being packed again.
#pragma once

#include <vector>

#include "core/context.h"
#include "outbound/outbound.h"
#include "outbound/packet_journal.h"

namespace zarn {

// At the start of a run, before anything packs: disposes of every message of `left`
// (mend_noted_packets) that the stopped run packed whole, and cuts off a packed attach
// whose files were never listed, so that it is packed again. Then removes the stopped
// run's journal, unless this run has begun to note in it.
void finish_noted_messages(run_context& ctx, outbound_state& ob,
                           const std::vector<message_note>& left);

}  // namespace zarn
