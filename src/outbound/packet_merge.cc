// Packets joined, the join noted first so that a run stopped half way has it undone.
#include "outbound/packet_merge.h"

#include <vector>

#include "core/failure.h"
#include "outbound/packet.h"
#include "outbound/packet_reader.h"
#include "outbound/packet_repair.h"
#include "platform/console.h"

namespace zarn {

namespace {

constexpr size_t COPY_BUFFER_SIZE = 2048;
constexpr long HEADER_END = static_cast<long>(PKT_HEADER_SIZE);
constexpr platform::file_check OUTBOUND = platform::file_check::regular_only;

// Copies `length` bytes of `from` to `to`; 0, or -1 when a read or a write fails.
int copy_length(platform::file& from, platform::file& to, char* buffer, size_t size,
                long length) {
  while (length > 0) {
    size_t want = length < static_cast<long>(size) ? static_cast<size_t>(length) : size;
    long got = from.read(buffer, want);
    if (got <= 0) return -1;
    if (to.write(buffer, static_cast<size_t>(got)) < got) return -1;
    length -= got;
  }
  return 0;
}

// Opens the packet `source` of a merge in `from`, positioned after its header. A source
// without its terminator gives only its whole messages (`copy_end` where they end; -1
// when the source is whole), and the target gets a terminator of its own. 0, or -1
// (reported and counted).
int open_source(run_context& ctx, const std::string& source, platform::file& from,
                long& copy_end) {
  if (from.open(source, platform::open_mode::read, platform::file_type::binary,
                OUTBOUND) != 0)
    return report_error(ctx, source.c_str());
  long size = from.size();
  if (size < 0) return report_error(ctx, source.c_str());
  if (size < HEADER_END) {
    fail(ctx, "\nNot a packet: %s\n", source.c_str());
    return -1;
  }
  copy_end = -1;
  int whole = ends_in_terminator(from, size);
  if (whole == 0) copy_end = end_of_whole_messages(from);
  if (whole < 0 || (whole == 0 && copy_end < 0) ||
      from.seek(HEADER_END, platform::seek_from::start) != 0)
    return report_error(ctx, source.c_str());
  if (whole == 0) platform::out("\nRepaired packet %s\n", source.c_str());
  return 0;
}

// Opens the packet `target` of a merge for appending in `to`, mended first when a kill
// left it cut. 0, or -1 (reported and counted).
int open_target(run_context& ctx, const std::string& target, platform::file& to) {
  bool repaired = false;
  switch (open_for_append(target, to, repaired)) {
    case append_result::ok:
      break;
    case append_result::not_a_packet:
      fail(ctx, "\nNot a packet: %s\n", target.c_str());
      return -1;
    case append_result::cannot_open:
    case append_result::failed:
      return report_error(ctx, target.c_str());
  }
  if (repaired) platform::out("\nRepaired packet %s\n", target.c_str());
  return 0;
}

}  // namespace

int merge_packet(run_context& ctx, packet_notes& notes, const std::string& source,
                 const std::string& target) {
  // Appending a file to itself would never reach its end.
  if (platform::host_path(source) == platform::host_path(target)) {
    fail(ctx, "\nCan't merge %s into itself\n", source.c_str());
    return -1;
  }
  platform::file from;
  long copy_end = -1;
  if (open_source(ctx, source, from, copy_end) != 0) return -1;

  note_packet(ctx, notes, target);
  platform::file to;
  if (open_target(ctx, target, to) != 0) return -1;
  long terminator_at = to.tell();
  // The join's note on disk before any byte of it can be (a failed sync only leaves the
  // mail in both after a power cut).
  if (terminator_at >= 0) {
    note_join(ctx, notes, source, target, terminator_at);
    sync_notes(ctx, notes);
  }

  std::vector<char> buffer(COPY_BUFFER_SIZE);
  int rc;
  if (copy_end < 0) {
    rc = copy_block(from, to, buffer.data(), buffer.size());
  } else {
    rc = copy_length(from, to, buffer.data(), buffer.size(), copy_end - HEADER_END);
    if (rc == 0 && to.write(PKT_TERMINATOR, 2) != 2) rc = -1;
  }
  bool source_failed = from.error();
  from.close();
  // The source goes only once what was copied of it is on disk.
  if (rc == 0 && (to.sync() != 0 || to.close() != 0)) rc = -1;
  if (rc != 0) {
    report_error(ctx, source_failed ? source.c_str() : target.c_str());
    to.close();
    cut_packet_at(target, terminator_at);
    return -1;
  }

  if (platform::remove(source, OUTBOUND) != 0) {
    report_error(ctx, source.c_str());
    // The source stays whole: the target goes back to what it was, or the next merge
    // would put the source's mail in it a second time.
    if (cut_packet_at(target, terminator_at) != 0) note_failure(ctx);
    return -1;
  }
  return 0;
}

int copy_block(platform::file& from, platform::file& to, char* buffer, size_t size) {
  while (true) {
    long got = from.read(buffer, size);
    // A failed read is not the end of the source: the caller must keep it.
    if (got < 0) return -1;
    if (got == 0) return 0;
    if (to.write(buffer, static_cast<size_t>(got)) < got) return -1;
  }
}

}  // namespace zarn
