// The run log: line stamps and how console writes become whole log lines.
#include "platform/console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/test_scratch.h"

namespace zarn::platform {

namespace {

// The console's texts are written for a terminal; this binary's standard output is not
// one. Tests of the other kinds set theirs.
const bool g_terminal = (pretend_terminal(), true);

class RunLog : public testing::scratch_test {
 protected:
  // Runs `writes` with the console's own output captured; the log is Zarn.log.
  void with_console(const std::function<void()>& writes,
                    console_kind kind = console_kind::terminal) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    set_console(kind);
    writes();
    end_console();
    set_console(console_kind::terminal);
    console_out_ = ::testing::internal::GetCapturedStdout();
    console_err_ = ::testing::internal::GetCapturedStderr();
  }
  // The log's lines without their stamps ("+ text"); each stamp is checked.
  std::vector<std::string> log_lines() const {
    static const std::regex stamped(
        "([+!]) [0-3][0-9] [A-Z][a-z]{2} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] \\[([0-9]+)\\] "
        "(.*)");
    std::vector<std::string> lines;
    std::istringstream in(get("Zarn.log"));
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      EXPECT_TRUE(std::regex_match(line, m, stamped)) << line;
      if (m.empty()) continue;
      EXPECT_EQ(std::stol(m[2]), long(::getpid()));
      lines.push_back(m[1].str() + " " + m[3].str());
    }
    return lines;
  }
  std::string console_out_, console_err_;
};

}  // namespace

TEST(LogLine, StampedAsBinkdDoes) {
  local_time t;
  t.year = 2026;
  t.month = 11;
  t.day = 4;
  t.hour = 4;
  t.minute = 30;
  t.second = 9;
  EXPECT_EQ(log_line('+', t, 1234, "Scanning mail area..."),
            "+ 04 Dec 04:30:09 [1234] Scanning mail area...\n");
  // No text can start a line of its own or hide in control characters; a tab stays.
  EXPECT_EQ(log_line('!', t, 7, "a\nb\rc\x1b\x7f\td"),
            "! 04 Dec 04:30:09 [7] a?b?c??\td\n");
}

TEST_F(RunLog, ConsoleWritesBecomeWholeLines) {
  with_console([] {
    keep_log_lines();
    out("Zarn banner\n");  // kept until the log starts, then written after its first line
    ASSERT_EQ(start_log("Zarn.log", "BEGIN"), 0);
    // The packer's progress: each number overwrites the last, the destination stays.
    out("\r1    ");
    out(" ... To: %d:%d/%d", 1, 2, 3);
    out(" (NORM)");
    out("          ");
    out("\r12   ");
    out("\n");
    // A failure told in two pieces, the second with the system's text.
    direct("\nCan't open ");
    set_last_error(ENOENT);
    print_error("Msg/1.MSG");
    // A failure in the operation's own words ends the line before it.
    out("POLL    1:2/3");
    print_failure("\nCan't create OUT file\n");
    out("\n\n   \n");  // nothing to log
    err("On standard error\n");
    out("\rSEND TO 1:2/33333\rNormalizing completed");  // left open at the end
    end_log('!', "END");
  });
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "+ BEGIN",
                             "+ Zarn banner",
                             "+ 1     ... To: 1:2/3 (NORM)",
                             "+ 12    ... To: 1:2/3 (NORM)",
                             "! Can't open Msg/1.MSG: No such file or directory",
                             "+ POLL    1:2/3",
                             "! Can't create OUT file",
                             "+ On standard error",
                             "+ SEND TO 1:2/33333",
                             "+ Normalizing completed",
                             "! END",
                         }));
  // The console itself shows what it always did.
  EXPECT_EQ(console_out_,
            "Zarn banner\n\r1     ... To: 1:2/3 (NORM)          \r12   \n\nCan't open "
            "POLL    1:2/3\nCan't create OUT file\n\n\n   \n"
            "\rSEND TO 1:2/33333\rNormalizing completed");
  EXPECT_EQ(console_err_, "Msg/1.MSG: No such file or directory\nOn standard error\n");
}

// A note goes to the log alone; captured output goes to its sink alone, and the sink
// set before comes back when the inner one is done.
TEST_F(RunLog, NotesAndCapturedOutput) {
  std::string outer_text, inner_text;
  with_console([&] {
    keep_log_lines();
    ASSERT_EQ(start_log("Zarn.log", "BEGIN"), 0);
    out("shown\n");
    log_note('!', "Route.Ctl line 2: unknown command: sned all");
    std::string* before = capture_output(&outer_text);
    EXPECT_EQ(before, nullptr);
    print_failure("Error (line %d)\n", 4);
    std::string* outer = capture_output(&inner_text);
    direct("inner\n");
    capture_output(outer);
    out("outer again\n");
    capture_output(nullptr);
    end_log('+', "END");
  });
  EXPECT_EQ(console_out_, "shown\n");
  EXPECT_EQ(outer_text, "Error (line 4)\nouter again\n");
  EXPECT_EQ(inner_text, "inner\n");
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "+ BEGIN", "+ shown",
                             "! Route.Ctl line 2: unknown command: sned all", "+ END"}));
}

// A line redrawn is logged once as it stood, and a shorter text after a carriage return
// does not keep the end of a longer one; a field of its own (the message number) keeps
// the destination after it.
TEST_F(RunLog, RedrawnLinesEachOnceAndWhole) {
  with_console([] {
    keep_log_lines();
    ASSERT_EQ(start_log("Zarn.log", "BEGIN"), 0);
    out("\r4     ... To: 2:5020/200 (NORM)          ");
    out("\r5    ");
    out(" ... To: 2:5020/200 (REQ)");
    out("\r6    \n");
    out("\rHOLD    1:2/345\rHOLD    1:2/6\r\n");
    out("\r30000 \n");  // nothing to keep after it
    end_log('+', "END");
  });
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "+ BEGIN",
                             "+ 4     ... To: 2:5020/200 (NORM)",
                             "+ 5     ... To: 2:5020/200 (REQ)",
                             "+ 6     ... To: 2:5020/200 (REQ)",
                             "+ HOLD    1:2/345",
                             "+ HOLD    1:2/6",
                             "+ 30000",
                             "+ END",
                         }));
}

// For a file or a pipe: each line once, as it stands when it ends, without carriage
// returns; a line standard error breaks into ends there; the last line gets its end.
TEST_F(RunLog, ConsoleOfWholeLines) {
  with_console(
      [] {
        out("Scanning mail area...\n");
        out("\r1     ... To: 1:2/3 (NORM)          \r2    \r3    \n");
        out("\r4     ... To: 1:2/4 (NORM)          ");
        set_last_error(ENOENT);
        print_error("\nCan't open Msg/5.MSG");
        out("\n\nArchive is to 1:2/4\n");
        err_fail("zarn: on standard error\n");
        out("          \rPOLL    1:2/5");
      },
      console_kind::lines);
  EXPECT_EQ(console_out_,
            "Scanning mail area...\n3     ... To: 1:2/3 (NORM)\n4     ... To: 1:2/4 "
            "(NORM)\n\n\nArchive is to 1:2/4\nPOLL    1:2/5\n");
  EXPECT_EQ(console_err_,
            "Can't open Msg/5.MSG: No such file or directory\nzarn: on standard error\n");
}

// --log-only: the console shows nothing; each line that holds a failure goes to
// standard error whole, once, and the log has every line.
TEST_F(RunLog, LogOnlyShowsFailuresAlone) {
  with_console(
      [] {
        keep_log_lines();
        err("Zarn banner\n");
        ASSERT_EQ(start_log("Zarn.log", "BEGIN"), 0);
        out("\r1     ... To: 1:2/3 (NORM)          ");
        direct("\nCan't open ");
        set_last_error(ENOENT);
        print_error("Msg/2.MSG");
        out("\r3    ");
        print_failure(" can't find file '%s' - not sent\n", "A.TXT");
        out("POLL    1:2/5");
        end_log('!', "END");
      },
      console_kind::log_only);
  EXPECT_EQ(console_out_, "");
  EXPECT_EQ(console_err_,
            "Can't open Msg/2.MSG: No such file or directory\n"
            "3     can't find file 'A.TXT' - not sent\n");
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "+ BEGIN",
                             "+ Zarn banner",
                             "+ 1     ... To: 1:2/3 (NORM)",
                             "! Can't open Msg/2.MSG: No such file or directory",
                             "! 3     can't find file 'A.TXT' - not sent",
                             "+ POLL    1:2/5",
                             "! END",
                         }));
}

TEST_F(RunLog, EachRunAppends) {
  for (const char* run : {"first", "second"}) {
    with_console([run] {
      keep_log_lines();
      ASSERT_EQ(start_log("Zarn.log", run), 0);
      out("%s run\n", run);
      end_log('+', "END");
    });
  }
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"+ first", "+ first run", "+ END",
                                                   "+ second", "+ second run", "+ END"}));
}

TEST_F(RunLog, NoLogKeepsNothing) {
  with_console([] {
    keep_log_lines();
    out("kept\n");
    EXPECT_TRUE(log_waiting());
    no_log();
    EXPECT_FALSE(log_waiting());
    out("not kept\n");
    end_log('+', "END");
  });
  EXPECT_FALSE(on_disk("Zarn.log"));
  EXPECT_EQ(console_out_, "kept\nnot kept\n");
}

TEST_F(RunLog, LogThatCannotBeOpened) {
  make_dir("Zarn.log");
  with_console([] {
    keep_log_lines();
    out("kept\n");
    EXPECT_EQ(start_log("Zarn.log", "BEGIN"), -1);
    EXPECT_FALSE(log_waiting());
    out("after\n");
    end_log('+', "END");
  });
  EXPECT_EQ(console_out_, "kept\nafter\n");
}

}  // namespace zarn::platform
