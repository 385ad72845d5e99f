// The ARCmail journal: what an archive command has taken out of the outbound, so that
// a run stopped half way (killed, or a failing archiver or disk) strands nothing.
//
// An archive command moves packets to temporary .pkt names, runs the archiver on them
// and lists the bundle in the target's flow file. The mailer sends neither a .pkt file
// nor a bundle that no flow file lists, and no command gathers .pkt files, so mail
// caught between those steps would wait for ever. Each step is therefore written to the
// journal "zarnarc.jrnl" in the hold path before it is taken, one line each:
//
//   P <tab> temporary path <tab> the packet's own path     before the packet is moved
//   B <tab> zone net node command flavour <tab> bundle      before the archiver runs
//   A <tab> zone net node command flavour <tab> bundle      the same in add mode, for a
//                                                            bundle listed already
//   L <tab> bundle                                           once the bundle is listed
//
// The packets moved since the last B or A line are those its archiver run takes: one
// such packet the bundle holds whole goes, rather than back under its own name.
//
// After every archiver run the packets of its list still under temporary names go back
// to their own names, and once nothing in it waits the journal is removed. A run that
// finds a journal at its start finishes it first (recovery/arc_leftovers): packets go
// back, bundles not yet listed are listed. Its name is not of the 8.3 form, so no
// directory search ever reports it.
#pragma once

#include <string>
#include <vector>

#include "core/context.h"
#include "outbound/outbound.h"

namespace zarn {

// What this run knows the journal holds that may still wait: packets under temporary
// names and bundles not yet listed. The journal a stopped run left is read once, at the
// start (recovery/arc_leftovers, which sets `loaded`); after that the run keeps its own
// entries here, so that settling after each archiver run looks only at what may still
// wait, never at the whole journal again.
struct arc_journal_packet {
  net_address node;  // whose packet it is
  std::string temp, original;
  std::string bundle;  // the bundle the archiver was to put it in, once that is noted
};
struct arc_journal_bundle {
  net_address target;
  char flow_letter = 'F';
  std::string bundle;
};
struct arc_journal {
  bool loaded = false;  // what a stopped run left is known (or this run's first line is)
  // The journal could not be read, or a stopped run's was never read by this run: it
  // stays for the next run.
  bool keep = false;
  std::vector<arc_journal_packet> packets;
  std::vector<arc_journal_bundle> bundles;  // not listed
};

// The journal's path: the hold path and "zarnarc.jrnl".
std::string arc_journal_path(const run_context& ctx);

// Records that the packet `original`, found in the outbound directory of `zone`, is
// about to become `temp`, a name no file has. 0, or -1 (reported and counted as a
// failure) when the journal cannot be written: the packet must then stay where it is.
int journal_packet(run_context& ctx, arc_journal& journal, int16_t zone,
                   const std::string& temp, const std::string& original);

// Records that the archiver is about to put packets into `bundle` for `target`, to be
// listed in its "<flow_letter>LO" file (with `add_mode`, a bundle listed already, which
// is not listed again). 0, or -1 (reported): the archiver must not run then.
int journal_bundle(run_context& ctx, arc_journal& journal, const net_address& target,
                   char flow_letter, const std::string& bundle, bool add_mode = false);

// Records that `bundle` is listed in its flow file.
void journal_listed(run_context& ctx, arc_journal& journal, const std::string& bundle);

// After an archiver run on the paths `archived` (or instead of one): puts every packet
// of them that is still under its temporary name back under its own, and removes the
// journal when nothing in it waits any more.
void settle_journal(run_context& ctx, outbound_state& ob, arc_journal& journal,
                    const std::vector<std::string>& archived);

// Puts a packet back under its own name, joining it to a packet that has taken that
// name since; one the bundle it was meant for holds whole goes instead. 0 when it is
// back or gone (or was never moved); -1 when it must wait.
int put_back_packet(run_context& ctx, outbound_state& ob, const arc_journal_packet& p);

// Removes the journal once nothing in it waits, what it guarded on disk first; a
// journal that could not be read (`keep`) or that this run never read stays.
void remove_settled_journal(run_context& ctx, const arc_journal& journal, bool waiting);

}  // namespace zarn
