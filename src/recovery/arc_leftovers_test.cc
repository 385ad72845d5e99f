// The ARCmail journal: what a stopped run left is taken up by the next.
#include "recovery/arc_leftovers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "arcmail/arc_archive.h"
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

class Leftovers : public context_test {
 protected:
  void SetUp() override {
    context_test::SetUp();
    make_dir("Out");
    ctx_.settings.hold_path = "Out\\";
  }
  std::string said(void (*step)(run_context&, outbound_state&, arc_journal&)) {
    return stdout_of([&] { step(ctx_, ob_, journal_); });
  }
  // Settles the journal after an archiver run on `arc_list`.
  std::string settle(const std::string& arc_list) {
    return stdout_of(
        [&] { settle_journal(ctx_, ob_, journal_, arc_list_paths(arc_list)); });
  }
  std::string bundle_host() const { return dir_ + "/Out/ff9c0000.MO1"; }

  arc_journal journal_;
};

// The journal's text as a stopped run left it: a bundle's packets are those moved since
// the bundle before; lines cut short or not understood are passed over.
TEST(ArcJournalText, ParsesPacketsAndBundlesNotYetListed) {
  const arc_journal j = parse_arc_journal(
      "P\t1\t2\t3\tO\\6553d020.pkt\tO\\00020003.OUT\n"
      "P\t1\t2\t4\tO\\6553d021.pkt\tO\\00020004.OUT\n"
      "B\t1\t2\t3\t67\t67\tO\\00020003.MO1\n"
      "P\t1\t2\t5\tO\\6553d022.pkt\tO\\00020005.OUT\n"
      "B\t1\t2\t5\t102\t0\tO\\00020005.MO1\n"
      "B\t1\t2\t6\t114\t72\tO\\00020006.MO1\n"
      "L\tO\\00020005.MO1\n"
      "P\t1\t2\tx\tO\\6553d023.pkt\tO\\00020007.OUT\n"  // not a node
      "P\t1\t2\t8\t\tO\\00020008.OUT\n"                 // no temporary name
      "X\t1\n"
      "P\t1\t2\t9\tO\\6553d024.pkt\tO\\00020009.OUT");  // cut short
  ASSERT_EQ(j.packets.size(), 3u);
  EXPECT_TRUE(j.packets[0].node == (net_address{1, 2, 3}));
  EXPECT_EQ(j.packets[0].temp, "O\\6553d020.pkt");
  EXPECT_EQ(j.packets[0].original, "O\\00020003.OUT");
  EXPECT_EQ(j.packets[1].bundle, "O\\00020003.MO1");
  EXPECT_EQ(j.packets[2].bundle, "O\\00020005.MO1");
  ASSERT_EQ(j.bundles.size(), 2u);
  EXPECT_EQ(j.bundles[0].bundle, "O\\00020003.MO1");
  EXPECT_EQ(j.bundles[0].flow_letter, 'C');
  EXPECT_TRUE(j.bundles[1].target == (net_address{1, 2, 6}));
  EXPECT_EQ(j.bundles[1].flow_letter, 'H');
}

// An add mode's line names the bundle its packets went to, which is listed already.
TEST(ArcJournalText, AnAddModeBundleHoldsItsPacketsAndIsNotListedAgain) {
  const arc_journal j = parse_arc_journal(
      "P\t1\t2\t3\tO\\6553d020.pkt\tO\\00020003.OUT\n"
      "A\t1\t2\t3\t67\t67\tO\\0062fffe.MO1\n"
      "P\t1\t2\t4\tO\\6553d021.pkt\tO\\00020004.OUT\n"
      "A\t1\t2\t4\t67\t67\n");  // not understood: its packet is not the bundle's
  ASSERT_EQ(j.packets.size(), 2u);
  EXPECT_EQ(j.packets[0].bundle, "O\\0062fffe.MO1");
  EXPECT_EQ(j.packets[1].bundle, "");
  EXPECT_TRUE(j.bundles.empty());
}

TEST_F(Leftovers, PacketsGoBackUnderTheirOwnNames) {
  // One packet was moved, one was announced but never moved, one has a packet of the
  // same name again by now.
  put("Out/6553d020.pkt", packet("first"));
  put("Out/6553d022.pkt", packet("third"));
  put("Out/00020005.OUT", packet("newer"));
  put("Out/zarnarc.jrnl", "P\t1\t2\t3\t" + dir_ +
                              "/Out/6553d020.pkt\tOut\\00020003.OUT\r\n"
                              "P\t1\t2\t4\tOut\\6553d021.pkt\tOut\\00020004.OUT\r\n"
                              "P\t1\t2\t5\tOut\\6553d022.pkt\tOut\\00020005.OUT\r\n");
  std::string out = said(finish_leftovers);
  EXPECT_EQ(get("Out/00020003.OUT"), packet("first"));
  EXPECT_FALSE(on_disk("Out/00020004.OUT"));
  std::string joined = get("Out/00020005.OUT");
  EXPECT_NE(joined.find("newer"), std::string::npos);
  EXPECT_NE(joined.find("third"), std::string::npos);
  EXPECT_FALSE(on_disk("Out/6553d020.pkt"));
  EXPECT_FALSE(on_disk("Out/6553d022.pkt"));
  EXPECT_FALSE(on_disk("Out/zarnarc.jrnl"));
  EXPECT_NE(out.find("Packet `Out\\6553d022.pkt' back as `Out\\00020005.OUT'"),
            std::string::npos)
      << out;
}

// Stopped after the archiver had put the packets into the bundle and before they were
// deleted: one the bundle holds whole goes, one it does not hold goes back.
TEST_F(Leftovers, APacketTheBundleHoldsWholeGoes) {
  const std::string in = packet("in the bundle"), out_of = packet("not in it");
  const uint16_t crc = arc_crc(reinterpret_cast<const uint8_t*>(in.data()), in.size());
  std::string entry(
      "\x1a\x02"
      "6553D020.PKT\0",
      15);
  auto le32 = [](size_t v) {
    return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff),
                       char(v >> 24)};
  };
  entry += le32(in.size()) + std::string(4, '\0') +
           std::string{char(crc & 0xff), char(crc >> 8)} + le32(in.size()) + in;
  put("Out/ff9c0000.MO1", entry + std::string("\x1a\x00", 2));
  put("Out/6553d020.pkt", in);
  put("Out/6553d021.pkt", out_of);
  put("Out/zarnarc.jrnl",
      "P\t1\t2\t3\tOut\\6553d020.pkt\tOut\\00020003.OUT\r\n"
      "P\t1\t2\t4\tOut\\6553d021.pkt\tOut\\00020004.OUT\r\n"
      "B\t1\t-100\t0\t77\t77\t" +
          bundle_host() +
          "\r\n"
          "L\t" +
          bundle_host() + "\r\n");
  std::string out = said(finish_leftovers);
  EXPECT_FALSE(on_disk("Out/6553d020.pkt"));
  EXPECT_FALSE(on_disk("Out/00020003.OUT"));
  EXPECT_EQ(get("Out/00020004.OUT"), out_of);
  EXPECT_FALSE(on_disk("Out/zarnarc.jrnl"));
  EXPECT_NE(out.find("Packet `Out\\6553d020.pkt' is in bundle"), std::string::npos)
      << out;
}

// A power cut left the flag of a node the journal names without its process id: it
// goes, and the packet goes back.
TEST_F(Leftovers, AnUnwrittenFlagOfAJournalsNodeGoes) {
  put("Out/00020003.bsy", "");
  put("Out/6553d020.pkt", packet("first"));
  put("Out/zarnarc.jrnl", "P\t1\t2\t3\tOut\\6553d020.pkt\tOut\\00020003.OUT\r\n");
  std::string out = said(finish_leftovers);
  EXPECT_FALSE(on_disk("Out/00020003.bsy"));
  EXPECT_EQ(get("Out/00020003.OUT"), packet("first"));
  EXPECT_NE(out.find("Stale busy flag"), std::string::npos) << out;
}

TEST_F(Leftovers, ALineCutShortAnnouncedNothing) {
  put("Out/6553d020.pkt", packet("not ours"));
  put("Out/zarnarc.jrnl", "P\t1\t2\t3\tOut\\6553d020.pkt\tOut\\00020003.O");
  said(finish_leftovers);
  EXPECT_TRUE(on_disk("Out/6553d020.pkt"));
  EXPECT_FALSE(on_disk("Out/00020003.OUT"));
  EXPECT_FALSE(on_disk("Out/zarnarc.jrnl"));
}

TEST_F(Leftovers, ABundleNotYetListedIsListed) {
  put("Out/ff9c0000.MO1", "an archive");
  put("Out/zarnarc.jrnl", "B\t1\t200\t1\t67\t67\tOut\\ff9c0000.MO1\r\n");
  std::string out = said(finish_leftovers);
  EXPECT_EQ(get("Out/00c80001.CLO"), "#" + bundle_host() + "\r\n") << out;
  EXPECT_FALSE(on_disk("Out/zarnarc.jrnl"));
}

TEST_F(Leftovers, ListedEmptyOrMissingBundlesAreLeftAlone) {
  put("Out/ff9c0000.MO1", "an archive");
  put("Out/ff9c0001.MO1", "");  // sent and cut short by the mailer
  put("Out/zarnarc.jrnl",
      "B\t1\t200\t1\t67\t67\tOut\\ff9c0000.MO1\r\nL\tOut\\ff9c0000.MO1\r\n"
      "B\t1\t200\t0\t67\t67\tOut\\ff9c0001.MO1\r\n"
      "B\t1\t200\t2\t67\t67\tOut\\ff9bfffe.MO1\r\n");
  said(finish_leftovers);
  EXPECT_FALSE(on_disk("Out/00c80001.CLO"));
  EXPECT_FALSE(on_disk("Out/00c80000.CLO"));
  EXPECT_FALSE(on_disk("Out/00c80002.CLO"));
  EXPECT_FALSE(on_disk("Out/zarnarc.jrnl"));
}

// Within a run the journal stays while a bundle with mail waits to be listed, and goes
// once the next run has listed it.
TEST_F(Leftovers, AnUnlistedBundleKeepsTheJournalForTheNextRun) {
  put("Out/ff9c0000.MO1", "an archive");
  ASSERT_EQ(journal_bundle(ctx_, journal_, {1, 200, 1}, 'C', "Out\\ff9c0000.MO1"), 0);
  settle("Out\\ff9c0000.pkt ");
  EXPECT_EQ(get("Out/zarnarc.jrnl"), "B\t1\t200\t1\t67\t67\tOut\\ff9c0000.MO1\r\n");
  EXPECT_FALSE(on_disk("Out/00c80001.CLO"));
  journal_ = {};  // the next run
  said(finish_leftovers);
  EXPECT_TRUE(on_disk("Out/00c80001.CLO"));
  EXPECT_FALSE(on_disk("Out/zarnarc.jrnl"));
}

TEST_F(Leftovers, APacketThatCannotGoBackKeepsTheJournal) {
  put("Out/6553d020.pkt", packet("first"));
  std::string journal = "P\t1\t2\t3\tOut\\6553d020.pkt\tOut\\00020003.OUT\r\n";
  put("Out/zarnarc.jrnl", journal);
  platform::set_fault_plan({platform::fault_op::rename, 1, EACCES});
  ::testing::internal::CaptureStderr();
  said(finish_leftovers);
  EXPECT_NE(
      ::testing::internal::GetCapturedStderr().find("Can't rename: Permission denied"),
      std::string::npos);
  EXPECT_TRUE(on_disk("Out/6553d020.pkt"));
  EXPECT_EQ(get("Out/zarnarc.jrnl"), journal);
  platform::set_fault_plan({});
  said(finish_leftovers);
  EXPECT_EQ(get("Out/00020003.OUT"), packet("first"));
  EXPECT_FALSE(on_disk("Out/zarnarc.jrnl"));
}

// What the journal names is checked before any step: a path elsewhere or of another
// name, or a link, is reported and passed over; a packet whose node's flag a live process
// holds waits, and keeps the journal.
TEST_F(Leftovers, WhatTheJournalNamesIsCheckedAndABusyNodeWaits) {
  put("victim", packet("not ours"));
  put("Out/6553d020.pkt", packet("held"));
  put("Out/00020003.bsy", "1\n");  // process 1 lives as long as the test
  ASSERT_EQ(::symlink(path("victim").c_str(), path("Out/ff9c0000.MO1").c_str()), 0);
  const std::string journal =
      "P\t1\t2\t4\t" + path("victim") + "\tOut\\00020004.OUT\r\n" +
      "P\t1\t2\t4\tOut\\6553d020.pkt\t" + path("moved.pkt") + "\r\n" +
      "B\t1\t2\t3\t67\t67\tOut\\ff9c0000.MO1\r\n" +
      // the node is the one the packet's name gives, whatever the line says
      "P\t1\t2\t4\tOut\\6553d020.pkt\tOut\\00020003.OUT\r\n";
  put("Out/zarnarc.jrnl", journal);
  ::testing::internal::CaptureStderr();
  const std::string out = said(finish_leftovers);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out,
            "\nOut\\zarnarc.jrnl names a file outside the outbound: " + path("victim") +
                "\n" + "\nOut\\zarnarc.jrnl names a file outside the outbound: " +
                path("moved.pkt") + "\n");
  EXPECT_NE(err.find("Out\\ff9c0000.MO1: Is a symbolic link"), std::string::npos) << err;
  EXPECT_EQ(get("victim"), packet("not ours"));
  EXPECT_EQ(get("Out/6553d020.pkt"), packet("held"));
  EXPECT_FALSE(on_disk("Out/00020004.OUT"));
  EXPECT_FALSE(on_disk("Out/00020003.OUT"));
  EXPECT_FALSE(on_disk("moved.pkt"));
  EXPECT_FALSE(on_disk("Out/00020003.CLO"));
  EXPECT_EQ(get("Out/zarnarc.jrnl"), journal);
  EXPECT_EQ(ctx_.totals.failures, 3);
}

// A journal that cannot be read is never removed by the run that could not read it: what
// it holds waits for the next run.
TEST_F(Leftovers, AJournalThatCannotBeReadStaysForTheNextRun) {
  put("Out/6553d020.pkt", packet("first"));
  std::string journal = "P\t1\t2\t3\tOut\\6553d020.pkt\tOut\\00020003.OUT\r\n";
  put("Out/zarnarc.jrnl", journal);
  platform::set_fault_plan({platform::fault_op::open, 1, EIO});
  ::testing::internal::CaptureStderr();
  said(finish_leftovers);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("zarnarc.jrnl"),
            std::string::npos);
  platform::set_fault_plan({});
  settle("Out\\6553d021.pkt ");
  EXPECT_EQ(get("Out/zarnarc.jrnl"), journal);
  EXPECT_TRUE(on_disk("Out/6553d020.pkt"));

  journal_ = {};  // the next run
  said(finish_leftovers);
  EXPECT_EQ(get("Out/00020003.OUT"), packet("first"));
  EXPECT_FALSE(on_disk("Out/zarnarc.jrnl"));
}

// A run killed while it held a node's flag leaves the flag; the next run removes it even
// when it has nothing to do for that node, and leaves live flags alone.
TEST_F(Leftovers, StaleBusyFlagsOfAKilledRunGo) {
  pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  put("Out/012c0004.bsy", std::to_string(child) + "\n");
  put("Out/012c0005.bsy", std::to_string(getppid()) + "\n");  // a live process
  std::string out = said(finish_leftovers);
  EXPECT_FALSE(on_disk("Out/012c0004.bsy"));
  EXPECT_TRUE(on_disk("Out/012c0005.bsy"));
  EXPECT_EQ(out, "\rStale busy flag Out\\012c0004.bsy removed\n");
}

}  // namespace
}  // namespace zarn
