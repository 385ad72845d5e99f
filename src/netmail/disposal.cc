// Disposing of packed messages once their packets are on disk.
#include "netmail/disposal.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/failure.h"
#include "netmail/destination.h"
#include "netmail/message.h"
#include "netmail/requests.h"
#include "outbound/packet_journal.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/lookup_burst.h"

namespace zarn {

namespace {

// What dispose_one() gives for a message that another file took the name of since it
// was packed: the new one is left, unsent, for the next run to pack.
constexpr int REPLACED = -2;

int report_replaced(run_context& ctx, const std::string& name) {
  fail(ctx, "\nReplaced since it was packed, left to be packed: %s\n", name.c_str());
  return REPLACED;
}

// Deletes, lists or marks one message. 0, or -1 reported (REPLACED when the name leads
// to another file now).
int dispose_one(run_context& ctx, pack_destination& list, disposal& d) {
  std::string name = ctx.settings.message_path + std::to_string(d.number) + ".MSG";
  if (d.request || (d.attribute & DELETE_MASK)) {
    // Deleted only while its name leads to the file that was packed.
    platform::file_identity packed = d.identity;
    if (d.file.is_open() && d.file.identity(packed) != 0) packed = {};
    d.file.close();
    d.identity = packed;  // for a retry, which has no descriptor
    if (ctx.settings.keep_messages) return list_packed_message(ctx, list, d.number);
    if ((packed.known() ? platform::remove_same(name, packed) : platform::remove(name)) ==
        0)
      return 0;
    if (platform::last_error() == ESTALE) return report_replaced(ctx, name);
    return report_failure(ctx, "\nCan't delete ", name);
  }
  uint16_t attribute = d.attribute | ATTR_SENT;
  uint8_t bytes[2] = {uint8_t(attribute & 0xff), uint8_t(attribute >> 8)};
  if (d.file.is_open()) {
    if (d.file.write_at(MSG_ATTRIBUTE_OFFSET, bytes, 2) != 0 || d.file.close() != 0)
      return report_failure(ctx, "\nError writing ", name);
    return 0;
  }
  platform::file message;
  if (message.open(name, platform::open_mode::update) != 0)
    return report_failure(ctx, "\nError writing ", name);
  platform::file_identity opened;
  if (d.identity.known() && (message.identity(opened) != 0 || !(opened == d.identity)))
    return report_replaced(ctx, name);
  if (message.seek(MSG_ATTRIBUTE_OFFSET, platform::seek_from::start) != 0 ||
      message.write(bytes, 2) != 2 || message.close() != 0)
    return report_failure(ctx, "\nError writing ", name);
  return 0;
}

// The notes of the batch's messages noted when packed, which a failed sync leaves
// packed and not disposed of.
std::vector<message_note> notes_of(const std::vector<disposal>& waiting) {
  std::vector<message_note> notes;
  for (const disposal& d : waiting)
    if (!d.note.message.empty()) notes.push_back(d.note);
  return notes;
}

// Notes the batch's disposals in the journal, on disk; 0 or -1. A batch with a disposal
// whose packet (or request file) is not known is not noted: the journal could not have
// it made again, so the batch is synced instead.
int note_batch(run_context& ctx, disposal_journal& journal,
               const std::vector<disposal>& waiting) {
  for (const disposal& d : waiting)
    if (d.where.empty() || d.at < 0) return -1;
  for (const disposal& d : waiting)
    if (note_disposal(ctx, journal, d) != 0) return -1;
  return sync_disposal_notes(ctx, journal, long(waiting.size()));
}

}  // namespace

void add_disposal(disposal_batch& batch, disposal&& d, const std::string& file,
                  const std::string& list) {
  batch.waiting.push_back(std::move(d));
  // A destination's messages come one after another: most repeat the file just added.
  // The rest of the repeats go at the sync.
  for (const std::string* f : {&file, &list})
    if (!f->empty() && (batch.files.empty() || batch.files.back() != *f))
      batch.files.push_back(*f);
}

void settle_disposals(run_context& ctx, outbound_state& ob, disposal_batch& batch) {
  if (batch.waiting.empty()) {
    batch.files.clear();
    return;
  }
  // The packet journal's notes of the batch first, on disk before the sync below writes
  // out the bytes they stand for: a power cut in the middle of that sync would otherwise
  // leave messages whole in their packets without their notes, and the next run would
  // pack them again beside their copies. Then the packets' bytes, the flow and request
  // files' lines, and the names of files made for them, on disk together.
  if (ob.notes.file.is_open()) sync_notes(ctx, ob.notes);
  std::sort(batch.files.begin(), batch.files.end());
  batch.files.erase(std::unique(batch.files.begin(), batch.files.end()),
                    batch.files.end());
  std::string failed;
  if (platform::sync_files(batch.files, failed) != 0) {
    report_failure(ctx, "\nError writing ", failed);
    // Their notes stand after the last D: the next run finds them there.
    note_undisposed(ob.notes, notes_of(batch.waiting), true);
    // Tried once more at the end of packing, sync and all.
    for (disposal& d : batch.waiting) batch.failed.push_back(std::move(d));
    batch.failed_files.insert(batch.failed_files.end(), batch.files.begin(),
                              batch.files.end());
    batch.waiting.clear();
    batch.files.clear();
    return;
  }
  // On disk now: the end of the run need not sync them again.
  for (const std::string& file : batch.files) note_written(ob.notes, file, true);
  // Once the journal holds the batch, a power cut that loses a disposal has the next run
  // make it again.
  const bool noted = batch.journal && note_batch(ctx, *batch.journal, batch.waiting) == 0;
  std::vector<message_note> undone;
  dispose_messages(ctx, batch.waiting, &undone, &batch.failed);
  // Packed whole and on disk, not disposed of: the next run finishes them.
  note_undisposed(ob.notes, std::move(undone));
  bool synced = true;
  if (!noted) {
    // The disposals on disk before the packet journal forgets the batch's notes, and
    // before anything moves the batch's packets: a mark that a power cut lost would
    // have the message packed again beside the copy a later step took on.
    synced = platform::sync_file_system(ctx.settings.message_path.empty()
                                            ? std::string(".")
                                            : ctx.settings.message_path) == 0;
    if (synced && ctx.settings.keep_messages)
      for (const std::string& file : batch.files)
        if (platform::sync_file_system(file.substr(0, file.find_last_of('/') + 1)) != 0)
          synced = false;
  }
  if (synced)
    note_disposed(ctx, ob.notes);
  else
    report_error(ctx, ctx.settings.message_path.c_str());
  batch.waiting.clear();
  batch.files.clear();
}

void dispose_messages(run_context& ctx, std::vector<disposal>& waiting,
                      std::vector<message_note>* failed,
                      std::vector<disposal>* failed_disposals) {
  // The message directory's names are looked up one after another.
  platform::lookup_burst burst;
  std::unique_ptr<pack_destination> list;
  for (disposal& d : waiting) {
    if (!list || !(list->address == d.destination)) {
      list = std::make_unique<pack_destination>();
      list->address = d.destination;
    }
    if (dispose_one(ctx, *list, d) != -1) continue;
    if (failed && !d.note.message.empty()) failed->push_back(d.note);
    if (failed_disposals) failed_disposals->push_back(std::move(d));
  }
}

void retry_failed_disposals(run_context& ctx, outbound_state& ob, disposal_batch& batch) {
  if (batch.failed.empty()) return;
  // A failure that passed (a disk that filled for a moment, an interrupted write) would
  // otherwise leave the message to the next run, which packs it again once the route
  // file has moved its packet. The notes of those tried go; the batch notes again those
  // that fail once more.
  std::unordered_set<std::string> messages;
  for (const disposal& d : batch.failed)
    if (!d.note.message.empty()) messages.insert(d.note.message);
  forget_undisposed(ob.notes, messages);
  batch.waiting = std::move(batch.failed);
  batch.files = std::move(batch.failed_files);
  batch.failed.clear();
  batch.failed_files.clear();
  settle_disposals(ctx, ob, batch);
  // Once only: what fails again waits for the next run.
  batch.failed.clear();
  batch.failed_files.clear();
}

void start_disposal_journal(run_context& ctx, disposal_journal& journal,
                            disposal_batch& batch) {
  // What finish_disposal_journal() left: none, or one to carry on. Another run's,
  // written since, goes through in full.
  if (take_disposal_journal(ctx, journal) == journal_found::finish) {
    journal.failed = true;
    return;
  }
  batch.journal = &journal;
}

}  // namespace zarn
