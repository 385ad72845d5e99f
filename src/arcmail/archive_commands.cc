// STUB
#include "arcmail/archive_commands.h"
namespace zarn {
void archive_to_target(run_context&) {}
void archive_each_node(run_context&) {}
void gather_packets(run_context&, std::string&) {}
std::string unique_pkt_name(run_context&, int16_t) { return ""; }
}  // namespace zarn
