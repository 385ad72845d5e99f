// STUB
#include "route/flavour_commands.h"
namespace zarn {
void flavour_change_command(run_context&) {}
void leave_command(run_context&) {}
void send_command(run_context&) {}
void docm_command(run_context&) {}
}  // namespace zarn
