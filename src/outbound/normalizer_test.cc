// The flavour normalizer and the flow-file merge, on a scratch outbound directory.
#include "outbound/normalizer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "outbound/test_context.h"
#include "platform/fault.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Runs the flavour normalizer on real files in a scratch outbound and compares the console text,
// the names left on disk and the bytes in them. A test puts its files first, then calls
// normalize(), which passes the shared context and add_mode_, so a test that wants add mode sets
// that flag before the call. Totals in ctx_ add up within a test, so a check made in a loop
// compares differences. AppendFlo builds on the same fixture but calls append_flo directly, with
// injected write and close failures, to check that a failed merge keeps its source.
class Normalizer : public context_test {
 protected:
  void SetUp() override {
    context_test::SetUp();
    ctx_.settings.hold_path = dir_ + "/";
  }

  // Runs the normalizer and returns what it printed on standard output.
  std::string normalize(const std::string& pattern, char target, bool summary = false) {
    return stdout_of([&] {
      normalize_flavour(ctx_, ob_, 1, pattern, flavour_change(target), summary,
                        add_mode_);
    });
  }

  bool add_mode_ = false;  // as an archive "add" line gives it
};

// A packet with a header whose bytes tell it apart, the given packed messages and the
// terminator.
std::string packet(char tag, const std::vector<std::string>& messages) {
  std::string p(58, '\0');
  // The tag lands on offsets 0, 5, 10 and so on to 55, so a merge that kept the wrong header, or
  // copied the source's header in among the messages, changes the compared bytes. With no messages
  // the result is 60 bytes: header and terminator.
  for (size_t i = 0; i < 58; i += 5) p[i] = tag;
  for (const std::string& m : messages) p += m;
  return p + std::string(2, '\0');
}

// "0002nnnn.EXT" for node i of net 2.
std::string node_file(int i, const char* ext) {
  char name[32];
  // The node is four upper-case hex digits, so node 299 with "NOT" gives "0002012B.NOT". Expected
  // names are compared exactly, so the case matters.
  std::snprintf(name, sizeof name, "0002%04X.%s", unsigned(i), ext);
  return name;
}

std::string message(const std::string& text) {
  // The fourteen header bytes are little-endian pairs: type 2, from node 1 to node 3, from net 100
  // to net 2, then attribute and cost 0. Five strings follow, each with its own NUL; the walk over
  // whole messages in packet.cc counts those five to find where a message ends.
  std::string m = {2, 0, 1, 0, 3, 0, 100, 0, 2, 0, 0, 0, 0, 0};
  m += std::string("01 Jan 26  12:00:00") + '\0' + "To" + '\0' + "From" + '\0' + "Subj" +
       '\0' + text + '\0';
  return m;
}

TEST_F(Normalizer, NewExtensionRules) {
  struct row {
    const char* name;
    char target;
    const char* result;  // nullptr: the name is left alone
    const char* console;
  };
  // Target 'O' restores names made unsendable and 'o' takes a flavour back to normal, so the case
  // of the letter matters. The address is read from the hex name: 006d012d is net 109, node 301.
  // That row also shows the new name written in upper case. Names with an unknown or short
  // extension, requests given a flavour, and bundles stay as they are and print nothing.
  const row rows[] = {
      {"00020003.NFO", 'O', "00020003.FLO", "\rSEND TO 1:2/3"},
      {"00020003.NCO", 'O', "00020003.CLO", "\rSEND TO 1:2/3"},
      {"00020003.NHO", 'O', "00020003.HLO", "\rSEND TO 1:2/3"},
      {"00020003.NDO", 'O', "00020003.DLO", "\rSEND TO 1:2/3"},
      {"00020003.NRQ", 'O', "00020003.REQ", "\rSEND TO 1:2/3"},
      {"00020003.NOT", 'O', "00020003.OUT", "\rSEND TO 1:2/3"},
      {"00020003.NCT", 'O', "00020003.CUT", "\rSEND TO 1:2/3"},
      {"00020003.NHT", 'O', "00020003.HUT", "\rSEND TO 1:2/3"},
      {"00020003.NDT", 'O', "00020003.DUT", "\rSEND TO 1:2/3"},
      {"00020003.NXS", 'O', nullptr, ""},
      {"00020003.NF", 'O', nullptr, ""},
      {"006d012d.OUT", 'H', "006D012D.HUT", "\rHOLD    1:109/301"},
      {"00020003.DLO", 'H', "00020003.HLO", "\rHOLD    1:2/3"},
      {"00020003.FLO", 'C', "00020003.CLO", "\rCM      1:2/3"},
      {"00020003.OUT", 'C', "00020003.CUT", "\rCM      1:2/3"},
      {"00020003.OUT", 'D', "00020003.DUT", "\rDIRECT  1:2/3"},
      {"00020003.FLO", 'D', "00020003.DLO", "\rDIRECT  1:2/3"},
      {"00020003.CUT", 'o', "00020003.OUT", "\rUNDO    1:2/3"},
      {"00020003.CLO", 'o', "00020003.FLO", "\rUNDO    1:2/3"},
      {"00020003.DLO", 'o', "00020003.FLO", "\rUNDO    1:2/3"},
      {"00020003.HUT", 'o', "00020003.OUT", "\rUNDO    1:2/3"},
      {"00020003.REQ", 'H', nullptr, ""},
      {"00020003.PMS", 'C', nullptr, ""},
      {"00020003.MO1", 'C', nullptr, ""},
      {"0002ffff", 'C', nullptr, ""},
      // Already of the asked-for flavour: nothing to do.
      {"00020003.OUT", 'o', nullptr, ""},
      {"00020003.FLO", 'o', nullptr, ""},
      {"00020003.HLO", 'H', nullptr, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " -> " + r.target);
    // Without this, the file left by the row before would match "*.*" too and spoil both the
    // console text and the set of names.
    for (const std::string& f : files()) fs::remove(path(f));
    put(r.name, "content\r\n");
    const int renamed = ctx_.totals.files_renamed;
    EXPECT_EQ(normalize("*.*", r.target), r.console);
    std::string expected = r.result ? r.result : r.name;
    EXPECT_EQ(files(), std::set<std::string>{expected});
    EXPECT_EQ(get(expected), "content\r\n");
    EXPECT_EQ(ctx_.totals.files_renamed - renamed, r.result ? 1 : 0);
  }
  EXPECT_EQ(ctx_.totals.failures, 0);
}

TEST_F(Normalizer, SummaryPrintsOnlyStartAndEnd) {
  // An empty outbound prints the same two lines as one with work to do, so the summary alone does
  // not tell whether anything was renamed.
  EXPECT_EQ(normalize("*.N*", 'O', true), "\nNormalizing ...\n\rNormalizing completed\n");
  put("00020003.NOT", packet('a', {}));
  put("00020003.NFO", "x\r\n");
  EXPECT_EQ(normalize("*.N*", 'O', true), "\nNormalizing ...\n\rNormalizing completed\n");
  EXPECT_EQ(files(), (std::set<std::string>{"00020003.FLO", "00020003.OUT"}));
}

TEST_F(Normalizer, CollidingPacketIsMergedIntoTheExistingOne) {
  std::string cut = packet('t', {message("first"), message("second")});
  put("006d012d.CUT", cut);
  put("006d012d.OUT", packet('s', {message("third")}));
  std::string src = path("006D012D.OUT");
  EXPECT_EQ(normalize("006d012d.OUT", 'C'), "\rCM      1:109/301");
  EXPECT_EQ(files(), std::set<std::string>{"006d012d.CUT"});
  // The first packet is 167 bytes: header 58, messages of 53 and 54, terminator 2. The third
  // message goes in at offset 165, over the old terminator, and a new terminator follows, making
  // 220 bytes. The header tagged 's' must not appear, since a reader would take it for a message.
  EXPECT_EQ(get("006d012d.CUT"),
            cut.substr(0, cut.size() - 2) + message("third") + std::string(2, '\0'));
}

TEST_F(Normalizer, CollidingFlowFileIsAppended) {
  // A line of 159 characters, to show that long lines come through whole and are not split or cut.
  std::string long_line = "C:\\FILES\\" + std::string(150, 'L');
  put("006d012d.FLO", "C:\\A.TXT\r\n");
  put("006d012d.NFO", "#C:\\OUT\\0062FFFE.MO1\r\n" + long_line + "\r\nC:\\LF.TXT\n");
  std::string src = dir_ + "/006D012D.NFO", dst = dir_ + "/006D012D.FLO";
  EXPECT_EQ(normalize("*.N*", 'O'), "\rSEND TO 1:109/301\nappend_flo: " + src + " " +
                                        dst + "\nadding " + src + " to " + dst + "\n");
  EXPECT_EQ(files(), std::set<std::string>{"006d012d.FLO"});
  // The last source line ended in a bare line feed and comes out with a carriage return and line
  // feed, while the order stays target lines first. The existing file keeps its lower-case name
  // although the console shows the path in upper case.
  EXPECT_EQ(get("006d012d.FLO"),
            "C:\\A.TXT\r\n#C:\\OUT\\0062FFFE.MO1\r\n" + long_line + "\r\nC:\\LF.TXT\r\n");
}

TEST_F(Normalizer, RestoredRequestIsJoinedToTheExistingRequest) {
  put("00020003.REQ", "FILES\r\n");
  put("00020003.NRQ", "NODELIST\r\nSECRET !PW\r\n");
  std::string src = dir_ + "/00020003.NRQ", dst = dir_ + "/00020003.REQ";
  // A restored request takes the same append_flo path as a flow file, as the console text shows,
  // so its lines are joined rather than the older request being replaced.
  EXPECT_EQ(normalize("*.N*", 'O'), "\rSEND TO 1:2/3\nappend_flo: " + src + " " + dst +
                                        "\nadding " + src + " to " + dst + "\n");
  EXPECT_EQ(files(), std::set<std::string>{"00020003.REQ"});
  EXPECT_EQ(get("00020003.REQ"), "FILES\r\nNODELIST\r\nSECRET !PW\r\n");
}

TEST_F(Normalizer, LastLinesWithoutLineEndsDoNotRunTogether) {
  put("00020003.FLO", "C:\\A.TXT");
  put("00020003.NFO", "C:\\B.TXT");
  normalize("*.N*", 'O');
  // The target's unfinished last line must be ended before the first source line is added;
  // otherwise the two paths would become one name, "C:\A.TXTC:\B.TXT".
  EXPECT_EQ(get("00020003.FLO"), "C:\\A.TXT\r\nC:\\B.TXT\r\n");
}

TEST_F(Normalizer, BatchesOf256) {
  // 256 files fill one batch exactly and 300 leave 44 over, so both the full-batch edge and a
  // further batch are covered.
  for (int count : {256, 300}) {
    SCOPED_TRACE(count);
    std::set<std::string> expected;
    for (int i = 0; i < count; ++i) {
      put(node_file(i, "NOT"), packet('a', {}));
      expected.insert(node_file(i, "OUT"));
    }
    EXPECT_EQ(normalize("*.N*", 'O', true),
              "\nNormalizing ...\n\rNormalizing completed\n");
    EXPECT_EQ(files(), expected);
    for (const std::string& f : files()) fs::remove(path(f));
  }
}

// Count of the console lines that begin with `prefix`.
size_t count_of(const std::string& text, const std::string& word) {
  size_t n = 0;
  // A hit counts wherever it stands in the text, so callers put the leading "\r" or "\n" into the
  // word to tie it to the start of a console line.
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
    ++n;
  return n;
}

TEST_F(Normalizer, AddModeLeavesFilesAndEnds) {
  for (int i = 0; i < 300; ++i) {
    put(node_file(i, "NFO"), "x\r\n");
  }
  add_mode_ = true;
  std::string out = normalize("*.N*", 'O');
  // Add mode leaves the names in place, so a search begun again would find the same files. Exactly
  // 300 lines show that each file was taken once and that the run came to an end.
  EXPECT_EQ(count_of(out, "\rSEND TO 1:2/"), 300u);
  EXPECT_EQ(out.find('\n'), std::string::npos);
  EXPECT_EQ(files().size(), 300u);
  EXPECT_EQ(*files().begin(), "00020000.NFO");
}

TEST_F(Normalizer, FailingRenamesEnd) {
  // A directory of the new name is no file, but the platform will not rename onto it.
  for (int i = 0; i < 300; ++i) {
    put(node_file(i, "NOT"), packet('a', {}));
    fs::create_directory(path(node_file(i, "OUT")));
  }
  std::string out = normalize("*.N*", 'O');
  // A failed rename also leaves its file matching the pattern. One report per file, and 300
  // failures in the totals, show that none is tried twice.
  EXPECT_EQ(count_of(out, "\nCan't rename '"), 300u);
  EXPECT_NE(out.find("\rSEND TO 1:2/0\nCan't rename '" + dir_ + "/00020000.NOT' to '" +
                     dir_ + "/00020000.OUT'\n"),
            std::string::npos);
  EXPECT_EQ(files().size(), 300u);
  EXPECT_EQ(ctx_.totals.failures, 300);
  EXPECT_EQ(ctx_.totals.files_renamed, 0);
}

TEST_F(Normalizer, AddModeSkipsTheFlowMerge) {
  put("00020003.FLO", "A\r\n");
  put("00020003.NFO", "B\r\n");
  add_mode_ = true;
  std::string src = dir_ + "/00020003.NFO", dst = dir_ + "/00020003.FLO";
  // The merge is entered and announces itself, then stops before touching either file, so both
  // keep their contents.
  EXPECT_EQ(normalize("*.N*", 'O'), "\rSEND TO 1:2/3\nappend_flo: " + src + " " + dst +
                                        "\nAdd mode - skipping flow file alteration\n");
  EXPECT_EQ(get("00020003.FLO"), "A\r\n");
  EXPECT_EQ(get("00020003.NFO"), "B\r\n");
}

class AppendFlo : public Normalizer {
 protected:
  std::string append(const std::string& src, const std::string& dst) {
    return stdout_of(
        [&] { append_flo(ctx_, ob_.notes, path(src), path(dst), add_mode_); });
  }
  std::string collision(const std::string& src, const std::string& dst) {
    return "\nappend_flo: " + path(src) + " " + path(dst) +
           "\n\rName collision cannot be avoided '" + path(src) + "' -=> '" + path(dst) +
           "'\n";
  }
};

TEST_F(AppendFlo, SourceThatCannotBeOpened) {
  put("B.FLO", "B\r\n");
  EXPECT_EQ(append("A.FLO", "B.FLO"), collision("A.FLO", "B.FLO"));
  EXPECT_EQ(get("B.FLO"), "B\r\n");
  EXPECT_EQ(ctx_.totals.failures, 1);
}

TEST_F(AppendFlo, TargetThatCannotBeOpened) {
  put("A.FLO", "A\r\n");
  fs::create_directory(path("B.FLO"));
  EXPECT_EQ(append("A.FLO", "B.FLO"), collision("A.FLO", "B.FLO"));
  EXPECT_EQ(get("A.FLO"), "A\r\n");
}

TEST_F(AppendFlo, FailedWriteKeepsTheSource) {
  put("A.FLO", "A\r\n");
  put("B.FLO", "B\r\n");
  // The plan makes the first write fail as on a full disk. It is set after both files are put, so
  // that it meets the merge.
  platform::set_fault_plan({platform::fault_op::write, 1, ENOSPC});
  ::testing::internal::CaptureStderr();
  append("A.FLO", "B.FLO");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, path("B.FLO") + ": " + std::strerror(ENOSPC) + "\n");
  EXPECT_EQ(get("A.FLO"), "A\r\n");
  EXPECT_EQ(ctx_.totals.failures, 1);
}

TEST_F(AppendFlo, FailedCloseOfTheTargetKeepsTheSource) {
  // Count the closes of one merge, then fail each in turn: the one that closes the
  // target must be reported and must keep the source.
  put("A.FLO", "A\r\n");
  put("B.FLO", "B\r\n");
  // One merge never reaches a millionth close, so nothing fails here and the plan only counts. The
  // count is read before the next plan is set.
  platform::set_fault_plan({platform::fault_op::close, 1000000, 0});
  append("A.FLO", "B.FLO");
  long closes = platform::fault_calls(platform::fault_op::close);
  ASSERT_GE(closes, 1);
  bool reported = false;
  for (long n = 1; n <= closes && !reported; ++n) {
    SCOPED_TRACE(n);
    // A merge that succeeds removes its source and lengthens the target, so each round starts from
    // fresh files.
    put("A.FLO", "A\r\n");
    put("B.FLO", "B\r\n");
    platform::set_fault_plan({platform::fault_op::close, n, EIO});
    ::testing::internal::CaptureStderr();
    append("A.FLO", "B.FLO");
    std::string err = ::testing::internal::GetCapturedStderr();
    // A failing close that prints nothing was not the target's, so the next one is tried.
    if (err.empty()) continue;
    reported = true;
    EXPECT_EQ(err, path("B.FLO") + ": " + std::strerror(EIO) + "\n");
    EXPECT_EQ(get("A.FLO"), "A\r\n");
  }
  // Without this check the test would pass even if no failing close was ever reported.
  EXPECT_TRUE(reported);
}

}  // namespace
}  // namespace zarn
