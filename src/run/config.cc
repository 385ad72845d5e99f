// STUB
#include "run/config.h"
namespace zarn {
void read_config(run_context&) {}
}  // namespace zarn
