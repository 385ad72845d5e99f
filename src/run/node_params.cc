// STUB
#include "run/node_params.h"
namespace zarn {
void read_node_params(run_context&, const std::string&) {}
}  // namespace zarn
