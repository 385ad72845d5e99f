// The disposals a run made that the disk may not hold yet.
//
// Marking 50,000 messages sent dirties a block in each of 50,000 files, and writing them
// out costs more than packing them. The marks need not be on disk before the run ends,
// only known: each batch's disposals are noted in the message directory's journal in the
// hold path, "zarnm<8 hex digits>.jrnl" (the digits a hash of the directory's host path,
// which its first line names), with message number, attribute, destination and a hash of
// the message as packed, and that note is on disk before the first of them is made. A
// run that ends notes "E <boot id> <mount id>" there and leaves the journal; the
// operating system writes the marks out in its own time. (A run that disposed of only a
// few messages syncs them and drops its journal instead.)
//
// The next run reads the journal's last line. In the same boot, with the message
// directory still on the same mount, every mark is on disk or on its way there: a
// journal written within the last CARRY_ON_SECONDS is carried on (this run adds its
// notes), an older one goes after one sync of the file system. Anything else (a
// power cut, a crash, an image mounted again, a run that never wrote its "E") means
// the marks may be lost: each noted message still under its number, not marked sent and
// with the noted hash, is disposed of again (recovery/noted_disposals), and the journal
// goes once that is on disk.
// A disposal is made again only for a message read back whole from the packet it was
// packed into (or, for a request, whose lines its request file holds): each record
// names where, so that the journal's word alone (a journal planted, or one left from
// before the message directory was mounted again) never disposes of a message. And a
// run that moves packets after packing (the route file) first syncs the marks the
// journal stands for (busy_flags::unsynced_marks), so that a power cut never leaves a
// disposal lost for a message whose packet has moved.
// One line each:
//
//   P <message directory>                                        first
//   V 2                                                          the format's version
//   F <packet>                                   the packet of the m records after it
//   L <request file>                             the request file of the r records
//   <number> <attribute, 4 hex digits> <zone:net/node> <hash, 16 hex digits> m <offset>
//   <number> <attribute, 4 hex digits> <zone:net/node> <hash, 16 hex digits> r <size>
//   E <boot id> <mount id>
//
// where m is a packed message, whose packed copy begins at <offset> of its packet, and
// r a request, whose lines its request file holds from <size> on. A journal of a
// version not known is left as it is and its disposals are not made (its messages are
// packed again); records of the first version, which name no packet, are passed over. The
// name is not of the 8.3 form, so no directory search reports it. It lies in the hold
// path, whose names Zarn looks up anyway, so that a message directory of many thousand
// files is never read into an index to find it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/context.h"
#include "platform/file.h"

namespace zarn {

// How long after its last line a journal is carried on rather than synced and dropped:
// past the time the operating system takes to write out what it holds (30 seconds by
// default), a sync has next to nothing left to write.
constexpr int64_t CARRY_ON_SECONDS = 60;
// A journal this long is synced and dropped however young it is.
constexpr long CARRY_ON_MAX_BYTES = 32L << 20;
// A run that disposed of fewer messages syncs them at its end and drops its journal,
// which costs it little and leaves the directory as it was.
constexpr long LEAVE_TO_SYSTEM_MIN = 1000;

// One disposal as the journal notes it.
struct noted_disposal {
  net_address destination;  // whose packed-message list it goes to, with -k
  int number = 0;
  uint16_t attribute = 0;  // as it was packed
  bool request = false;    // a request message: deleted or listed, never marked sent
  uint64_t hash = 0;       // message_hash() of the file as it was packed
  // Where: the packet and the offset of its packed copy, or the request file and its
  // size before the request's lines (host paths); "" or -1 when not known.
  std::string where;
  long at = -1;
};

// The version of the journal's format this build writes and reads.
constexpr int DISPOSAL_JOURNAL_VERSION = 2;

struct disposal_journal {
  std::string path;  // host path; "" when the run keeps none
  platform::file file;
  bool carried = false;   // an earlier run's, carried on
  bool noted = false;     // this run noted disposals in it
  long count = 0;         // how many
  bool failed = false;    // a note did not reach the disk: it can stand for no more
  std::string last_file;  // the last F or L line written since the journal was opened
};

enum class journal_found {
  none,      // no journal
  carry_on,  // this run adds to it
  drop,      // synced and dropped (done)
  finish,    // its disposals may be lost: to be made again
};

// Looks at the journal a run left for the message directory, at the start of packing.
// With journal_found::finish the caller disposes again of what it notes, then calls
// drop_disposal_journal().
journal_found take_disposal_journal(run_context& ctx, disposal_journal& j);

// Syncs the message directory's file system and removes the journal; 0, or -1
// (reported: the journal stays for the next run).
int drop_disposal_journal(run_context& ctx, disposal_journal& j);

// Notes a disposal about to be made, in the journal's buffer; then, once a batch's are
// noted, sync_disposal_notes() brings them to disk. 0, or -1 when the journal cannot
// stand for them (reported once): the caller syncs the disposals themselves.
int note_disposal(run_context& ctx, disposal_journal& j, const noted_disposal& d);
int sync_disposal_notes(run_context& ctx, disposal_journal& j, long count);

// At the end of packing: notes the end with the boot and the mount, on disk, when the
// run noted LEAVE_TO_SYSTEM_MIN disposals or more (or carried the journal on); the
// journal stays for the next run, and true is returned (the marks are left to the
// system). Any other is dropped once the message directory is synced.
bool end_disposal_journal(run_context& ctx, disposal_journal& j);

// The directory whose file system holds the message directory's marks.
std::string message_dir(const run_context& ctx);

}  // namespace zarn
