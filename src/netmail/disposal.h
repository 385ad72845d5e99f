// The disposal of packed messages: deleted, marked sent or listed only once what was
// packed from them is on disk, a batch at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/context.h"
#include "netmail/disposal_journal.h"
#include "outbound/outbound.h"
#include "outbound/packet_journal.h"
#include "platform/file.h"

namespace zarn {

// The packer disposes of this many messages at most at a time, so that what waits
// stays small however many messages a run packs.
constexpr size_t DISPOSAL_BATCH = 4096;

// In transit, kill-sent, return receipts (and the request bits, handled apart): such
// messages are deleted once packed (listed, with keep_messages) rather than marked sent.
constexpr uint16_t DELETE_MASK = 0xA8A0;

// A message packed (or its request lines written) that waits to be disposed of: what
// the journal notes of it, and its file.
struct disposal : noted_disposal {
  platform::handle file{};  // the message file as packed, when kept open: marked there
  // Which file was packed, when it is not kept open: only that file is marked or
  // deleted, never one that took its name since.
  platform::file_identity identity{};
  // Its note in the packet journal, as written when it was packed ("" message: none):
  // noted again should its disposal fail, so that no later run packs it again.
  message_note note{};
};

struct disposal_batch {
  std::vector<disposal> waiting;
  std::vector<std::string> files;  // host paths of the packets and lists written for them
  disposal_journal* journal = nullptr;  // notes the disposals, when the run keeps one
  // Disposals that failed (and the files of a batch whose sync failed), tried once more
  // by retry_failed_disposals() at the end of packing.
  std::vector<disposal> failed;
  std::vector<std::string> failed_files;
};

// Adds a message to the batch, with the packet or list its mail went to and the flow
// file its attached files were listed in ("" for none).
void add_disposal(disposal_batch& batch, disposal&& d, const std::string& file,
                  const std::string& list = "");

// Brings what was written for the batch to disk, then disposes of each message in it,
// and empties it. When the sync fails nothing is disposed of (reported and counted):
// the messages stay for a later run, which finds them whole in their packets. With a
// journal the disposals are noted there first and left to reach the disk in the
// operating system's time; without one they are synced before the batch is done.
void settle_disposals(run_context& ctx, outbound_state& ob, disposal_batch& batch);

// Deletes, lists or marks each message, at once (what it was packed into is on disk),
// with one packed-message list open at a time for -k. Each failure is reported; the
// notes of those noted when packed whose disposal failed go to `failed`, and the
// disposals themselves to `failed_disposals`, when given.
void dispose_messages(run_context& ctx, std::vector<disposal>& waiting,
                      std::vector<message_note>* failed = nullptr,
                      std::vector<disposal>* failed_disposals = nullptr);

// Settles once more the disposals of the run that failed (batch.failed), before the
// route file moves their packets; those that fail again are noted for the next run.
void retry_failed_disposals(run_context& ctx, outbound_state& ob, disposal_batch& batch);

// At the start of packing: takes the disposal journal of the message directory for the
// batch, carrying on a young one of an earlier run.
void start_disposal_journal(run_context& ctx, disposal_journal& journal,
                            disposal_batch& batch);

}  // namespace zarn
