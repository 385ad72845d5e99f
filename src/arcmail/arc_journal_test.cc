// The ARCmail journal as an archive command writes it, and what it puts back after
// each archiver run.
#include "arcmail/arc_journal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "arcmail/bundle.h"
#include "outbound/test_context.h"
#include "platform/fault.h"

namespace zarn {
namespace {

// A packet for 2/3 with one message whose text is `text`.
std::string packet(const std::string& text) {
  std::string p(58, '\0');
  p[18] = 2;
  std::string m("\x02\x00\x01\x00\x03\x00\x64\x00\x02\x00\x00\x00\x00\x00", 14);
  m += std::string("date") + '\0' + "to" + '\0' + "from" + '\0' + "subj" + '\0' + text +
       '\0';
  return p + m + std::string(2, '\0');
}

class ArcJournal : public context_test {
 protected:
  void SetUp() override {
    context_test::SetUp();
    make_dir("Out");
    ctx_.settings.hold_path = "Out\\";
  }
  // Settles the journal after an archiver run on `arc_list`.
  std::string settle(const std::string& arc_list) {
    return stdout_of(
        [&] { settle_journal(ctx_, ob_, journal_, arc_list_paths(arc_list)); });
  }

  arc_journal journal_;
};

// A long line's packets go to the archiver in several lists: after one run only the
// packets of its own list that are still there go back.
TEST_F(ArcJournal, AfterAnArchiverRunOnlyItsOwnListGoesBack) {
  put("Out/6553d020.pkt", packet("left by the archiver"));
  put("Out/6553d022.pkt", packet("for the next list"));
  ASSERT_EQ(journal_packet(ctx_, journal_, 1, "Out\\6553d020.pkt", "Out\\00020003.OUT"),
            0);
  ASSERT_EQ(journal_packet(ctx_, journal_, 1, "Out\\6553d021.pkt", "Out\\00020004.OUT"),
            0);
  ASSERT_EQ(journal_packet(ctx_, journal_, 1, "Out\\6553d022.pkt", "Out\\00020005.OUT"),
            0);
  settle("Out\\6553d020.pkt Out\\6553d021.pkt ");
  EXPECT_EQ(get("Out/00020003.OUT"), packet("left by the archiver"));
  EXPECT_TRUE(on_disk("Out/6553d022.pkt"));
  EXPECT_TRUE(on_disk("Out/zarnarc.jrnl"));
  settle("Out\\6553d022.pkt ");
  EXPECT_EQ(get("Out/00020005.OUT"), packet("for the next list"));
  EXPECT_FALSE(on_disk("Out/zarnarc.jrnl"));
}

TEST_F(ArcJournal, RecordsAreWrittenBeforeTheirStepAndRefusedWhenTheDiskFails) {
  ASSERT_EQ(journal_packet(ctx_, journal_, 1, "Out\\6553d020.pkt", "Out\\00020003.OUT"),
            0);
  ASSERT_EQ(journal_bundle(ctx_, journal_, {1, 200, 1}, flow_letter_of('C', 'C'),
                           "Out\\ff9c0000.MO1"),
            0);
  journal_listed(ctx_, journal_, "Out\\ff9c0000.MO1");
  EXPECT_EQ(get("Out/zarnarc.jrnl"),
            "P\t1\t2\t3\tOut\\6553d020.pkt\tOut\\00020003.OUT\r\n"
            "B\t1\t200\t1\t67\t67\tOut\\ff9c0000.MO1\r\n"
            "L\tOut\\ff9c0000.MO1\r\n");

  platform::set_fault_plan({platform::fault_op::write, 1, ENOSPC});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(journal_packet(ctx_, journal_, 1, "Out\\6553d021.pkt", "Out\\00020004.OUT"),
            -1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("No space left on device"),
            std::string::npos);
}

// A journal of a stopped run that this run never read (recovery did not run first) is
// never removed by this run's settling: what it names waits for a run that reads it.
TEST_F(ArcJournal, AStoppedRunsJournalThatWasNotReadStays) {
  const std::string left = "P\t1\t2\t4\tOut\\6553d010.pkt\tOut\\00020004.OUT\r\n";
  put("Out/zarnarc.jrnl", left);
  put("Out/6553d020.pkt", packet("mine"));
  ASSERT_EQ(journal_packet(ctx_, journal_, 1, "Out\\6553d020.pkt", "Out\\00020003.OUT"),
            0);
  settle("Out\\6553d020.pkt ");
  EXPECT_EQ(get("Out/00020003.OUT"), packet("mine"));
  EXPECT_EQ(get("Out/zarnarc.jrnl"),
            left + "P\t1\t2\t3\tOut\\6553d020.pkt\tOut\\00020003.OUT\r\n");
}

}  // namespace
}  // namespace zarn
