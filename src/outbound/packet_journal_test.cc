// Packets noted before writing, while a run keeps its journal.
#include "outbound/packet_journal.h"

#include <gtest/gtest.h>

#include <string>

#include "outbound/test_context.h"

namespace zarn {
namespace {

class PacketJournal : public context_test {
 protected:
  void SetUp() override {
    context_test::SetUp();
    make_dir("Out");
    ctx_.settings.hold_path = "Out\\";
  }
};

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
