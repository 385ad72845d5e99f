// STUB
#include "route/route_file.h"
namespace zarn {
const route_cmd command_table[] = {{nullptr, 0, {-1, -1, -1}, 0, {}, nullptr, 0}};
size_t skip_blanks(std::string_view, size_t pos) { return pos; }
int read_route_file(run_context&, const std::string&, char, const route_commands&) { return 0; }
void run_route_line(run_context&, std::string_view, char, const route_commands&) {}
}  // namespace zarn
