// STUB
#include "route/poll.h"
namespace zarn {
void poll_command(run_context&) {}
}  // namespace zarn
