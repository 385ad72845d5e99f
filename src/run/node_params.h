// The Velmo parameter file: the system's own addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/context.h"

namespace zarn {

// Loads ctx.own from the parameter file at `path`; on failure prints the message and
// ctx.stop(1).
void read_node_params(run_context& ctx, const std::string& path);

// Takes the own addresses of Zarn.CFG (ctx.settings.addresses, not empty) as the
// parameter file's would be taken; with no zone set, ours is the primary's.
void use_config_addresses(run_context& ctx);

// Results of parse_node_params besides 0.
constexpr int NODE_PARAMS_EMPTY = -1;        // no version byte
constexpr int NODE_PARAMS_OLD_VERSION = -2;  // version below 14

// The bytes a reader needs from the start of the file: the address records of every
// version lie within them.
constexpr size_t NODE_PARAMS_READ_MAX = 301 + 4 * OWN_ADDRESS_MAX;

// Fills `own` from the first `size` bytes of a parameter file; `zone` is the zone given
// to the records of versions 14 and 15, which hold none. The list ends at the first
// record with net 0 (kept in the table, not counted), after 15 records, or at the last
// record the bytes hold whole. 0, NODE_PARAMS_EMPTY or NODE_PARAMS_OLD_VERSION.
int parse_node_params(const uint8_t* data, size_t size, int16_t zone, own_addresses& own);

}  // namespace zarn
