// Files a run reads or writes outside the outbound that may not be what they seem: a
// log, route or prescan file that is a FIFO, a device or a symbolic link is refused,
// never waited on nor followed, and the run says so; a failure that leaves work undone
// is never hidden behind status 0.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/e2e.h"

namespace zarn::test {

namespace {

// Our system, with a time limit: a run that blocks on a FIFO must not hold up the tests.
struct site : zarn_site {
  site() { time_limit = 10; }
  void fifo(const std::string& rel) const {
    ASSERT_EQ(::mkfifo(dir.at(rel).c_str(), 0644), 0) << rel;
  }
  void link(const std::string& rel, const std::string& target) const {
    ASSERT_EQ(::symlink(target.c_str(), dir.at(rel).c_str()), 0) << rel;
  }
  bool is_fifo(const std::string& rel) const {
    struct stat st {};
    return ::lstat(dir.at(rel).c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  }
};

// The log is only a regular file under its own name: a FIFO there is not waited on, a
// link is not followed. The run goes on without a log, and ends with status 2.
TEST(HostileFiles, ALogThatIsNoRegularFileIsRefusedAndTheRunGoesOn) {
  struct row {
    const char* name;
    bool fifo;  // else a link to a file outside
    const char* reason;
  };
  for (const row& r : {row{"FIFO", true, "Not a regular file"},
                       row{"symbolic link", false, "Is a symbolic link"}}) {
    SCOPED_TRACE(r.name);
    site s;
    s.message(1, 200, 3);
    if (r.fifo) {
      s.fifo("zarn.log");
    } else {
      s.dir.write("other.txt", "someone else's\n");
      s.link("zarn.log", s.dir.at("other.txt"));
    }
    s.dir.write("Zarn.CFG", "logfile zarn.log\r\n");
    run_result res = s.run("");
    EXPECT_EQ(res.status, 2) << res.out << res.err;
    EXPECT_TRUE(
        contains_text(res.err, std::string("Can't open log zarn.log: ") + r.reason))
        << res.err;
    EXPECT_TRUE(s.dir.exists("Out/00c80003.OUT")) << res.out << res.err;
    if (r.fifo) {
      EXPECT_TRUE(s.is_fifo("zarn.log"));
    } else {
      EXPECT_EQ(s.dir.read("other.txt"), "someone else's\n");
    }
  }
}

// A log's name longer than a line of Zarn.CFG holds would be cut short, and the log made
// under another name: it is refused, as a path too long is.
TEST(HostileFiles, ALogNameTooLongForItsLineIsRefusedNotCut) {
  site s;
  s.message(1, 200, 3);
  const std::string name(300, 'L');
  s.dir.write("Zarn.CFG", "logfile " + name + "\r\n");
  run_result res = s.run("");
  EXPECT_EQ(res.status, 1) << res.out << res.err;
  EXPECT_TRUE(contains_text(res.out, "Error (line 1)\nPath too long for logfile: LLLL"))
      << res.out;
  for (const std::string& f : s.dir.list())
    EXPECT_EQ(f.find("LLL"), std::string::npos) << f;
  EXPECT_FALSE(s.dir.exists("Out/00c80003.OUT"));
  // A name that ends just where its piece does is whole, and taken.
  const std::string fits(127 - 8, 'F');
  s.dir.write("Zarn.CFG", "logfile " + fits + "\r\n");
  res = s.run("");
  EXPECT_EQ(res.status, 0) << res.out << res.err;
  EXPECT_TRUE(s.dir.exists(fits)) << res.out;
}

// A route or prescan file that is a device or a FIFO would never end, and the run would
// hold the lock forever: it is refused like a file that cannot be opened.
TEST(HostileFiles, ARouteOrPrescanFileThatIsNoRegularFileIsRefused) {
  struct row {
    const char* name;
    bool prescan;
    bool fifo;  // else /dev/zero
    int status;
  };
  for (const row& r : {row{"route file /dev/zero", false, false, 1},
                       row{"route file FIFO", false, true, 1},
                       row{"prescan file /dev/zero", true, false, 2},
                       row{"prescan file FIFO", true, true, 2}}) {
    SCOPED_TRACE(r.name);
    site s;
    s.message(1, 200, 3);
    std::string path = "/dev/zero";
    if (r.fifo) {
      s.fifo("Strange.Ctl");
      path = "Strange.Ctl";
    }
    s.dir.write("Route.Ctl", "");
    run_result res =
        r.prescan ? s.run_with({"-cRoute.Ctl", "-p" + path}) : s.run_with({"-c" + path});
    EXPECT_EQ(res.status, r.status) << res.out << res.err;
    EXPECT_TRUE(contains_text(res.out, "\nCan't open route file (")) << res.out;
    // Refused, the file is passed over: the messages are packed all the same.
    EXPECT_TRUE(s.dir.exists("Out/00c80003.OUT")) << res.out << res.err;
  }
}

// The packet journal is what lets the next run mend what a kill leaves: a FIFO or a
// directory in its place is reported, and the run, which packs without it, ends with
// status 2 rather than 0.
TEST(HostileFiles, APacketJournalThatIsNoRegularFileEndsTheRunWithStatusTwo) {
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "directory");
    site s;
    s.message(1, 200, 3);
    if (fifo)
      s.fifo("Out/zarnpkt.jrnl");
    else
      s.dir.mkdir("Out/zarnpkt.jrnl");
    run_result res = s.run("");
    EXPECT_EQ(res.status, 2) << res.out << res.err;
    EXPECT_TRUE(
        contains_text(res.err, std::string("Out\\zarnpkt.jrnl: ") +
                                   (fifo ? "Not a regular file" : "Is a directory")))
        << res.err;
    if (fifo) {
      EXPECT_TRUE(s.is_fifo("Out/zarnpkt.jrnl"));
    }
  }
}

}  // namespace

}  // namespace zarn::test
