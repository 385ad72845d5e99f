// The order in which a run takes up what a killed run left.
#include "recovery/recovery.h"

#include <vector>

#include "recovery/arc_leftovers.h"
#include "recovery/noted_disposals.h"
#include "recovery/noted_messages.h"
#include "recovery/noted_packets.h"

namespace zarn {

void recover_killed_run(run_context& ctx, outbound_state& ob, arc_journal& arc,
                        int64_t lock_since) {
  // The packets first, so that the messages noted are read back from whole packets.
  const std::vector<message_note> left = mend_noted_packets(ctx);
  finish_noted_messages(ctx, ob, left);
  if (!ctx.settings.keep_messages) finish_disposal_journal(ctx, ob);
  finish_leftovers(ctx, ob, arc, lock_since);
}

}  // namespace zarn
