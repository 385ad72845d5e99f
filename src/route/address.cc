// STUB
#include "route/address.h"
namespace zarn {
size_t parse_address(run_context& ctx, size_t) { return ctx.route.line_buffer.size(); }
}  // namespace zarn
