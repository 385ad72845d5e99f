// STUB
#include "netmail/requests.h"
namespace zarn {
int write_requests(run_context&, pack_destination&, platform::file&, const msg_header&, int,
                   const std::string&) { return -1; }
}  // namespace zarn
