// STUB
#include "outbound/naming.h"
namespace zarn {
std::string outbound_dir(const run_context& ctx, int16_t) { return ctx.settings.hold_path; }
std::string node_base_name(int16_t, int16_t) { return ""; }
std::string replace_ext(std::string_view p, std::string_view) { return std::string(p); }
int address_from_name(std::string_view, int16_t&, int16_t&) { return -1; }
int check_path(const std::string&) { return 0; }
}  // namespace zarn
