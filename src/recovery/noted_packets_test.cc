// The packets a killed run noted, read from the journal's text and mended.
#include "recovery/noted_packets.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "outbound/packet.h"
#include "outbound/packet_journal.h"
#include "outbound/test_context.h"

namespace zarn {
namespace {

std::string message(const std::string& text) {
  std::string m("\x02\x00\x01\x00\x03\x00\x64\x00\x02\x00\x00\x00\x00\x00", 14);
  return m + "date" + '\0' + "to" + '\0' + "from" + '\0' + "subj" + '\0' + text + '\0';
}
const std::string HEADER = std::string(18, '\0') + "\x02" + std::string(39, '\0');
const std::string END(2, '\0');

class NotedPackets : public context_test {
 protected:
  void SetUp() override {
    context_test::SetUp();
    make_dir("Out");
    ctx_.settings.hold_path = "Out\\";
  }
};

// What the text holds, as a stopped run left it: lines cut short, unknown or pointing at
// numbers never noted are passed over; "D" ends what was noted before it.
TEST(PacketJournalText, ParsesPathsMessagesAndJoins) {
  const noted_packets n = parse_packet_journal(
      "/o/00020003.OUT\n"
      "L /o/00020003.FLO\n"
      "M 0 58 1 12 1:2/3 /m/1.MSG\n"
      "D\n"
      "M 0 100 -1 -1 1:2/3 /m/2.MSG\n"
      "R 1 20 1:2/4 /m/3.MSG\n"
      "M 7 58 -1 -1 1:2/3 /m/4.MSG\n"  // packet never noted
      "M 0 58 -1 -1 1:2 /m/5.MSG\n"    // no node
      "/o/00020004.OUT\n"
      "/o/00020003.OUT\n"  // noted again
      "J 0 160 3\n"
      "J 1 12 0\n"  // a list into a packet
      "J 0 160\n"
      "L /o/00020004.FLO\n"
      "J 4 30 1\n"
      "R 1 30 1:100/1.7 /m/7.MSG\n"
      "R 1 30 1:100/1.0 /m/8.MSG\n"  // point 0 is written as no point
      "M 0 58 -1 -1 1:2/3 /m/6.MS");
  EXPECT_EQ(n.paths, (std::vector<std::string>{"/o/00020003.OUT", "/o/00020003.FLO",
                                               "/o/00020004.OUT", "/o/00020003.OUT",
                                               "/o/00020004.FLO"}));
  EXPECT_EQ(n.lists, (std::vector<bool>{false, true, false, false, true}));
  EXPECT_EQ(n.packets, (std::vector<std::string>{"/o/00020003.OUT", "/o/00020004.OUT"}));
  ASSERT_EQ(n.left.size(), 3u);
  EXPECT_TRUE(n.left[2].destination == (net_address{1, 100, 1, 7}));
  EXPECT_TRUE(n.left[0].packed);
  EXPECT_EQ(n.left[0].packet, "/o/00020003.OUT");
  EXPECT_EQ(n.left[0].offset, 100);
  EXPECT_EQ(n.left[0].list, "");
  EXPECT_EQ(n.left[0].message, "/m/2.MSG");
  EXPECT_FALSE(n.left[1].packed);
  EXPECT_EQ(n.left[1].list, "/o/00020003.FLO");
  EXPECT_EQ(n.left[1].list_size, 20);
  EXPECT_TRUE(n.left[1].destination == (net_address{1, 2, 4}));
  ASSERT_EQ(n.joins.size(), 2u);
  EXPECT_EQ(n.joins[0].target, "/o/00020003.OUT");
  EXPECT_EQ(n.joins[0].source, "/o/00020003.OUT");
  EXPECT_EQ(n.joins[0].end, 160);
  EXPECT_FALSE(n.joins[0].list);
  EXPECT_EQ(n.joins[1].target, "/o/00020004.FLO");
  EXPECT_EQ(n.joins[1].source, "/o/00020003.FLO");
  EXPECT_TRUE(n.joins[1].list);
}

// A run killed while writing leaves the note; the next run mends the packets in it.
TEST_F(NotedPackets, TheNextRunMendsWhatAKillLeft) {
  put("Out/00020003.OUT", HEADER + message("one") + message("two").substr(0, 20));
  put("Out/00020004.OUT", HEADER + message("whole") + END);
  put("Out/zarnpkt.jrnl", dir_ + "/Out/00020003.OUT\r\n" + dir_ +
                              "/Out/00020004.OUT\r\n" + dir_ + "/Out/00020005.OUT\r\n" +
                              dir_ + "/Out/0002");
  ::testing::internal::CaptureStdout();
  {
    packet_journal run(ctx_, ob_.notes);
    mend_noted_packets(ctx_);
    EXPECT_EQ(get("Out/00020003.OUT"), HEADER + message("one") + END);
    EXPECT_EQ(get("Out/00020004.OUT"), HEADER + message("whole") + END);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\nRepaired packet " + dir_ + "/Out/00020003.OUT\n");
  EXPECT_FALSE(on_disk("Out/zarnpkt.jrnl"));
}

// Only what the journal names that is a packet of ours is cut, and none that a live
// process's busy flag guards (the mailer may be sending it): the rest is reported.
TEST_F(NotedPackets, OnlyOurPacketsThatNoLiveProcessHoldsAreCut) {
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
  std::string said = stdout_of([&] {
    packet_journal run(ctx_, ob_.notes);
    mend_noted_packets(ctx_);
  });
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

// A point's packet in its point directory is mended as a node's, and kept when the
// point's own busy flag is held.
TEST_F(NotedPackets, APointsPacketsAreMendedUnlessThePointIsBusy) {
  const std::string cut_short = HEADER + message("one") + message("two").substr(0, 20);
  put("Out/00640001.pnt/00000007.OUT", cut_short);
  put("Out/00640001.pnt/00000008.OUT", cut_short);
  put("Out/00640001.pnt/00000008.bsy", "1\n");  // process 1 lives as long as the test
  put("Out/zarnpkt.jrnl", dir_ + "/Out/00640001.pnt/00000007.OUT\r\n" + dir_ +
                              "/Out/00640001.pnt/00000008.OUT\r\n");
  std::string said = stdout_of([&] {
    packet_journal run(ctx_, ob_.notes);
    mend_noted_packets(ctx_);
  });
  EXPECT_EQ(said, "\nRepaired packet " + dir_ + "/Out/00640001.pnt/00000007.OUT\n");
  EXPECT_EQ(get("Out/00640001.pnt/00000007.OUT"), HEADER + message("one") + END);
  EXPECT_EQ(get("Out/00640001.pnt/00000008.OUT"), cut_short);
  EXPECT_EQ(ctx_.totals.failures, 0);
}

}  // namespace
}  // namespace zarn

namespace zarn {
namespace {

// A join stopped before its source went: the target is cut back only when what follows
// the noted end is the source's own mail.
TEST_F(NotedPackets, AJoinStoppedBeforeItsSourceWentIsUndone) {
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
    std::string out = stdout_of([&] {
      packet_journal run(ctx_, ob_.notes);
      mend_noted_packets(ctx_);
    });
    EXPECT_EQ(get("Out/00020000.OUT"), r.target_after);
    EXPECT_EQ(out.find("undone") != std::string::npos, r.target != r.target_after) << out;
    EXPECT_EQ(ctx_.totals.failures, 0);
  }
}

// The same for a flow file joined into another: lines are compared as a reader sees them.
TEST_F(NotedPackets, AListJoinStoppedBeforeItsSourceWentIsUndone) {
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
    stdout_of([&] {
      packet_journal run(ctx_, ob_.notes);
      mend_noted_packets(ctx_);
    });
    EXPECT_EQ(get("Out/00020003.FLO"), r.target_after);
    EXPECT_EQ(ctx_.totals.failures, 0);
  }
}

}  // namespace
}  // namespace zarn
