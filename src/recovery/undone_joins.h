// Joins a stopped run began but did not finish: the mail (or the lines) of a source
// copied to the end of its target while the source stays.
#pragma once

#include <string>

#include "core/context.h"

namespace zarn {

// A join a stopped run noted ("J" in the packet journal): `source` about to be joined
// to the end of `target`, a packet whose terminator stood at `end` (or, with `list`, a
// flow or request file of `end` bytes). Host paths, as noted.
struct join_note {
  std::string target, source;
  long end = -1;
  bool list = false;  // flow or request files
};

// Undoes a join that was stopped before its source was deleted: when what the target
// holds after `end` is the source's (all of it, or the first part of it), the target is
// cut back to `end`, and the source, still whole, is joined again later. Both paths are
// checked as files of ours that `journal` names first, and a node a live process holds
// is passed over.
void undo_join(run_context& ctx, const std::string& journal, const join_note& j);

}  // namespace zarn
