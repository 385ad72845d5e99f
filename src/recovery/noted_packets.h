// The packets a killed run noted in the packet journal ("zarnpkt.jrnl", written by
// outbound/packet_journal): each cut back to its last whole message, one a power cut
// emptied removed, a join stopped half way undone; and the messages it noted, for
// noted_messages to finish.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "outbound/packet_journal.h"
#include "recovery/undone_joins.h"

namespace zarn {

// What a packet journal's text holds, unchecked. Lines without their line end (being
// written when the run was killed: their packet was not touched yet, nor their message
// packed) and lines not understood are passed over.
struct noted_packets {
  std::vector<std::string> paths;    // by journal number
  std::vector<bool> lists;           // by journal number: a flow or request file
  std::vector<std::string> packets;  // the packets noted, each once, in order
  std::vector<message_note> left;    // the messages noted after the last "D"
  std::vector<join_note> joins;      // in the order noted
};

noted_packets parse_packet_journal(std::string_view text);

// At the start of a run, once its packet_journal lives and before anything writes to
// the outbound: mends what the journal a killed run left names (flags a power cut left
// unwritten, then joins stopped half way, then each packet) and returns the messages it
// noted after its last disposal, for finish_noted_messages.
std::vector<message_note> mend_noted_packets(run_context& ctx);

}  // namespace zarn
