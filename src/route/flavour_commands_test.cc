// The flavour and send-state route commands, on scratch outbound directories.
#include "route/flavour_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "outbound/test_context.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Our zone is 1, our primary address 1:100/1; zone 2 lies in the sibling "out.002".
class FlavourCommands : public context_test {
 protected:
  void SetUp() override {
    context_test::SetUp();
    make_dir("out");
    make_dir("out.002");
    // The slash at the end matters: the commands form a path as directory plus name, with nothing
    // between.
    ctx_.settings.hold_path = dir_ + "/out/";
  }

  // A file whose content does not matter.
  void touch(const std::string& rel) const { put(rel, "x\r\n"); }

  // Runs a command on the rest of a route line; returns standard output and keeps
  // standard error in err_.
  std::string run(void (*command)(run_context&, outbound_state&, const route_line&),
                  const std::string& rest) {
    // The newline is a blank to the address parser, so after the last specifier it gives one more
    // reading with no net, which for_each_specifier drops. The cursor is 0 because the text holds
    // no command word to pass over.
    line_.text = rest + "\n";
    line_.cursor = 0;
    return captured([&] { command(ctx_, ob_, line_); });
  }
  // A command that reads nothing of its line.
  std::string run(void (*command)(run_context&, outbound_state&),
                  const std::string& rest) {
    // The function pointer's type picks this overload. The command is handed no line, so the text
    // set here cannot reach it.
    line_.text = rest + "\n";
    line_.cursor = 0;
    return captured([&] { command(ctx_, ob_); });
  }

  // As the command rows set them.
  void flavour_row(char flavour, std::vector<std::string> exts) {
    line_.flavour = flavour_change(flavour);
    // Pads a short list with empty strings, which flavour_change_command skips. All four slots are
    // overwritten, so no extension of an earlier row stays in the line.
    exts.resize(4);
    std::copy(exts.begin(), exts.end(), line_.extensions.begin());
  }

  // Shared by all runs of one test: run() replaces only the text and the cursor, so what
  // flavour_row() set holds until it is called again.
  route_line line_;
  // Overwritten by each run, so it tells of the latest command only; check it before the next run.
  std::string err_;

 private:
  template <typename F>
  std::string captured(F f) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    f();
    // Flushed while both captures are still open, so that console text still held back lands in
    // this run's result and not in a later one.
    platform::flush_console();
    err_ = ::testing::internal::GetCapturedStderr();
    return ::testing::internal::GetCapturedStdout();
  }
};

// The pattern of "leave" is ".*", so the choice among the node's files rests on leave_ext alone,
// which wants an exact match with a sending form. 00020004.OUT is a sending kind but belongs to
// node 4.
TEST_F(FlavourCommands, LeaveRenamesTheNineSendingKindsOnly) {
  for (const char* ext : {"OUT", "CUT", "HUT", "DUT", "FLO", "CLO", "HLO", "DLO", "REQ"})
    touch(std::string("out/00020003.") + ext);
  // Not sending kinds: already held back, a bundle, a temporary packet, a list.
  for (const char* name : {"00020003.NOT", "00020003.MO1", "00020003.pkt", "00020003.PMS",
                           "00020003", "00020004.OUT"})
    touch(std::string("out/") + name);
  std::string out = run(leave_command, " 1:2/3");
  std::string nine;
  // Nine lines although only eight files change their names: the word is printed before the rename
  // is tried, so the .OUT that stays is announced too.
  for (int i = 0; i < 9; ++i) nine += "LEAVE 1:2/3\n";
  EXPECT_EQ(out, nine);
  EXPECT_EQ(
      files("out"),
      (std::set<std::string>{
          "00020003.OUT", "00020003.NOT", "00020003.NCT", "00020003.NHT", "00020003.NDT",
          "00020003.NFO", "00020003.NCO", "00020003.NHO", "00020003.NDO", "00020003.NRQ",
          "00020003.MO1", "00020003.pkt", "00020003.PMS", "00020003", "00020004.OUT"}))
      << "the .OUT collided with the .NOT that was there";
  // Each file here is three bytes long, too short for a packet header, so .OUT cannot be joined to
  // .NOT. rename_found then sets EEXIST again before reporting, which fixes the text expected
  // here.
  EXPECT_EQ(err_, std::string("can't rename: ") + std::strerror(EEXIST) + "\n");
}

TEST_F(FlavourCommands, LeaveThenSendRestores) {
  put("out/00020003.OUT", "packet");
  put("out/00020003.FLO", "flow");
  put("out/00020003.REQ", "req");
  EXPECT_EQ(run(leave_command, " 1:2/3"), "LEAVE 1:2/3\nLEAVE 1:2/3\nLEAVE 1:2/3\n");
  EXPECT_EQ(files("out"),
            (std::set<std::string>{"00020003.NOT", "00020003.NFO", "00020003.NRQ"}));
  EXPECT_EQ(run(send_command, " 1:2/3"), "SEND 1:2/3\nSEND 1:2/3\nSEND 1:2/3\n");
  EXPECT_EQ(files("out"),
            (std::set<std::string>{"00020003.OUT", "00020003.FLO", "00020003.REQ"}));
  EXPECT_EQ(get("out/00020003.OUT"), "packet");
  EXPECT_EQ(err_, "");
  // The totals run on across commands: three renames by "leave" and three by "send".
  EXPECT_EQ(ctx_.totals.files_renamed, 6);
  EXPECT_EQ(ctx_.totals.failures, 0);
}

// The pattern ".N*" finds all four files, but send_ext knows only .NCT among them and maps it to
// .CUT. The others are dropped before the word is printed, hence the single line.
TEST_F(FlavourCommands, SendPassesOverWhatIsNoNoSendForm) {
  for (const char* name : {"00020003.NXY", "00020003.N", "00020003.NO1", "00020003.NCT"})
    touch(std::string("out/") + name);
  EXPECT_EQ(run(send_command, " 2/3"), "SEND 1:2/3\n");
  EXPECT_EQ(files("out"), (std::set<std::string>{"00020003.NXY", "00020003.N",
                                                 "00020003.NO1", "00020003.CUT"}));
}

TEST_F(FlavourCommands, AddressSpecifiersSelectFiles) {
  struct row {
    const char* specifier;
    std::set<std::string> renamed;
  };
  // A name is the net and the node, each as four hex digits: 0064 is net 100, our own, and
  // 012C000A is 300/10.
  const std::vector<std::string> all = {"00020003.OUT", "00020004.FLO", "00640005.OUT",
                                        "00640001.CLO", "012C000A.HUT"};
  // A bare 5 is node 5 of our net, 00640005. The comma in " 300/10, 2/4" gives a reading without a
  // net and is passed over. " 2:2/3" looks in out.002, which is empty, so the 00020003.OUT of our
  // zone stays.
  const row rows[] = {
      {" 1:2/3", {"00020003.OUT"}},
      {" 2/all", {"00020003.OUT", "00020004.FLO"}},
      {" net2", {"00020003.OUT", "00020004.FLO"}},
      {" ournet", {"00640005.OUT", "00640001.CLO"}},
      {" 5", {"00640005.OUT"}},
      {" others", {"00020003.OUT", "00020004.FLO", "012C000A.HUT"}},
      {" all",
       {"00020003.OUT", "00020004.FLO", "00640005.OUT", "00640001.CLO", "012C000A.HUT"}},
      {" 300/10, 2/4", {"012C000A.HUT", "00020004.FLO"}},
      {" 2:2/3", {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.specifier);
    // Every row starts from the same five files, whatever the row before left.
    for (const std::string& f : files("out")) fs::remove(path("out/" + f));
    for (const std::string& f : all) touch("out/" + f);
    run(leave_command, r.specifier);
    std::set<std::string> expected;
    for (const std::string& f : all) {
      std::string name = f;
      if (r.renamed.count(f)) {
        // The extension begins at index 9, after eight digits and the dot. Its first letter moves
        // one place on, over the middle letter, and N takes its place: OUT becomes NOT, FLO
        // becomes NFO.
        name[9] = 'N';
        name[10] = f[9];
      }
      expected.insert(name);
    }
    EXPECT_EQ(files("out"), expected);
    // And "send" with the same specifier gives everything back.
    run(send_command, r.specifier);
    EXPECT_EQ(files("out"), std::set<std::string>(all.begin(), all.end()));
  }
}

// The test for our net is made against the specifier at hand, not the whole line. In the second
// run "others" still passes over 00640005.NOT, and the 00020003 file is already .OUT, outside the
// pattern ".N*"; so only 100/5 acts, and one line is printed.
TEST_F(FlavourCommands, OthersPassesOverOurNetOnlyForItsSpecifier) {
  touch("out/00640005.NOT");
  touch("out/00020003.NOT");
  EXPECT_EQ(run(send_command, " others"), "SEND 1:2/3\n");
  EXPECT_EQ(files("out"), (std::set<std::string>{"00640005.NOT", "00020003.OUT"}));
  EXPECT_EQ(run(send_command, " others 100/5"), "SEND 1:100/5\n");
  EXPECT_EQ(files("out"), (std::set<std::string>{"00640005.OUT", "00020003.OUT"}));
}

// The name 00050001 carries no zone; the directory alone tells 1:5/1 from 2:5/1. The file of the
// same name in "out" shows whether a command strays into the wrong directory.
TEST_F(FlavourCommands, OtherZoneWorksInItsOwnDirectory) {
  touch("out/00050001.OUT");
  touch("out.002/00050001.OUT");
  touch("out.002/00050001.FLO");
  EXPECT_EQ(run(leave_command, " 2:5/1"), "LEAVE 2:5/1\nLEAVE 2:5/1\n");
  EXPECT_EQ(files("out.002"), (std::set<std::string>{"00050001.NOT", "00050001.NFO"}));
  EXPECT_EQ(files("out"), std::set<std::string>{"00050001.OUT"});
  EXPECT_EQ(run(send_command, " 2:5/1"), "SEND 2:5/1\nSEND 2:5/1\n");
  EXPECT_EQ(files("out.002"), (std::set<std::string>{"00050001.OUT", "00050001.FLO"}));
  flavour_row('H', {"OUT", "FLO", "DUT", "DLO"});
  EXPECT_EQ(run(flavour_change_command, " 2:5/1"), "\rHOLD    2:5/1\rHOLD    2:5/1");
  EXPECT_EQ(files("out.002"), (std::set<std::string>{"00050001.HUT", "00050001.HLO"}));
  EXPECT_EQ(files("out"), std::set<std::string>{"00050001.OUT"});
}

TEST_F(FlavourCommands, NormholdJoinsWhatCollides) {
  std::string hdr(58, 'h');
  put("out/00020003.OUT", hdr + "OUTMSG" + std::string(2, '\0'));
  put("out/00020003.DUT", std::string(58, 'd') + "DUTMSG" + std::string(2, '\0'));
  put("out/00020003.FLO", "C:\\F.TXT\r\n");
  put("out/00020003.DLO", "C:\\D.TXT\r\n");
  flavour_row('H', {"OUT", "FLO", "DUT", "DLO"});
  std::string out = run(flavour_change_command, " 2/3");
  std::string d = dir_ + "/out/";
  EXPECT_EQ(out,
            "\rHOLD    1:2/3\rHOLD    1:2/3\rHOLD    1:2/3\rHOLD    1:2/3\nappend_flo: " +
                d + "00020003.DLO " + d + "00020003.HLO\nadding " + d +
                "00020003.DLO to " + d + "00020003.HLO\n");
  EXPECT_EQ(files("out"), (std::set<std::string>{"00020003.HUT", "00020003.HLO"}));
  // The first packet gives the header, the second only its messages, and one pair of closing zeros
  // remains: two packets of 66 bytes make one of 72.
  EXPECT_EQ(get("out/00020003.HUT"), hdr + "OUTMSG" + "DUTMSG" + std::string(2, '\0'));
  EXPECT_EQ(get("out/00020003.HLO"), "C:\\F.TXT\r\nC:\\D.TXT\r\n");
}

// A packet of one header byte repeated and the given packed-message bytes.
std::string packet_of(char tag, const std::string& messages) {
  // The repeated tag shows afterwards whose header a joined packet kept. The closing zeros need
  // the count constructor, since a "\0\0" literal would add nothing.
  return std::string(58, tag) + messages + std::string(2, '\0');
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// "leave" appends what arrived to what was held, so the held packet's header 'a' stays and OLD
// comes before NEW.
TEST_F(FlavourCommands, LeaveAndSendJoinATakenName) {
  // Held back by an earlier "leave"; the flow file's name in lower case.
  put("out/00020003.NOT", packet_of('a', "OLD"));
  // A taken name counts in any case: .FLO must be joined to this file, not put beside it as a
  // second .NFO, and the file keeps its lower-case name.
  put("out/00020003.nfo", "C:\\OLD.ZIP\r\n");
  put("out/00020003.NRQ", "OLD.LST\r\n");
  // What came in since.
  put("out/00020003.OUT", packet_of('b', "NEW"));
  put("out/00020003.FLO", "C:\\NEW.ZIP\r\n");
  put("out/00020003.REQ", "NEW.LST\r\n");
  std::string out = run(leave_command, " 2/3");
  EXPECT_EQ(count_of(out, "LEAVE 1:2/3\n"), 3u) << out;
  // The flow file and the request file each print an "adding" line; joining packets prints none.
  EXPECT_EQ(count_of(out, "adding "), 2u) << out;
  EXPECT_EQ(err_, "");
  EXPECT_EQ(files("out"),
            (std::set<std::string>{"00020003.NOT", "00020003.nfo", "00020003.NRQ"}));
  EXPECT_EQ(get("out/00020003.NOT"), packet_of('a', "OLDNEW"));
  EXPECT_EQ(get("out/00020003.nfo"), "C:\\OLD.ZIP\r\nC:\\NEW.ZIP\r\n");
  EXPECT_EQ(get("out/00020003.NRQ"), "OLD.LST\r\nNEW.LST\r\n");

  // At night more has come in: "send" joins the held files to it.
  put("out/00020003.OUT", packet_of('c', "NIGHT"));
  // Now the arrived packet is the target, so its header 'c' and its message come first. No .FLO or
  // .REQ has arrived since, so those two are plain renames.
  out = run(send_command, " 2/3");
  EXPECT_EQ(count_of(out, "SEND 1:2/3\n"), 3u) << out;
  EXPECT_EQ(err_, "");
  EXPECT_EQ(files("out"),
            (std::set<std::string>{"00020003.OUT", "00020003.FLO", "00020003.REQ"}));
  EXPECT_EQ(get("out/00020003.OUT"), packet_of('c', "NIGHTOLDNEW"));
  EXPECT_EQ(get("out/00020003.FLO"), "C:\\OLD.ZIP\r\nC:\\NEW.ZIP\r\n");
}

// A failed join must leave both files byte for byte as they were, since either may hold mail. The
// rows put the short packet first on the receiving side, then on the arriving side.
TEST_F(FlavourCommands, LeaveKeepsWhatCannotBeJoined) {
  // A packet too short to hold its header, on either side.
  struct row {
    std::string held, arrived;
  };
  const row rows[] = {{"damaged", packet_of('b', "NEW")}, {packet_of('a', "OLD"), "bad"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.held);
    put("out/00020003.NOT", r.held);
    put("out/00020003.OUT", r.arrived);
    EXPECT_EQ(run(leave_command, " 2/3"), "LEAVE 1:2/3\n");
    EXPECT_EQ(err_, std::string("can't rename: ") + std::strerror(EEXIST) + "\n");
    EXPECT_EQ(get("out/00020003.NOT"), r.held);
    EXPECT_EQ(get("out/00020003.OUT"), r.arrived);
  }
}

TEST_F(FlavourCommands, FlavourChangeSlotsAndSpecifiers) {
  struct row {
    char flavour;
    std::vector<std::string> exts;
    const char* specifier;
    std::set<std::string> before, after;
    // Null leaves the output unchecked, while an empty string demands that nothing is printed.
    const char* console;
  };
  // Unlike "leave" and "send", flavour_change_command has no test that drops our net for "others",
  // so 00640005.OUT changes in the second row. Files whose extension is in no slot stay, such as
  // .HUT in the first row.
  const row rows[] = {
      // normdirect: two empty slots do nothing.
      {'D',
       {"OUT", "FLO", "", ""},
       " 2/3",
       {"00020003.OUT", "00020003.FLO", "00020003.HUT"},
       {"00020003.DUT", "00020003.DLO", "00020003.HUT"},
       "\rDIRECT  1:2/3\rDIRECT  1:2/3"},
      // normcm on "others" takes our own net too.
      {'C',
       {"OUT", "FLO", "DUT", "DLO"},
       " others",
       {"00640005.OUT", "00020003.DLO"},
       {"00640005.CUT", "00020003.CLO"},
       nullptr},
      {'o',
       {"HUT", "HLO", "", ""},
       " ournet",
       {"00640005.HUT", "00640005.HLO", "00020003.HUT"},
       {"00640005.OUT", "00640005.FLO", "00020003.HUT"},
       "\rUNDO    1:100/5\rUNDO    1:100/5"},
      {'o',
       {"DUT", "DLO", "", ""},
       " 2/all",
       {"00020003.DUT", "00020004.DLO", "00030003.DUT"},
       {"00020003.OUT", "00020004.FLO", "00030003.DUT"},
       nullptr},
      // A comma yields no address and does nothing.
      {'H', {"OUT", "FLO", "DUT", "DLO"}, " ,", {"00020003.OUT"}, {"00020003.OUT"}, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.specifier);
    for (const std::string& f : files("out")) fs::remove(path("out/" + f));
    for (const std::string& f : r.before) touch("out/" + f);
    flavour_row(r.flavour, r.exts);
    std::string out = run(flavour_change_command, r.specifier);
    EXPECT_EQ(files("out"), r.after);
    if (r.console) {
      EXPECT_EQ(out, r.console);
    }
  }
}

// The normal packet already has the name that .CUT would take, so it keeps its header and place,
// and the crash message goes behind its own. The .CLO slot finds no file and the empty slots are
// skipped, hence one UNDO.
TEST_F(FlavourCommands, UncmMergesIntoTheNormalPacket) {
  std::string normal = std::string(58, 'n') + "NORMAL" + std::string(2, '\0');
  put("out/00020003.OUT", normal);
  put("out/00020003.CUT", std::string(58, 'c') + "CRASH" + std::string(2, '\0'));
  flavour_row('o', {"CUT", "CLO", "", ""});
  EXPECT_EQ(run(flavour_change_command, " 2/3"), "\rUNDO    1:2/3");
  EXPECT_EQ(files("out"), std::set<std::string>{"00020003.OUT"});
  EXPECT_EQ(get("out/00020003.OUT"),
            std::string(58, 'n') + "NORMAL" + "CRASH" + std::string(2, '\0'));
}

// The pattern "*.NC?" takes in .NCT, .NCO and .NCX, but .NCX is no known no-send form and stays.
// The address on the line has no effect: 1:5/6 is released although the line names 2/3.
TEST_F(FlavourCommands, DocmRestoresHeldCrashFilesOfOurZone) {
  touch("out/00020003.NCT");
  touch("out/00050006.NCO");
  touch("out/00020003.NHT");
  touch("out/00020003.NCX");
  touch("out.002/00020003.NCT");
  std::string out = run(docm_command, " 2/3 whatever");
  // Both files come from one search, whose order is not fixed, so either order passes.
  EXPECT_TRUE(out == "\rSEND TO 1:2/3\rSEND TO 1:5/6" ||
              out == "\rSEND TO 1:5/6\rSEND TO 1:2/3")
      << out;
  EXPECT_EQ(files("out"), (std::set<std::string>{"00020003.CUT", "00050006.CLO",
                                                 "00020003.NHT", "00020003.NCX"}));
  // Only the directory of our zone is searched, so the same name in zone 2 stays held.
  EXPECT_EQ(files("out.002"), std::set<std::string>{"00020003.NCT"});
}

}  // namespace
}  // namespace zarn
