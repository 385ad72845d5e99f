// STUB
#include "arcmail/bundle.h"
namespace zarn {
std::string bundle_name(run_context&) { return ""; }
void pack_bundle(run_context&, std::string& arc_list) { arc_list.clear(); }
}  // namespace zarn
