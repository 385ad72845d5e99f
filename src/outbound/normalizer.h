// The flavour normalizer: renames outbound files to another flavour, merging collisions.
#pragma once

#include <cstdint>
#include <string>

#include "core/context.h"
#include "outbound/naming.h"
#include "outbound/outbound.h"

namespace zarn {

// Changes the flavour of the files matching `pattern` (no directory) in the zone's
// outbound directory to `target`: a flavour, or the sendable form of no-send files. With
// `summary` only a start and an end line are printed. In `add_mode` (an archive "add"
// line) no file is renamed and no flow file altered. `with_points`: the same pattern
// in every point directory of the zone too. Sets ctx.stopped ("MEM\n") when a batch
// cannot be stored. Renames are counted in ctx.totals, and so are failures.
void normalize_flavour(run_context& ctx, outbound_state& ob, int16_t zone,
                       const std::string& pattern, flavour_change target, bool summary,
                       bool add_mode = false, bool with_points = false);

// The same for the files of the points of `boss` (a node), in its point directory:
// `pattern` names them by their point ("0000pppp.*", "*.OUT").
void normalize_point_flavour(run_context& ctx, outbound_state& ob,
                             const net_address& boss, const std::string& pattern,
                             flavour_change target, bool add_mode = false);

// Appends the lines of the flow file `source` to `target` and deletes `source`; in
// `add_mode` nothing is altered. 0 when joined and `source` deleted; -1 (reported and
// counted in ctx.totals) otherwise.
int append_flo(run_context& ctx, packet_notes& notes, const std::string& source,
               const std::string& target, bool add_mode);

// Joins the outbound file `source` into the existing `dest`, whose extension is `ext`
// (upper case), as a rename onto a taken name must: flow files and request files are
// text lists and get the source's lines (append_flo); packets get the source's packed
// messages (merge_packet). 0 when `dest` holds the source's content and the source is
// deleted; -1 (reported and counted) when both stay as they are or the source was kept.
int join_into(run_context& ctx, outbound_state& ob, const std::string& source,
              const std::string& dest, const std::string& ext, bool add_mode);

// True when `source` and the existing `dest` (extension `ext`) are of a kind that
// join_into takes and whole enough for it: a text list, or two files that each hold
// at least a packet header. Looks at the sizes only and prints nothing.
bool can_join(const std::string& source, const std::string& dest, const std::string& ext);

}  // namespace zarn
