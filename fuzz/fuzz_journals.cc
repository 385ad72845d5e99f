// Fuzz target: the journals a killed run leaves in the hold path (the packet journal,
// the disposal journal, the ARCmail journal), read back from their text as the next run
// reads them. Nothing a journal holds is trusted: every record the readers give must be
// whole.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "recovery/arc_leftovers.h"
#include "recovery/noted_disposals.h"
#include "recovery/noted_packets.h"

using namespace zarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const noted_packets n = parse_packet_journal(text);
  fuzz::check(n.paths.size() == n.lists.size(), "a path without its kind");
  fuzz::check(n.packets.size() <= n.paths.size(), "a packet never noted");
  for (const message_note& m : n.left) {
    fuzz::check(!m.message.empty(), "a message note without its message");
    fuzz::check(!m.packed || (!m.packet.empty() && m.offset >= 0),
                "a packed message without its packet");
  }
  for (const join_note& j : n.joins)
    fuzz::check(!j.target.empty() && !j.source.empty(), "a join without its files");

  for (const noted_disposal& d : parse_disposal_journal(text))
    fuzz::check(d.number >= 1 && d.number <= 32767, "a disposal of no message number");

  const arc_journal a = parse_arc_journal(text);
  for (const arc_journal_packet& p : a.packets)
    fuzz::check(!p.temp.empty() && !p.original.empty(), "a packet without its names");
  for (const arc_journal_bundle& b : a.bundles)
    fuzz::check(!b.bundle.empty(), "a bundle without its name");
  return 0;
}
