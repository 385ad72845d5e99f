// Route commands that change flavours and the send state.
#pragma once

#include "core/context.h"
#include "outbound/outbound.h"
#include "route/route_line.h"

namespace zarn {

// normhold, normcm, normdirect, un*
void flavour_change_command(run_context& ctx, outbound_state& ob, const route_line& line);
void leave_command(run_context& ctx, outbound_state& ob, const route_line& line);
void send_command(run_context& ctx, outbound_state& ob, const route_line& line);
void docm_command(run_context& ctx, outbound_state& ob);

}  // namespace zarn
