// STUB
#include "route/hostroute.h"
namespace zarn {
void hostroute_command(run_context&) {}
}  // namespace zarn
