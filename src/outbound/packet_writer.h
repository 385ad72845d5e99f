// The packet writer: the one packet open for writing, message by message.
#pragma once

#include <string_view>

#include "core/context.h"
#include "outbound/naming.h"
#include "outbound/outbound.h"
#include "outbound/packet.h"
#include "platform/file.h"

namespace zarn {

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

}  // namespace zarn
