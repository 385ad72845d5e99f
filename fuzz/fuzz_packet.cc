// Fuzz target: packets found in the outbound, as a stopped run or another program may
// have left them. The first byte picks the path:
//   0: the packet is appended to by the packer (one message packed for its node);
//   1: it is merged into a well-formed packet, as hostroute and the normalizer do;
//   2: a well-formed packet is merged into it;
//   3: it is mended as after a killed run (cut back to its last whole message).
// Whatever the bytes, what the system writes must read as whole messages, no message
// may be disposed of that is not whole in the packet, and a packet the system could
// not use must be left as it was.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/context.h"
#include "fuzz_support.h"
#include "netmail/message.h"
#include "netmail/packer.h"
#include "netmail/scan.h"
#include "outbound/packet.h"
#include "outbound/packet_merge.h"
#include "outbound/packet_repair.h"

using namespace zarn;

namespace {

const char* const SUBJECT = "Fuzzed packet";

std::string le16(int v) { return std::string{char(v & 0xff), char((v >> 8) & 0xff)}; }

// A packet of one message for 2/3, header and terminator included.
std::string good_packet(const std::string& subject) {
  std::string p(58, '\0');
  p[18] = 2;
  p += le16(2) + le16(1) + le16(3) + le16(100) + le16(2) + le16(0) + le16(0);
  p += std::string("01 Jan 26  12:00:00") + '\0' + "To" + '\0' + "From" + '\0' + subject +
       '\0' + "Text\r" + '\0';
  return p + le16(0);
}

std::string stored_message() {
  std::string m(MSG_HEADER_SIZE, '\0');
  auto put = [&](size_t at, const std::string& s) { m.replace(at, s.size(), s); };
  put(0, "Sysop");
  put(36, "Someone");
  put(72, SUBJECT);
  put(144, "01 Jan 26  12:00:00");
  put(166, le16(3));    // dest node
  put(168, le16(1));    // orig node
  put(172, le16(100));  // orig net
  put(174, le16(2));    // dest net
  return m + "Hello\r" + '\0';
}

bool ends_in_terminator(const std::string& b) {
  return b.size() >= 2 && b[b.size() - 1] == 0 && b[b.size() - 2] == 0;
}

// A packet the system may treat as whole, or repair from its whole messages.
bool usable(const std::string& b) {
  return fuzz::read_packet(b).whole || !ends_in_terminator(b);
}

run_context make_context() {
  run_context ctx;
  ctx.settings.zone = 1;
  ctx.settings.hold_path = "Out\\";
  ctx.settings.message_path = "Msg\\";
  ctx.own.entries[0] = {1, 100, 1};
  ctx.own.count = 1;
  return ctx;
}

void append_by_packer(const std::string& before) {
  fuzz::make_dir("Out");
  fuzz::make_dir("Msg");
  fuzz::write_file("Out/00020003.OUT", before);
  fuzz::write_file("Msg/1.MSG", stored_message());
  run_context ctx = make_context();
  outbound_state ob;
  dest_queue queue;
  queue_message(queue, {1, 2, 3}, 1);
  pack_messages(ctx, ob, queue);
  fuzz::check(queue.entries.empty() && queue.index.empty(), "the queue was not emptied");

  std::string after = fuzz::read_file("Out/00020003.OUT");
  std::string msg = fuzz::read_file("Msg/1.MSG");
  bool sent = msg.size() >= MSG_HEADER_SIZE && (uint8_t(msg[186]) & ATTR_SENT);
  if (before.size() < 58) {
    fuzz::check(after == before, "a file too short for a packet was changed");
    fuzz::check(!sent, "a message marked sent without a packet");
    return;
  }
  fuzz::check(after.compare(0, 58, before, 0, 58) == 0, "the packet header changed");
  // A header that reads as zeros (one a power cut never wrote) is no packet to append
  // to: the file stays as it is, and the message waits.
  if (before.find_first_not_of('\0') >= 58) {
    fuzz::check(after == before, "a packet without its header was appended to");
    fuzz::check(!sent, "a message marked sent beside a packet without its header");
    return;
  }
  fuzz::check(ends_in_terminator(after), "the packet does not end in its terminator");
  if (!usable(before)) return;
  fuzz::packet_view v = fuzz::read_packet(after);
  fuzz::check(v.whole, "the packet does not read as whole messages");
  if (sent)
    fuzz::check(v.last_subject == SUBJECT, "a message sent but not in the packet");
}

void merge(const std::string& source, const std::string& target, bool fuzzed_source) {
  fuzz::make_dir("Out");
  fuzz::write_file("Out/00020003.OUT", source);
  fuzz::write_file("Out/00020000.OUT", target);
  run_context ctx = make_context();
  packet_notes notes;
  int rc = merge_packet(ctx, notes, "Out\\00020003.OUT", "Out\\00020000.OUT");
  std::string after = fuzz::read_file("Out/00020000.OUT");
  bool source_kept = fuzz::file_exists("Out/00020003.OUT");
  if (rc != 0) {
    fuzz::check(source_kept, "a failed merge deleted its source");
    fuzz::check(fuzz::read_file("Out/00020003.OUT") == source,
                "a failed merge changed its source");
    if (fuzz::read_packet(target).whole)
      fuzz::check(after == target, "a failed merge changed a whole target");
    return;
  }
  fuzz::check(!source_kept, "a merge kept its source");
  fuzz::check(ends_in_terminator(after), "a merged packet without its terminator");
  if (!usable(fuzzed_source ? source : target)) return;
  fuzz::packet_view v = fuzz::read_packet(after);
  fuzz::check(v.whole, "a merged packet does not read as whole messages");
  if (!fuzzed_source)
    fuzz::check(v.last_subject == "Source", "the merged message is not last");
}

void mend(const std::string& before) {
  fuzz::make_dir("Out");
  fuzz::write_file("Out/00020003.OUT", before);
  int rc = repair_packet("Out\\00020003.OUT");
  std::string after = fuzz::read_file("Out/00020003.OUT");
  if (before.size() < 58) {
    fuzz::check(rc == 0 && after == before, "a file too short for a packet was changed");
    return;
  }
  fuzz::check(rc == 0 || rc == 1, "mending failed");
  fuzz::check(after.compare(0, 58, before, 0, 58) == 0, "the packet header changed");
  fuzz::check(fuzz::read_packet(after).whole, "a mended packet does not read whole");
  fuzz::check(after.size() <= before.size() + 2, "mending added more than a terminator");
  if (rc == 0) fuzz::check(after == before, "a whole packet was changed");
  fuzz::check(repair_packet("Out\\00020003.OUT") == 0, "a mended packet needs mending");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::enter_scratch();
  const uint8_t mode = data[0] % 4;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (mode) {
    case 0:
      append_by_packer(bytes);
      break;
    case 1:
      merge(bytes, good_packet("Target"), true);
      break;
    case 2:
      merge(good_packet("Source"), bytes, false);
      break;
    default:
      mend(bytes);
      break;
  }
  return 0;
}
