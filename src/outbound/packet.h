// Packet files: FTS-0001 type 2 packets, the one open packet, merging.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.h"
#include "outbound/naming.h"
#include "outbound/outbound.h"
#include "platform/file.h"

namespace zarn {

constexpr size_t PKT_HEADER_SIZE = 58;
constexpr size_t PACKED_MSG_HEADER_SIZE = 14;
// Tossers refuse a packet whose strings exceed their header fields (NUL included): the
// most characters of each string a packed message carries.
constexpr size_t PACKED_NAME_MAX = 35;
constexpr size_t PACKED_SUBJECT_MAX = 71;
constexpr size_t PACKED_DATE_MAX = 19;

struct pkt_header {
  int16_t orig_node = 0, dest_node = 0;
  int16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int16_t baud = 0, packet_type = 2;
  int16_t orig_net = 0, dest_net = 0;
  uint8_t product_code = 5, serial_no = 0;
  std::array<uint8_t, 8> password{};
  int16_t orig_zone = 0, dest_zone = 0;
  std::array<uint8_t, PKT_HEADER_SIZE> encode() const;  // little-endian, fill zero
};

struct packed_msg_header {
  int16_t message_type = 2;
  int16_t orig_node = 0, dest_node = 0, orig_net = 0, dest_net = 0;
  uint16_t attribute = 0;
  int16_t cost = 0;
  std::array<uint8_t, PACKED_MSG_HEADER_SIZE> encode() const;
};

// The packet writer: one packet open for writing, message by message. A message is
// begun, given its strings and text, and then committed (the packet ends in its
// terminator after it, on the system) or abandoned (cut off again), so that the packet
// on disk always holds whole messages.
struct packet_writer {
  platform::file file;
  net_address node;  // whose packet is open (zone 0: the hold path itself)
  zarn::flavour flavour = zarn::flavour::normal;  // of the packet open now
  long message_start = -1;  // where the message being written began; -1: none
  // Where the first message held (whole in the file's buffer, not yet handed to the
  // system) begins; -1: none.
  long held_start = -1;
  bool is_open() const { return file.is_open(); }
};

// Makes `packet` the packet "%s%04x%04x.%cUT" of the destination and flavour
// (O, C, H or D), positioned for the next packed message. Closes an open packet first
// without a terminator. Returns 0 when a packet is open afterwards; -1 when an existing
// file could not be reopened; -1 with ctx.stopped set ("\nCan't create OUT file\n")
// when a new one cannot be created: status 1, or 2 when its path does not fit its
// field. Each failure is counted in ctx.totals. Zone 0 names the hold path itself.
int open_packet(run_context& ctx, outbound_state& ob, packet_writer& packet,
                const net_address& node, flavour kind, bool report);

// Begins a packed message with its header; 0 or -1.
int begin_message(packet_writer& packet, const packed_msg_header& header);
// Puts at most `max_chars` of `text`, then a NUL; 0 or -1.
int put_string(packet_writer& packet, std::string_view text, size_t max_chars);
// Puts `text` up to and including its first NUL, and a NUL when it has none; 0 or -1.
int put_body(packet_writer& packet, std::string_view text);
// Ends the packet after the message (and any held before it) on the system and stands
// on that terminator again, so that a run killed at any moment leaves a packet of whole
// messages; 0 or -1.
int commit_message(packet_writer& packet);
// Keeps the whole message in the buffer, to go to the system with the messages after it
// at the next commit_message(): one write for many small messages.
void hold_message(packet_writer& packet);
// After a failed write: cuts the packet back to where the message (or the first one
// held) began and ends it there, so that what was written of it can never pass for a
// whole message, then reopens it for the messages that follow (reported and counted
// when that fails).
void abandon_message(run_context& ctx, outbound_state& ob, packet_writer& packet);

// Writes the terminator at the current position and closes the packet; 0 or -1.
int close_packet(packet_writer& packet);

// Appends the packed messages of `source` to `target` and, once `target` is on disk,
// deletes `source`. 0 when
// merged and deleted; -1 (reported and counted) when nothing was merged or the source
// was kept.
int merge_packet(run_context& ctx, packet_notes& notes, const std::string& source,
                 const std::string& target);

// A packed message as read back from a packet.
struct packed_message {
  packed_msg_header header;
  std::string date_time, to_user, from_user, subject, text;  // without their NULs
  long end = -1;                                             // the offset just past it
  bool last = false;  // the packet's terminator follows it
};

// Reads the packed message that begins at `offset` of the packet `name`. 0 when a
// whole one is there; -1 when the packet cannot be read or holds none there whole.
int read_packed_message(const std::string& name, long offset, packed_message& out);

// Cuts the packet `name` back to `at` and ends it there with its terminator, on disk;
// 0, or -1 reported.
int cut_packet_at(const std::string& name, long at);

// Reads the existing packet `name` through and, when it does not end in its terminator
// right after its last whole packed message (a run was killed while writing to it), cuts
// it back to that message and ends it there. 1 when it was mended, 0 when it was whole
// (or too short to be a packet, which is left alone), -1 (reported) on an error.
int repair_packet(const std::string& name);

// Copies the rest of `from` to `to` in reads of `size` bytes. 0 at the end of `from`;
// -1 when a write came out short.
int copy_block(platform::file& from, platform::file& to, char* buffer, size_t size);

}  // namespace zarn
