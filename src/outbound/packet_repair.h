// Packets cut back to their whole messages: what a run killed while writing (or a
// power cut) left ending in part of a message is ended again after its last whole one.
#pragma once

#include <string>

#include "platform/file.h"

namespace zarn {

// Cuts the packet `name` back to `at` and ends it there with its terminator, on disk;
// 0, or -1 reported.
int cut_packet_at(const std::string& name, long at);

// Reads the existing packet `name` through and, when it does not end in its terminator
// right after its last whole packed message (a run was killed while writing to it), cuts
// it back to that message and ends it there. 1 when it was mended, 0 when it was whole
// (or too short to be a packet, which is left alone), -1 (reported) on an error.
int repair_packet(const std::string& name);

enum class append_result { ok, cannot_open, not_a_packet, failed };

// Opens the existing packet `name` for appending into `f`: positioned on its
// terminator when it ends in one; otherwise (a run stopped while writing it) cut back
// to the end of its last whole message and positioned there, with `repaired` set.
// After `failed` the system's error text tells why.
append_result open_for_append(const std::string& name, platform::file& f, bool& repaired);

}  // namespace zarn
