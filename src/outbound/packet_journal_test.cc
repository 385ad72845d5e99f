// Packets noted before writing, while a run keeps its journal.
#include "outbound/packet_journal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "outbound/test_context.h"
#include "platform/fault.h"
#include "platform/file.h"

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

// The end of a run syncs the noted files written since a batch synced them, and only
// those: a failed sync there keeps the journal for the next run to mend.
TEST_F(PacketJournal, EndSyncsOnlyWhatWasWrittenSinceItWasSynced) {
  put("Out/00020003.OUT", "x");
  const std::string host = platform::host_path("Out\\00020003.OUT");
  for (bool written_again : {false, true}) {
    SCOPED_TRACE(written_again ? "written again" : "synced");
    packet_notes notes;
    {
      packet_journal run(ctx_, notes);
      note_packet(ctx_, notes, "Out\\00020003.OUT");
      note_written(notes, host, true);
      if (written_again) note_written(notes, host);
      platform::set_fault_plan({platform::fault_op::sync, 1, EIO});
    }
    platform::set_fault_plan({});
    EXPECT_EQ(on_disk("Out/zarnpkt.jrnl"), written_again);
    if (written_again) {
      ASSERT_EQ(platform::remove("Out\\zarnpkt.jrnl"), 0);
    }
  }
}

}  // namespace
}  // namespace zarn
