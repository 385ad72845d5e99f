// What a packet holds, read back: its packed messages one at a time, where its whole
// messages end, whether it ends in its terminator.
#pragma once

#include <string>

#include "outbound/packet.h"
#include "platform/file.h"

namespace zarn {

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

// 1 when the packet `name` parses: a header Zarn writes (is_written_header), whole
// packed messages, and its terminator right after the last; 0 when not (or when it is
// no regular file); -1 when it cannot be read.
int packet_parses(const std::string& name);

// 1 when the open packet `f` begins with a header Zarn writes, 0 when not, -1 on a read
// error.
int has_written_header(platform::file& f);

// The offset just past the last whole packed message (header and all five strings
// present) of the packet open in `f`: where its terminator belongs. A terminator or
// anything that is not a packed message ends the walk. -1 on a read error.
long end_of_whole_messages(platform::file& f);

// 1 when the open packet `f` of `size` bytes ends in its terminator, 0 when not, -1 on
// a read error. Costs one two-byte read.
int ends_in_terminator(platform::file& f, long size);

}  // namespace zarn
