// STUB
#include "outbound/packet.h"
namespace zarn {
std::array<uint8_t, PKT_HEADER_SIZE> pkt_header::encode() const { return {}; }
std::array<uint8_t, PACKED_MSG_HEADER_SIZE> packed_msg_header::encode() const { return {}; }
int open_packet(run_context&, char, int16_t, int16_t, int16_t, bool) { return -1; }
int close_packet(run_context&) { return -1; }
int merge_packet(run_context&, const std::string&, const std::string&) { return -1; }
int copy_block(platform::file&, platform::file&, char*, size_t) { return -1; }
}  // namespace zarn
