// The packets a run writes to, noted so that the next run can mend what a kill left.
//
// A packet is written message by message; a run killed while a long message was on its
// way to the disk leaves the packet ending in part of that message. The packer mends
// such a packet when it next appends to it, but a packet that no later run appends to
// would go to the mailer as it is, and the tosser at the other end may refuse it whole.
// So every packet opened for writing is noted in "zarnpkt.jrnl" in the hold path first;
// a run that ends, in whatever way short of a kill, removes the note, and a run that
// finds one at its start reads each packet named there through and cuts it back to its
// last whole message. Its name is not of the 8.3 form, so no directory search reports it.
#pragma once

#include <string>
#include <unordered_set>

#include "core/context.h"
#include "platform/file.h"

namespace zarn {

// The packets this run notes before writing to them.
struct packet_notes {
  bool active = false;                    // while the run's packet_journal lives
  std::unordered_set<std::string> noted;  // each path is noted once per run
  platform::file file;  // the note file, kept open while notes are added
};

// Notes that the packet `name` is about to be written to, while a run's packet_journal
// lives.
void note_packet(const run_context& ctx, packet_notes& notes, const std::string& name);

// For the length of a run: on its creation mends the packets a killed run noted, and
// on its end removes the note.
class packet_journal {
 public:
  packet_journal(run_context& ctx, packet_notes& notes);
  ~packet_journal();
  packet_journal(const packet_journal&) = delete;
  packet_journal& operator=(const packet_journal&) = delete;

 private:
  run_context& ctx_;
  packet_notes& notes_;
};

}  // namespace zarn
