// STUB
#include "netmail/message.h"
namespace zarn {
msg_header msg_header::decode(const uint8_t*) { return {}; }
std::array<uint8_t, MSG_HEADER_SIZE> msg_header::encode() const { return {}; }
int read_message(const std::string&, uint8_t*, size_t) { return -1; }
net_address resolve_destination(const run_settings&, const uint8_t*, size_t) { return {}; }
}  // namespace zarn
