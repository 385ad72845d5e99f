// The packet format: FTS-0001 type 2 packet headers and packed-message headers, as
// bytes. The packet's operations are components of their own: packet_writer (the one
// open packet), packet_reader (what a packet holds, read back), packet_repair (a packet
// cut back to its whole messages), packet_merge (one packet joined to another).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zarn {

constexpr size_t PKT_HEADER_SIZE = 58;
constexpr size_t PACKED_MSG_HEADER_SIZE = 14;
// A packet ends in two zero bytes where the next packed message's type would stand.
constexpr uint8_t PKT_TERMINATOR[2] = {0, 0};
// Tossers refuse a packet whose strings exceed their header fields (NUL included): the
// most characters of each string a packed message carries.
constexpr size_t PACKED_NAME_MAX = 35;
constexpr size_t PACKED_SUBJECT_MAX = 71;
constexpr size_t PACKED_DATE_MAX = 19;

// The type 2+ capability word: the packet is of type 2+.
constexpr uint16_t PKT_CAPABILITY_2PLUS = 0x0001;

// The type 2+ header (FSC-0048): the FTS-0001 type 2 fields, and the zones (twice, as
// both readers of zones look for them), the points and the capability word, which a
// reader takes only with its byte-swapped copy beside it. The year is the year itself.
struct pkt_header {
  int16_t orig_node = 0, dest_node = 0;
  int16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int16_t baud = 0, packet_type = 2;
  int16_t orig_net = 0, dest_net = 0;
  uint8_t product_code = 5, serial_no = 0;
  std::array<uint8_t, 8> password{};
  int16_t orig_zone = 0, dest_zone = 0;        // at 34 and 36, and again at 46 and 48
  int16_t aux_net = 0;                         // 0: orig_net is the real origin net
  uint16_t capability = PKT_CAPABILITY_2PLUS;  // at 44, byte-swapped at 40
  uint16_t orig_point = 0, dest_point = 0;
  std::array<uint8_t, PKT_HEADER_SIZE> encode() const;  // little-endian, fill zero
};

// True when the PKT_HEADER_SIZE bytes at `bytes` are a packet header of the kind Zarn
// writes: packet type 2, and either no capability word (type 2) or a type 2+ capability
// word with its byte-swapped copy. A header a power cut left as
// zeros is none: a tosser refuses the packet whole.
bool is_written_header(const uint8_t* bytes);

struct packed_msg_header {
  int16_t message_type = 2;
  int16_t orig_node = 0, dest_node = 0, orig_net = 0, dest_net = 0;
  uint16_t attribute = 0;
  int16_t cost = 0;
  std::array<uint8_t, PACKED_MSG_HEADER_SIZE> encode() const;
  static packed_msg_header decode(const uint8_t* bytes);  // PACKED_MSG_HEADER_SIZE
};

}  // namespace zarn
