// The packet format's headers as bytes: little-endian 16-bit fields, fill zero.
#include "outbound/packet.h"

namespace zarn {

namespace {

// Turns packet and packed message headers into bytes at fixed offsets, and reads them back. Both
// directions go through 16-bit helpers that put the low byte first, so neither the host's byte
// order nor struct padding reaches the packet. The encoders start from zeroed arrays, so a byte no
// field sets stays zero, and the header check tests the capability pair that the packet encoder
// writes.
void put16(uint8_t* out, int16_t value) {
  uint16_t u = static_cast<uint16_t>(value);
  out[0] = static_cast<uint8_t>(u & 0xff);
  out[1] = static_cast<uint8_t>(u >> 8);
}

int16_t get16(const uint8_t* in) { return int16_t(uint16_t(in[0] | (in[1] << 8))); }

}  // namespace

std::array<uint8_t, PKT_HEADER_SIZE> pkt_header::encode() const {
  std::array<uint8_t, PKT_HEADER_SIZE> b{};
  put16(&b[0], orig_node);
  put16(&b[2], dest_node);
  put16(&b[4], year);
  put16(&b[6], month);
  put16(&b[8], day);
  put16(&b[10], hour);
  put16(&b[12], minute);
  put16(&b[14], second);
  put16(&b[16], baud);
  put16(&b[18], packet_type);
  put16(&b[20], orig_net);
  put16(&b[22], dest_net);
  b[24] = product_code;
  b[25] = serial_no;
  for (size_t i = 0; i < password.size(); ++i) b[26 + i] = password[i];
  put16(&b[34], orig_zone);
  put16(&b[36], dest_zone);
  put16(&b[38], aux_net);
  // With capability 0x0001 this stores 0x0100, so bytes 40 and 41 are 00 01 and bytes 44 and 45
  // are 01 00.
  put16(&b[40], int16_t(uint16_t((capability << 8) | (capability >> 8))));
  put16(&b[44], int16_t(capability));
  put16(&b[46], orig_zone);
  put16(&b[48], dest_zone);
  put16(&b[50], int16_t(orig_point));
  put16(&b[52], int16_t(dest_point));
  return b;
}

std::array<uint8_t, PACKED_MSG_HEADER_SIZE> packed_msg_header::encode() const {
  std::array<uint8_t, PACKED_MSG_HEADER_SIZE> b{};
  put16(&b[0], message_type);
  put16(&b[2], orig_node);
  put16(&b[4], dest_node);
  put16(&b[6], orig_net);
  put16(&b[8], dest_net);
  put16(&b[10], static_cast<int16_t>(attribute));
  put16(&b[12], cost);
  return b;
}

bool is_written_header(const uint8_t* b) {
  // An all-zero header must fail here, since its zero capability word would pass below.
  if (get16(&b[18]) != 2) return false;
  // The capability word at 44, its byte-swapped copy at 40 (type 2+).
  const uint16_t word = uint16_t(get16(&b[44])), copy = uint16_t(get16(&b[40]));
  // The copy at 40 is not looked at in this case.
  if (word == 0) return true;
  return (word & 1) != 0 && copy == uint16_t(word << 8 | word >> 8);
}

// The caller must have PACKED_MSG_HEADER_SIZE bytes at b; the message type is returned unchecked.
packed_msg_header packed_msg_header::decode(const uint8_t* b) {
  packed_msg_header h;
  h.message_type = get16(&b[0]);
  h.orig_node = get16(&b[2]);
  h.dest_node = get16(&b[4]);
  h.orig_net = get16(&b[6]);
  h.dest_net = get16(&b[8]);
  h.attribute = uint16_t(get16(&b[10]));
  h.cost = get16(&b[12]);
  return h;
}

}  // namespace zarn
