// Whether a message a journal notes as packed is there, read back: nothing is disposed
// of on the word of a journal alone.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "core/context.h"
#include "netmail/message.h"
#include "outbound/packet_reader.h"

namespace zarn {

// The stored message as the packer reads it: its header, and its text up to its first
// NUL.
struct stored_copy {
  msg_header header;
  std::string text;
};

// The message file `path` (its bytes to `bytes`, when given); -1 when it cannot be
// read.
int read_stored_copy(const std::string& path, stored_copy& out,
                     std::vector<uint8_t>* bytes = nullptr);

// True when the message was packed as a file attach whose subject the packer rewrites.
bool packed_as_attach(uint16_t attribute);

// Packets read through once each, by host path: whether each parses.
struct packet_checks {
  std::unordered_map<std::string, bool> parses;
};

// True when the packet `packet`, which `journal` names, is a packet of ours that parses
// whole (its header one Zarn writes) and holds at `offset` the packed copy of `message`
// (`attach`: its subject is the packer's), returned in `packed`. The packet is checked
// as a file of ours first.
bool packed_whole(run_context& ctx, const std::string& journal, const std::string& packet,
                  long offset, const stored_copy& message, bool attach,
                  packet_checks& checks, packed_message& packed);

// True when the list `list` grew past `size`, starting there with `first` when that is
// given: the lines noted were written.
bool list_written(const std::string& list, long size, const std::string& first);

}  // namespace zarn
