// Packets noted before writing, and mended after a kill.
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

// A run killed while writing leaves the note; the next run mends the packets in it.
TEST_F(PacketJournal, TheNextRunMendsWhatAKillLeft) {
  put("Out/00020003.OUT", HEADER + message("one") + message("two").substr(0, 20));
  put("Out/00020004.OUT", HEADER + message("whole") + END);
  put("Out/zarnpkt.jrnl", dir_ + "/Out/00020003.OUT\r\n" + dir_ +
                              "/Out/00020004.OUT\r\n" + dir_ + "/Out/00020005.OUT\r\n" +
                              dir_ + "/Out/0002");
  ::testing::internal::CaptureStdout();
  {
    packet_journal run(ctx_, ob_.notes);
    EXPECT_EQ(get("Out/00020003.OUT"), HEADER + message("one") + END);
    EXPECT_EQ(get("Out/00020004.OUT"), HEADER + message("whole") + END);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\nRepaired packet " + dir_ + "/Out/00020003.OUT\n");
  EXPECT_FALSE(on_disk("Out/zarnpkt.jrnl"));
}

// Only what the journal names that is a packet of ours is cut, and none that a live
// process's busy flag guards (the mailer may be sending it): the rest is reported.
TEST_F(PacketJournal, OnlyOurPacketsThatNoLiveProcessHoldsAreCut) {
  const std::string cut_short = HEADER + message("one") + message("two").substr(0, 20);
  put("Out/00020003.OUT", cut_short);
  put("Out/00020003.bsy", "1\n");  // process 1 lives as long as the test
  put("Out/00020004.OUT", cut_short);
  put("Out/notes.txt", cut_short);
  put("victim", cut_short);
  ASSERT_EQ(::symlink(path("victim").c_str(), path("Out/00020005.OUT").c_str()), 0);
  const std::string lines[] = {"/Out/00020003.OUT", "/Out/00020004.OUT", "/Out/notes.txt",
                               "/victim", "/Out/00020005.OUT"};
  std::string journal;
  for (const std::string& l : lines) journal += dir_ + l + "\r\n";
  put("Out/zarnpkt.jrnl", journal);
  ::testing::internal::CaptureStderr();
  std::string said = stdout_of([&] { packet_journal run(ctx_, ob_.notes); });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(get("Out/00020003.OUT"), cut_short);
  EXPECT_EQ(get("Out/00020004.OUT"), HEADER + message("one") + END);
  EXPECT_EQ(get("Out/notes.txt"), cut_short);
  EXPECT_EQ(get("victim"), cut_short);
  EXPECT_EQ(said, "\nRepaired packet " + dir_ + "/Out/00020004.OUT\n" +
                      "\nOut\\zarnpkt.jrnl names a file that is not a packet: " + dir_ +
                      "/Out/notes.txt\n" +
                      "\nOut\\zarnpkt.jrnl names a file outside the outbound: " + dir_ +
                      "/victim\n");
  EXPECT_NE(err.find(dir_ + "/Out/00020005.OUT: Is a symbolic link"), std::string::npos)
      << err;
  EXPECT_EQ(ctx_.totals.failures, 3);
}

}  // namespace
}  // namespace zarn

namespace zarn {
namespace {

// A join stopped before its source went: the target is cut back only when what follows
// the noted end is the source's own mail.
TEST_F(PacketJournal, AJoinStoppedBeforeItsSourceWentIsUndone) {
  const std::string one = message("one"), two = message("two"), three = message("three");
  const long end = long(HEADER.size() + one.size());
  struct row {
    const char* name;
    std::string target;
    std::string source;  // "": deleted
    std::string target_after;
  };
  const row rows[] = {
      {"copied whole", HEADER + one + two + END, HEADER + two + END, HEADER + one + END},
      {"copied in part", HEADER + one + two.substr(0, 9), HEADER + two + END,
       HEADER + one + END},
      {"source deleted", HEADER + one + two + END, "", HEADER + one + two + END},
      // a packet of that name made since holds other mail
      {"another source", HEADER + one + two + END, HEADER + three + END,
       HEADER + one + two + END},
      {"nothing copied", HEADER + one + END, HEADER + two + END, HEADER + one + END},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    put("Out/00020000.OUT", r.target);
    // a flag a power cut left without its process id holds nothing up
    put("Out/00020000.bsy", "");
    std::filesystem::remove(path("Out/00020003.HUT"));
    if (!r.source.empty()) put("Out/00020003.HUT", r.source);
    put("Out/zarnpkt.jrnl", dir_ + "/Out/00020000.OUT\r\n" + dir_ +
                                "/Out/00020003.HUT\r\nJ 0 " + std::to_string(end) +
                                " 1\r\n");
    std::string out = stdout_of([&] { packet_journal run(ctx_, ob_.notes); });
    EXPECT_EQ(get("Out/00020000.OUT"), r.target_after);
    EXPECT_EQ(out.find("undone") != std::string::npos, r.target != r.target_after) << out;
    EXPECT_EQ(ctx_.totals.failures, 0);
  }
}

// The same for a flow file joined into another: lines are compared as a reader sees them.
TEST_F(PacketJournal, AListJoinStoppedBeforeItsSourceWentIsUndone) {
  const std::string before = "/x/OLD.ZIP\r\n";
  struct row {
    const char* name;
    std::string target, source, target_after;
  };
  const row rows[] = {
      {"copied whole", before + "/x/A\r\n/x/B\r\n", "/x/A\n/x/B", before},
      {"copied in part", before + "/x/A\r\n/x/", "/x/A\r\n/x/B\r\n", before},
      {"other lines", before + "/x/A\r\n", "/x/C\r\n", before + "/x/A\r\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    put("Out/00020003.FLO", r.target);
    put("Out/00020003.HLO", r.source);
    put("Out/zarnpkt.jrnl", "L " + dir_ + "/Out/00020003.FLO\r\nL " + dir_ +
                                "/Out/00020003.HLO\r\nJ 0 " +
                                std::to_string(before.size()) + " 1\r\n");
    stdout_of([&] { packet_journal run(ctx_, ob_.notes); });
    EXPECT_EQ(get("Out/00020003.FLO"), r.target_after);
    EXPECT_EQ(ctx_.totals.failures, 0);
  }
}

}  // namespace
}  // namespace zarn
