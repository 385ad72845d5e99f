// The disposals a run noted in the message directory's disposal journal
// ("zarnm<hash>.jrnl", written by netmail/disposal_journal) when the disk may not hold
// them: after a power cut, a crash or a run that never wrote its end, each noted message
// still under its number, unsent, with its hash and attribute, and read back whole from
// the packet the journal names, is disposed of again.
#pragma once

#include <string_view>
#include <vector>

#include "core/context.h"
#include "netmail/disposal_journal.h"
#include "outbound/outbound.h"

namespace zarn {

// The disposals the journal's text notes: each whole record line, with the packet (or
// request file) of the last F (or L) line before it when it names an offset (a size);
// the first line (the message directory), the end line, a line without its line end and
// one not understood are passed over. The version its V line names goes to `version`
// (1 without one, 0 for one not understood).
std::vector<noted_disposal> parse_disposal_journal(std::string_view text,
                                                   int* version = nullptr);

// At the start of a run, before the scan: makes again the disposals of an earlier run
// that a power cut may have lost, or drops its journal once it is old (see
// netmail/disposal_journal.h). One that fails is noted undisposed in the run's packet
// journal (`ob.notes`), so that its message is not packed again.
void finish_disposal_journal(run_context& ctx, outbound_state& ob);

}  // namespace zarn
