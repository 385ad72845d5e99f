// STUB
#include "netmail/scan.h"
namespace zarn {
int scan_mail_area(run_context&) { return 0; }
int queue_message(dest_queue&, const net_address&, int16_t) { return 0; }
}  // namespace zarn
