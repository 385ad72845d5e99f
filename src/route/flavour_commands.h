// Route commands that change flavours and the send state.
#pragma once

#include "run/context.h"

namespace zarn {

void flavour_change_command(run_context& ctx);  // normhold, normcm, normdirect, un*
void leave_command(run_context& ctx);
void send_command(run_context& ctx);
void docm_command(run_context& ctx);

}  // namespace zarn
