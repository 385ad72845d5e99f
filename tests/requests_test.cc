// File and update requests: request-file lines, the update log, console texts and
// disposal, through runs of the built program.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "netmail/message.h"
#include "support/e2e.h"

namespace zarn::test {

namespace {

// Time stamps well apart from each other and from the write times.
constexpr int64_t T_OLD = 600000000;
constexpr int64_t T_NEW = 700000000;
constexpr int64_t T_WRITE = 800000000;

constexpr size_t PATH_MAX_CHARS = 79;

// Our system 1:100/1, messages in msg/, the outbound in out/, an empty route file;
// the program runs in the scratch directory itself.
struct request_world {
  scratch_dir dir;

  request_world() {
    dir.write("zarn.prm", param_file_v16({{1, 100, 1}}));
    dir.mkdir("msg");
    dir.mkdir("out");
    dir.write("route.ctl", "");
  }

  void message(int number, const std::string& subject, int attribute, int net = 2,
               int node = 3) const {
    write_message(dir, "msg", number, net, node, attribute, subject);
  }

  std::string message_bytes(int number) const {
    return dir.read("msg/" + std::to_string(number) + ".MSG");
  }

  std::vector<std::string> args(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> a{"-izarn.prm", "-mmsg", "-hout", "-z1", "-croute.ctl"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  run_result run(const std::vector<std::string>& extra = {},
                 const std::string& tz = "TZ=UTC0") const {
    return run_zarn(args(extra), dir.path(), {tz});
  }

  // The working directory as the program sees it.
  std::string cwd() const { return std::filesystem::canonical(dir.path()).string(); }
};

// A log line without its last field (the time of the request step), which must lie in
// [from, to].
std::string log_line_without_time(const std::string& line, int64_t from, int64_t to) {
  size_t blank = line.rfind(' ');
  if (blank == std::string::npos) return line + "<no time>";
  int64_t t = std::stoll(line.substr(blank + 1));
  EXPECT_GE(t, from) << line;
  EXPECT_LE(t, to) << line;
  return line.substr(0, blank);
}

}  // namespace

TEST(FileRequest, SubjectBecomesRequestLines) {
  struct row {
    std::string subject;
    std::string lines;
  };
  const row rows[] = {
      {"FILES.LST", "FILES.LST\r\n"},
      {"A.ZIP B.ZIP", "A.ZIP\r\nB.ZIP\r\n"},
      {"A.ZIP, B.ZIP,C.ZIP  ,D.ZIP", "A.ZIP\r\nB.ZIP\r\nC.ZIP\r\nD.ZIP\r\n"},
      {"A.ZIP !SECRET", "A.ZIP !SECRET\r\n"},
      {"A.ZIP!SECRET", "A.ZIP !SECRET\r\n"},
      {"A.ZIP!MINE !OTHER B.ZIP", "A.ZIP !MINE\r\nB.ZIP\r\n"},
      {"A.ZIP, !PW,B.ZIP", "A.ZIP !PW\r\nB.ZIP\r\n"},
      {"C:\\FILES\\X.ZIP", "X.ZIP\r\n"},
      {"C:/FILES/X.ZIP !PW", "X.ZIP !PW\r\n"},
      {"files\\*.ZIP", "*.ZIP\r\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.subject);
    request_world w;
    w.message(1, r.subject, ATTR_FILE_REQUEST);
    run_result res = w.run();
    EXPECT_EQ(res.status, 0) << res.out << res.err;
    EXPECT_EQ(w.dir.read("out/00020003.REQ"), r.lines);
    // A plain request searches nothing and logs nothing; nothing is packed.
    EXPECT_EQ(w.dir.list("out"), std::vector<std::string>{"00020003.REQ"});
    EXPECT_FALSE(w.dir.exists("msg/1.MSG"));
    EXPECT_NE(res.out.find("\r1     ... To: 1:2/3 (REQ)\n"), std::string::npos)
        << res.out;
    EXPECT_EQ(res.out.find("(UPDATE)"), std::string::npos) << res.out;
  }
}

TEST(FileRequest, MessagesOfOneDestinationAppendToItsRequestFile) {
  request_world w;
  w.dir.write("out/00020003.REQ", "OLD.ZIP\r\n");
  w.message(1, "A.ZIP", ATTR_FILE_REQUEST);
  w.message(2, "B.ZIP", ATTR_FILE_REQUEST | ATTR_CRASH);
  w.message(3, "C.ZIP", ATTR_FILE_REQUEST, 2, 4);
  run_result res = w.run();
  EXPECT_EQ(res.status, 0) << res.out << res.err;
  EXPECT_EQ(w.dir.read("out/00020003.REQ"), "OLD.ZIP\r\nA.ZIP\r\nB.ZIP\r\n");
  EXPECT_EQ(w.dir.read("out/00020004.REQ"), "C.ZIP\r\n");
  EXPECT_NE(res.out.find("\r1     ... To: 1:2/3 (REQ)\r2     ... To: 1:2/3 (REQ)\n"),
            std::string::npos)
      << res.out;
  EXPECT_NE(res.out.find("\r3     ... To: 1:2/4 (REQ)\n"), std::string::npos) << res.out;
  EXPECT_TRUE(w.dir.list("msg").empty());
}

// Whatever the other bits, a request message is never packed nor marked sent: it is
// deleted, or listed and left as it is with -k.
TEST(FileRequest, DisposalWhateverTheOtherBits) {
  const int attributes[] = {
      ATTR_FILE_REQUEST,
      ATTR_FILE_REQUEST | ATTR_KILL_SENT,
      ATTR_FILE_REQUEST | ATTR_CRASH,
      ATTR_FILE_REQUEST | ATTR_HOLD | ATTR_CRASH,
      ATTR_FILE_REQUEST | ATTR_FILE_ATTACHED | ATTR_LOCAL,
      ATTR_UPDATE_REQUEST | ATTR_LOCAL | ATTR_KILL_SENT,
  };
  for (bool keep : {false, true}) {
    for (int attribute : attributes) {
      SCOPED_TRACE(testing::Message()
                   << "attribute " << std::hex << attribute << (keep ? " with -k" : ""));
      request_world w;
      w.message(1, "A.ZIP", attribute);
      const std::string before = w.message_bytes(1);
      run_result res =
          w.run(keep ? std::vector<std::string>{"-k"} : std::vector<std::string>{});
      EXPECT_EQ(res.status, 0) << res.out << res.err;
      const std::string line =
          (attribute & ATTR_UPDATE_REQUEST) ? "A.ZIP +0\r\n" : "A.ZIP\r\n";
      EXPECT_EQ(w.dir.read("out/00020003.REQ"), line);
      std::vector<std::string> expected_out{"00020003.REQ"};
      if (keep) expected_out.insert(expected_out.begin(), "00020003.PMS");
      if (attribute & ATTR_UPDATE_REQUEST) expected_out.push_back("requests.upd");
      EXPECT_EQ(w.dir.list("out"), expected_out);
      if (keep) {
        EXPECT_EQ(w.message_bytes(1), before);
        EXPECT_EQ(w.dir.read("out/00020003.PMS"), "1.MSG\r\n");
        EXPECT_NE(res.out.find("-k not fully supported yet\n"), std::string::npos);
      } else {
        EXPECT_FALSE(w.dir.exists("msg/1.MSG"));
      }
    }
  }
}

// The update time is the newest access time of the matching files less the zone
// offset, whichever of them the search finds first; write times play no part.
TEST(UpdateRequest, NewestAccessTimeLessZoneOffset) {
  struct row {
    std::string tz;
    int64_t offset;
  };
  const row rows[] = {{"TZ=UTC0", 0}, {"TZ=EST5", 18000}, {"TZ=EST5EDT", 18000}};
  for (const auto& r : rows) {
    for (bool first_is_newer : {false, true}) {
      SCOPED_TRACE(r.tz + (first_is_newer ? " FIRST.ZIP newer" : " SECOND.ZIP newer"));
      request_world w;
      w.dir.write("files/FIRST.ZIP", std::string(300, 'a'));
      w.dir.write("files/SECOND.ZIP", std::string(500, 'b'));
      w.dir.write("files/OTHER.TXT", std::string(900, 'c'));
      w.message(1, "files\\*.ZIP", ATTR_UPDATE_REQUEST);
      w.dir.set_times("files/FIRST.ZIP", first_is_newer ? T_NEW : T_OLD, T_WRITE);
      w.dir.set_times("files/SECOND.ZIP", first_is_newer ? T_OLD : T_NEW, T_WRITE + 1);
      w.dir.set_times("files/OTHER.TXT", T_NEW + 5000, T_WRITE);
      int64_t from = std::time(nullptr);
      run_result res = w.run({}, r.tz);
      int64_t to = std::time(nullptr);
      EXPECT_EQ(res.status, 0) << res.out << res.err;
      const std::string update = std::to_string(T_NEW - r.offset);
      EXPECT_EQ(w.dir.read("out/00020003.REQ"), "*.ZIP +" + update + "\r\n");
      std::vector<std::string> log = crlf_lines(w.dir.read("out/requests.upd"));
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log_line_without_time(log[0], from, to),
                "*.ZIP files +" + update + " 1:2/3 " + update + " 500");
      EXPECT_NE(res.out.find("\r1     ... To: 1:2/3 (UPDATE)\n"), std::string::npos)
          << res.out;
      EXPECT_EQ(res.out.find("(REQ)"), std::string::npos) << res.out;
      EXPECT_FALSE(w.dir.exists("msg/1.MSG"));
    }
  }
}

// Several names: the largest size is that of the whole message so far, a name that
// matches nothing gets 0, passwords stay with their names, the time of the request
// step is the same on every line.
TEST(UpdateRequest, SeveralNamesWithPasswordsAndNoMatch) {
  request_world w;
  w.dir.write("files/A.ZIP", std::string(100, 'a'));
  w.dir.write("files/b.zip", std::string(50, 'b'));  // found whatever its case
  w.message(1, "files\\A.ZIP !APW NOPE.ZIP, files/B.ZIP!BPW", ATTR_UPDATE_REQUEST);
  w.dir.set_times("files/A.ZIP", T_OLD, T_WRITE);
  w.dir.set_times("files/b.zip", T_NEW, T_WRITE);
  int64_t from = std::time(nullptr);
  run_result res = w.run({}, "TZ=EST5");
  int64_t to = std::time(nullptr);
  EXPECT_EQ(res.status, 0) << res.out << res.err;
  const std::string a = std::to_string(T_OLD - 18000), b = std::to_string(T_NEW - 18000);
  EXPECT_EQ(w.dir.read("out/00020003.REQ"),
            "A.ZIP !APW +" + a + "\r\nNOPE.ZIP +0\r\nB.ZIP !BPW +" + b + "\r\n");
  std::vector<std::string> log = crlf_lines(w.dir.read("out/requests.upd"));
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log_line_without_time(log[0], from, to),
            "A.ZIP files +" + a + " 1:2/3 " + a + " 100");
  EXPECT_EQ(log_line_without_time(log[1], from, to),
            "NOPE.ZIP " + w.cwd() + " +0 1:2/3 0 100");
  EXPECT_EQ(log_line_without_time(log[2], from, to),
            "B.ZIP files +" + b + " 1:2/3 " + b + " 100");
  auto time_of = [](const std::string& line) { return line.substr(line.rfind(' ')); };
  EXPECT_EQ(time_of(log[0]), time_of(log[1]));
  EXPECT_EQ(time_of(log[0]), time_of(log[2]));
}

// A name without a directory is looked for in the working directory, which the log
// names; an absolute directory is searched and logged as written.
TEST(UpdateRequest, WorkingAndAbsoluteDirectories) {
  request_world w;
  const std::string abs_dir = w.dir.path() + "/files";
  const std::string subject = "LOCAL.ZIP " + abs_dir + "/X.ZIP";
  if (subject.size() > 71) GTEST_SKIP() << "scratch path too long for a subject";
  w.dir.write("LOCAL.ZIP", std::string(10, 'l'));
  w.dir.write("files/X.ZIP", std::string(20, 'x'));
  w.message(1, subject, ATTR_UPDATE_REQUEST);
  w.dir.set_times("LOCAL.ZIP", T_NEW, T_OLD);
  w.dir.set_times("files/X.ZIP", T_OLD, T_NEW);
  int64_t from = std::time(nullptr);
  run_result res = w.run();
  int64_t to = std::time(nullptr);
  EXPECT_EQ(res.status, 0) << res.out << res.err;
  const std::string l = std::to_string(T_NEW), x = std::to_string(T_OLD);
  EXPECT_EQ(w.dir.read("out/00020003.REQ"),
            "LOCAL.ZIP +" + l + "\r\nX.ZIP +" + x + "\r\n");
  std::vector<std::string> log = crlf_lines(w.dir.read("out/requests.upd"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log_line_without_time(log[0], from, to),
            "LOCAL.ZIP " + w.cwd() + " +" + l + " 1:2/3 " + l + " 10");
  EXPECT_EQ(log_line_without_time(log[1], from, to),
            "X.ZIP " + abs_dir + " +" + x + " 1:2/3 " + x + " 20");
}

// The log is appended to, and holds the lines of every destination of the zone.
TEST(UpdateRequest, LogIsAppendedTo) {
  request_world w;
  w.dir.write("out/requests.upd", "EARLIER LINE\r\n");
  w.message(1, "NONE.ZIP", ATTR_UPDATE_REQUEST);
  w.message(2, "NONE.ZIP", ATTR_UPDATE_REQUEST, 5, 6);
  run_result res = w.run();
  EXPECT_EQ(res.status, 0) << res.out << res.err;
  std::vector<std::string> log = crlf_lines(w.dir.read("out/requests.upd"));
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "EARLIER LINE");
  std::vector<std::string> addresses;
  for (size_t i = 1; i < log.size(); ++i) {
    std::istringstream in(log[i]);
    std::string name, dir, time, address;
    in >> name >> dir >> time >> address;
    addresses.push_back(address);
  }
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(addresses, (std::vector<std::string>{"1:2/3", "1:5/6"}));
}

TEST(UpdateRequest, BothRequestBits) {
  request_world w;
  w.dir.write("files/A.ZIP", std::string(42, 'a'));
  w.message(1, "files\\A.ZIP !PW", ATTR_FILE_REQUEST | ATTR_UPDATE_REQUEST);
  w.dir.set_times("files/A.ZIP", T_NEW, T_OLD);
  int64_t from = std::time(nullptr);
  run_result res = w.run({}, "TZ=EST5");
  int64_t to = std::time(nullptr);
  EXPECT_EQ(res.status, 0) << res.out << res.err;
  const std::string t = std::to_string(T_NEW - 18000);
  EXPECT_EQ(w.dir.read("out/00020003.REQ"), "A.ZIP !PW +" + t + "\r\n");
  std::vector<std::string> log = crlf_lines(w.dir.read("out/requests.upd"));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log_line_without_time(log[0], from, to),
            "A.ZIP files +" + t + " 1:2/3 " + t + " 42");
  EXPECT_NE(res.out.find("\r1     ... To: 1:2/3 (REQ) ... To: 1:2/3 (UPDATE)\n"),
            std::string::npos)
      << res.out;
  EXPECT_FALSE(w.dir.exists("msg/1.MSG"));
}

// A request that cannot be written leaves its message for a later run and writes
// nothing for it; the other messages go on.
TEST(RequestFailure, UnopenableFilesLeaveTheMessage) {
  struct row {
    const char* name;
    int attribute;
    const char* blocked;  // made a directory so that it cannot be opened
  };
  const row rows[] = {
      {"request file", ATTR_FILE_REQUEST, "out/00020003.REQ"},
      {"request file, update", ATTR_UPDATE_REQUEST, "out/00020003.REQ"},
      {"update log", ATTR_UPDATE_REQUEST, "out/requests.upd"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    request_world w;
    w.dir.mkdir(r.blocked);
    w.message(1, "A.ZIP", r.attribute);
    w.message(2, "B.ZIP", ATTR_FILE_REQUEST, 7, 8);
    const std::string before = w.message_bytes(1);
    run_result res = w.run();
    EXPECT_EQ(res.status, 2) << res.out << res.err;
    EXPECT_EQ(w.message_bytes(1), before);
    const std::string blocked_name = std::string(r.blocked).substr(4);
    EXPECT_NE(res.err.find(blocked_name + ": "), std::string::npos) << res.err;
    EXPECT_EQ(res.out.find("1:2/3 (REQ)"), std::string::npos) << res.out;
    EXPECT_EQ(res.out.find("1:2/3 (UPDATE)"), std::string::npos) << res.out;
    // Nothing written for the message: no request lines, no log lines.
    if (std::string(r.blocked) != "out/00020003.REQ") {
      EXPECT_FALSE(w.dir.exists("out/00020003.REQ"));
    }
    if (std::string(r.blocked) != "out/requests.upd") {
      EXPECT_EQ(w.dir.read("out/requests.upd"), "");
    }
    EXPECT_EQ(w.dir.read("out/00070008.REQ"), "B.ZIP\r\n");
    EXPECT_FALSE(w.dir.exists("msg/2.MSG"));
  }
}

// Without a working directory an update request of a bare name cannot be searched:
// it is reported and stays; a plain request needs none and goes through.
TEST(RequestFailure, NoWorkingDirectory) {
  request_world w;
  w.dir.mkdir("gone");
  w.message(1, "A.ZIP", ATTR_UPDATE_REQUEST);
  w.message(2, "B.ZIP", ATTR_FILE_REQUEST, 7, 8);
  const std::string before = w.message_bytes(1);
  std::vector<std::string> args{"-c", "cd gone && rmdir ../gone && exec \"$0\" \"$@\"",
                                zarn_binary()};
  for (std::string a : w.args()) {
    // The working directory is gone, so the paths are given in full.
    if (a.rfind("-z", 0) != 0) a = a.substr(0, 2) + w.dir.path() + "/" + a.substr(2);
    args.push_back(a);
  }
  run_result res = run_program("/bin/sh", args, w.dir.path(), {"TZ=UTC0"});
  EXPECT_FALSE(w.dir.exists("gone"));
  EXPECT_EQ(w.message_bytes(1), before);
  EXPECT_NE(res.err.find("current directory: "), std::string::npos) << res.err;
  EXPECT_EQ(res.status, 2) << res.out << res.err;
  EXPECT_FALSE(w.dir.exists("out/00020003.REQ"));
  EXPECT_FALSE(w.dir.exists("out/requests.upd"));
  EXPECT_EQ(w.dir.read("out/00070008.REQ"), "B.ZIP\r\n");
  EXPECT_FALSE(w.dir.exists("msg/2.MSG"));
}

// A request-file path that does not fit its field is reported, never cut short.
TEST(RequestFailure, RequestPathTooLong) {
  request_world w;
  if (w.dir.path().size() > 60) GTEST_SKIP() << "scratch path too long";
  std::string hold = w.dir.path() + "/";
  while (hold.size() < 70) hold += "o";
  hold.resize(70);
  const std::string rel = hold.substr(w.dir.path().size() + 1);
  w.dir.mkdir(rel);
  w.message(1, "A.ZIP", ATTR_FILE_REQUEST);
  const std::string before = w.message_bytes(1);
  run_result res = w.run({"-h" + hold});
  EXPECT_EQ(res.status, 2);  // the request waits for a later run
  size_t report = res.out.find("\nPath too long: ");
  ASSERT_NE(report, std::string::npos) << res.out;
  const std::string line =
      res.out.substr(report + 1, res.out.find('\n', report + 1) - report - 1);
  const std::string prefix = "Path too long: ", suffix = "\\00020003.REQ";
  EXPECT_EQ(line.substr(0, prefix.size()), prefix) << line;
  ASSERT_GT(line.size(), prefix.size() + PATH_MAX_CHARS) << line;
  EXPECT_EQ(line.substr(line.size() - suffix.size()), suffix) << line;
  EXPECT_EQ(w.message_bytes(1), before);
  EXPECT_TRUE(w.dir.list(rel).empty());
}

}  // namespace zarn::test
