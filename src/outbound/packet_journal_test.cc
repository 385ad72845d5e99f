// Packets noted before writing, and mended where a kill left them cut.
#include "outbound/packet_journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "outbound/packet.h"
#include "outbound/test_context.h"

namespace zarn {
namespace {

std::string message(const std::string& text) {
  std::string m("\x02\x00\x01\x00\x03\x00\x64\x00\x02\x00\x00\x00\x00\x00", 14);
  return m + "date" + '\0' + "to" + '\0' + "from" + '\0' + "subj" + '\0' + text + '\0';
}
const std::string HEADER = std::string(18, '\0') + "\x02" + std::string(39, '\0');
const std::string END(2, '\0');

class PacketJournal : public context_test {
 protected:
  void SetUp() override {
    context_test::SetUp();
    make_dir("Out");
    ctx_.settings.hold_path = "Out\\";
  }
};

TEST_F(PacketJournal, RepairCutsBackToTheLastWholeMessage) {
  struct row {
    const char* name;
    std::string before, after;
    int result;
  };
  const std::string one = message("one"), two = message("two");
  const row rows[] = {
      {"whole", HEADER + one + END, HEADER + one + END, 0},
      {"killed in a text", HEADER + one + two.substr(0, 30), HEADER + one + END, 1},
      // a merge killed part way may stop on zero bytes inside a message header
      {"killed in a header", HEADER + one + two.substr(0, 12), HEADER + one + END, 1},
      {"terminator, then more", HEADER + one + END + two, HEADER + one + END, 1},
      {"header alone", HEADER, HEADER + END, 1},
      {"too short for a packet", "short", "short", 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    put("Out/00020003.OUT", r.before);
    EXPECT_EQ(repair_packet("Out\\00020003.OUT"), r.result);
    EXPECT_EQ(get("Out/00020003.OUT"), r.after);
  }
}

TEST_F(PacketJournal, NotesOnlyWhileARunKeepsThem) {
  note_packet(ctx_, ob_.notes, "Out\\00020003.OUT");
  EXPECT_FALSE(on_disk("Out/zarnpkt.jrnl"));
  {
    packet_journal run(ctx_, ob_.notes);
    note_packet(ctx_, ob_.notes, "Out\\00020003.OUT");
    EXPECT_EQ(get("Out/zarnpkt.jrnl"), dir_ + "/Out/00020003.OUT\r\n");
  }
  EXPECT_FALSE(on_disk("Out/zarnpkt.jrnl"));
}

}  // namespace
}  // namespace zarn
