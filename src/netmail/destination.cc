// STUB
#include "netmail/destination.h"
namespace zarn {
int list_packed_message(run_context&, pack_destination&, int) { return -1; }
}  // namespace zarn
