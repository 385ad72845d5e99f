// The packets a run writes to, and the messages it packs into them, noted so that the
// next run can mend and finish what a kill or a power cut left.
//
// A packet is written message by message; a run killed while a long message was on its
// way to the disk leaves the packet ending in part of that message, and a power cut can
// leave any packet written since the last sync ending so. The packer mends such a
// packet when it next appends to it, but a packet that no later run appends to would go
// to the mailer as it is, and the tosser at the other end may refuse it whole. So every
// packet opened for writing is noted in "zarnpkt.jrnl" in the hold path, and the note is
// on disk before the packet's first byte is written; a run that ends, in whatever way
// short of a kill, removes the journal once what it wrote is on disk, and a run that
// finds one at its start reads each packet named there through and cuts it back to its
// last whole message (recovery/noted_packets).
//
// The packer disposes of its messages only once their packets are on disk, a batch at a
// time, so a run killed in between leaves messages whole in a packet and not disposed
// of. Each packed message is therefore noted too, before its bytes are written: which
// message, into which packet at which offset, and where its files were to be listed;
// the next run disposes of every such message it finds whole in its packet, instead of
// packing it again. One line each:
//
//   <packet path>                                  a packet about to be written to
//   L <list path>                                  a flow or request file
//   M <packet> <offset> <list> <list size> <zone:net/node> <message path>
//   R <list> <list size> <zone:net/node> <message path>
//   D                                              all noted messages are disposed of
//   J <target> <offset> <source>                   the source about to be joined to the
//                                                  target: a packet whose terminator is
//                                                  at offset, or a list of offset bytes
//
// where <packet> and <list> count the path lines from 0 (-1: none). The name is not of
// the 8.3 form, so no directory search reports it.
//
// A message packed whole and on disk whose disposal then failed (a delete refused, a
// mark or a list line not written, the batch's sync failed) would be packed again by
// every run. Its M line is therefore written again after every D, so that it stands
// among the messages noted after the last disposal, and a run that leaves such notes
// keeps its journal (synced) instead of removing it: the next run reads them as it
// reads a killed run's, and disposes of each message it finds whole in its packet.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/context.h"
#include "platform/file.h"

namespace zarn {

// One message the packer noted: packed into a packet (`packed`), or its request lines
// written to a request file. Paths are host paths.
struct message_note {
  bool packed = true;
  std::string packet;   // the packet, when packed
  long offset = -1;     // where the packed message begins there
  std::string list;     // the flow file its files go to, or the request file; "" if none
  long list_size = -1;  // the list's size before its lines were added
  net_address destination;
  std::string message;  // the message file
};

// A file the journal names: its number there, and whether it may hold bytes written
// since it was last synced (the end of the run syncs those before the journal goes).
struct noted_file {
  int index = 0;
  bool unsynced = false;
};

// The packets and messages this run notes, and what a killed run left noted.
struct packet_notes {
  bool active = false;  // while the run's packet_journal lives
  std::unordered_map<std::string, noted_file> noted;  // path -> its note
  int next_index = 0;
  // A note that did not reach the disk: no packet is taken to be findable by its note
  // alone any more.
  bool failed = false;
  platform::file file;  // the journal, kept open while notes are added
  // Messages of this run packed whole and on disk whose disposal failed: noted again
  // after each D, and kept in the journal for the next run.
  std::vector<message_note> undisposed;
  std::unordered_set<std::string> undisposed_messages;  // their message files
  bool undisposed_noted = false;  // all of them stand after the last D written
};

// The journal's path: the hold path and "zarnpkt.jrnl".
std::string packet_journal_path(const run_context& ctx);

// Notes that the packet `name` is about to be written to, while a run's packet_journal
// lives; the note is on disk before this returns. Noting a path again costs nothing.
// True when the journal holds the note on disk, so that the next run finds the packet
// (and mends or removes it) whatever a kill or a power cut leaves of it.
bool note_packet(run_context& ctx, packet_notes& notes, const std::string& name);
// The same for many packets at once, with one sync: the packets a command may write.
// Without `writing` they are only named, to be written (and noted so) later.
void note_packets(run_context& ctx, packet_notes& notes,
                  const std::vector<std::string>& names, bool writing = true);

// Tells the notes that the file `host_path` is written to now (bytes may follow that
// no sync has taken yet), or, with `synced`, that all it holds is on disk.
void note_written(packet_notes& notes, const std::string& host_path, bool synced = false);

// Notes a message about to be packed (or requested) and hands the note to the system,
// so that it is there before any byte of the message is. -1 (reported) when it cannot
// be noted: the message may still be packed, only a kill could then send it twice.
// Without `hand_over` the note waits in the journal's buffer for flush_notes(), which
// the caller makes before the message's bytes reach the system.
int note_message(run_context& ctx, packet_notes& notes, const message_note& note,
                 bool hand_over = true);
// Hands the notes written so far to the system; 0, or -1 (reported).
int flush_notes(run_context& ctx, packet_notes& notes);

// Notes that `source` is about to be joined to the end of `target`, a packet whose
// terminator stands at `end` (or, with `list`, a flow or request file of `end` bytes),
// and hands the note to the system: a run stopped after the copy but before the source
// is deleted leaves the mail (or the lines) in both, and the next run cuts the target
// back to `end` when what follows there is the source's, so that the join is made once.
void note_join(run_context& ctx, packet_notes& notes, const std::string& source,
               const std::string& target, long end, bool list = false);

// Brings the notes to disk: a join's before a byte of it is copied, so that a power cut
// never leaves part of the source in the target unnoted. 0, or -1 (reported).
int sync_notes(run_context& ctx, packet_notes& notes);

// Notes that every message noted so far is disposed of, but for those noted undisposed,
// whose notes follow the D again.
void note_disposed(run_context& ctx, packet_notes& notes);

// Adds messages packed whose disposal failed (their notes as noted when packed) to
// notes.undisposed; the next note_disposed() notes them again, and so does the end of
// the run when none follows. With `standing`, their notes stand after the last D as
// written when they were packed (no D was noted since).
void note_undisposed(packet_notes& notes, std::vector<message_note>&& failed,
                     bool standing = false);

// Takes the messages `messages` (host paths) out of notes.undisposed, for a disposal
// tried once more; the next note_disposed() no longer notes them again.
void forget_undisposed(packet_notes& notes,
                       const std::unordered_set<std::string>& messages);

// True when the message file `message` (a host path) is among notes.undisposed: it is
// whole in a packet already, and is not packed again.
bool noted_undisposed(const packet_notes& notes, const std::string& message);

// Notes the messages of notes.undisposed that the journal does not hold yet, on disk
// now; 0, or -1 (reported).
int note_undisposed_now(run_context& ctx, packet_notes& notes);

// For the length of a run: notes are taken while it lives (the journal a killed run
// left is read by recovery/noted_packets first); on its end it removes the journal once
// everything written under it is on disk.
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
