// Mail sent exactly once: two runs never work on one outbound together, a message is
// never packed again while what it was packed into waits to be sent, and nothing but
// the very file that was packed is disposed of.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "netmail/message.h"
#include "support/e2e.h"

namespace zarn::test {

namespace {

const std::string LOCK = "Out/zarnrun.lock";

void fs_remove(const std::string& path) { std::filesystem::remove(path); }

// A lock file that is there but cannot be opened or locked may be another run's (a
// root run's, left 0600, is closed to every other user): the run does nothing and ends
// with status 3, saying why. Only a hold path on a read-only file system, or one where
// no lock file is and none can be made, is worked on without the lock.
TEST(RunLockRefused, ALockFileThatCannotBeTakenEndsTheRunUntouched) {
  struct row {
    const char* name;
    bool planted;       // a lock file is there before the run
    bool link;          // ... a symbolic link to one outside
    const char* fault;  // ZARN_TEST_FAULT, or ""
    int status;
    const char* said;  // on the console, or "" for nothing of the lock
  };
  const row rows[] = {
      {"not ours to open", true, false, "lock:1:EACCES", 3,
       "\nCan't take the run lock Out\\zarnrun.lock: Permission denied - nothing "
       "done\n"},
      {"opened but not locked", true, false, "lock:2:EIO", 3,
       "\nCan't take the run lock Out\\zarnrun.lock: Input/output error - nothing "
       "done\n"},
      {"a symbolic link", true, true, "", 3,
       "\nCan't take the run lock Out\\zarnrun.lock: Is a symbolic link - nothing "
       "done\n"},
      {"read-only file system", true, false, "lock:1:EROFS", 0, ""},
      {"none there, none can be made", false, false, "lock:1:EACCES", 0, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    zarn_site s;
    s.message(1, 200, 3);
    if (r.link) {
      s.dir.write("elsewhere", "");
      ASSERT_EQ(::symlink(s.dir.at("elsewhere").c_str(), s.dir.at(LOCK).c_str()), 0);
    } else if (r.planted) {
      s.dir.write(LOCK, "");
    }
    s.dir.write("Route.Ctl", "");
    const std::map<std::string, std::string> before = s.dir.snapshot();
    std::vector<std::string> env = {"TZ=UTC0"};
    if (r.fault[0]) env.push_back(std::string("ZARN_TEST_FAULT=") + r.fault);
    run_result res = s.run_with({"-cRoute.Ctl"}, env);
    EXPECT_EQ(res.status, r.status) << res.out << res.err;
    if (r.status == 3) {
      EXPECT_TRUE(contains_text(res.out, r.said)) << res.out << res.err;
      EXPECT_EQ(s.dir.snapshot(), before) << res.out;
    } else {
      EXPECT_FALSE(contains_text(res.out + res.err, "zarnrun.lock"))
          << res.out << res.err;
      EXPECT_TRUE(s.dir.exists("Out/00c80003.OUT")) << res.out << res.err;
    }
  }
}

// With -k a kill/sent message is kept and listed in its node's packed-message list once
// packed: while listed it is not packed again, however many runs follow; a new message
// is. A list that cannot be read holds back every message that would be listed.
TEST(KeptMessages, AMessageTheListHoldsIsNotPackedAgain) {
  zarn_site s;
  for (int n = 1; n <= 3; ++n) s.message(n, 200, 3, ATTR_KILL_SENT);
  for (int run = 0; run < 2; ++run) {
    run_result res = s.run("", {"-k"});
    ASSERT_EQ(res.status, 0) << res.out << res.err;
  }
  EXPECT_EQ(parse_packet(s.dir.read("Out/00c80003.OUT")).messages.size(), 3u);
  EXPECT_EQ(crlf_lines(s.dir.read("Out/00c80003.PMS")),
            (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG"}));

  s.message(4, 200, 3, ATTR_KILL_SENT);
  run_result res = s.run("", {"-k"});
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  EXPECT_EQ(parse_packet(s.dir.read("Out/00c80003.OUT")).messages.size(), 4u);
  EXPECT_EQ(crlf_lines(s.dir.read("Out/00c80003.PMS")),
            (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG", "4.MSG"}));
  for (int n = 1; n <= 4; ++n)
    EXPECT_TRUE(s.dir.exists("Msg/" + std::to_string(n) + ".MSG"));

  // Another node's list that is a directory: its kill/sent message waits, reported; a
  // message that is marked sent once packed goes.
  s.message(5, 200, 4, ATTR_KILL_SENT);
  s.message(6, 200, 4);
  s.dir.mkdir("Out/00c80004.PMS");
  res = s.run("", {"-k"});
  EXPECT_EQ(res.status, 2) << res.out << res.err;
  EXPECT_TRUE(contains_text(res.err, "Out\\00c80004.PMS: Is a directory")) << res.err;
  EXPECT_EQ(parse_packet(s.dir.read("Out/00c80004.OUT")).messages.size(), 1u);
  EXPECT_EQ(get16(s.dir.read("Msg/5.MSG"), 186) & ATTR_SENT, 0);
  EXPECT_NE(get16(s.dir.read("Msg/6.MSG"), 186) & ATTR_SENT, 0);
}

// However low the process's limit of open files, a run stays below it: with a hard limit
// of 64 and a batch of 150 packets to sync, every message is packed and disposed of
// once, and the next run packs none of them again.
TEST(OpenFilesLimit, ALowLimitLeavesNoMessagePackedTwice) {
  const std::string prlimit = program_on_path("prlimit");
  if (prlimit.empty()) GTEST_SKIP() << "prlimit (util-linux) is not installed";
  zarn_site s;
  for (int n = 1; n <= 300; ++n)
    s.message(n, 200, 1 + n % 150, n % 2 ? ATTR_KILL_SENT : 0);
  s.dir.write("Route.Ctl", "");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    run_result res = run_program(prlimit,
                                 {"--nofile=64:64", zarn_binary(), "-iVelmo.Prm", "-mMsg",
                                  "-hOut", "-z1", "-q", "-cRoute.Ctl"},
                                 s.dir.path(), {"TZ=UTC0"});
    ASSERT_EQ(res.status, 0) << res.out << res.err;
    EXPECT_FALSE(contains_text(res.out + res.err, "Too many open files")) << res.err;
    size_t packed = 0;
    for (int node = 1; node <= 150; ++node) {
      char name[32];
      std::snprintf(name, sizeof name, "Out/00c8%04x.OUT", node);
      const parsed_packet p = parse_packet(s.dir.read(name));
      EXPECT_TRUE(p.ok) << name;
      packed += p.messages.size();
    }
    EXPECT_EQ(packed, 300u);
  }
  for (int n = 1; n <= 300; ++n) {
    const std::string rel = "Msg/" + std::to_string(n) + ".MSG";
    if (n % 2) {
      EXPECT_FALSE(s.dir.exists(rel)) << rel;
    } else {
      EXPECT_NE(get16(s.dir.read(rel), 186) & ATTR_SENT, 0) << rel;
    }
  }
}

// A message packed whole and on disk whose disposal then fails (its delete refused, the
// batch's sync failed) is noted as such, and the next run disposes of it instead of
// packing it again. Each delete and each sync of a run failed in turn, then a clean
// run: every message stands once in the outbound, and is disposed of.
TEST(FailedDisposals, AMessageNotDisposedOfIsNotPackedAgainByTheNextRun) {
  auto lay_out = [](const zarn_site& s) {
    s.message(1, 200, 3, ATTR_KILL_SENT, "One");
    s.message(2, 200, 3, ATTR_KILL_SENT, "Two");
    s.message(3, 200, 3, 0, "Three");
    s.dir.write("Route.Ctl", "");
  };
  std::map<std::string, long> calls;
  {
    zarn_site s;
    lay_out(s);
    run_result res =
        s.run_with({"-cRoute.Ctl"}, {"ZARN_TEST_FAULT_COUNTS=" + s.dir.at("counts")});
    ASSERT_EQ(res.status, 0) << res.out << res.err;
    std::istringstream in(s.dir.read("counts"));
    std::string kind;
    long n = 0;
    while (in >> kind >> n) calls[kind] = n;
  }
  for (const char* kind : {"delete", "sync"}) {
    ASSERT_GT(calls[kind], 1) << kind;
    for (long n = 1; n <= calls[kind]; ++n) {
      const std::string fault = std::string(kind) + ":" + std::to_string(n) + ":EIO";
      SCOPED_TRACE(fault);
      zarn_site s;
      lay_out(s);
      run_result failed = s.run_with({"-cRoute.Ctl"}, {"ZARN_TEST_FAULT=" + fault});
      EXPECT_GE(failed.status, 0);
      run_result clean = s.run_with({"-cRoute.Ctl"});
      EXPECT_EQ(clean.status, 0) << failed.out << failed.err << clean.out << clean.err;
      std::map<std::string, int> packed;
      for (const packed_message& m :
           parse_packet(s.dir.read("Out/00c80003.OUT")).messages)
        ++packed[m.subject];
      EXPECT_EQ(packed,
                (std::map<std::string, int>{{"One", 1}, {"Three", 1}, {"Two", 1}}))
          << failed.out << failed.err;
      EXPECT_FALSE(s.dir.exists("Msg/1.MSG"));
      EXPECT_FALSE(s.dir.exists("Msg/2.MSG"));
      EXPECT_NE(get16(s.dir.read("Msg/3.MSG"), 186) & ATTR_SENT, 0);
      EXPECT_FALSE(s.dir.exists("Out/zarnpkt.jrnl"));
    }
  }
}

// A disposal that fails once is tried again by the same run before its route file
// moves the packet: the failure is reported (status 2), the message disposed of, and the
// journal holds nothing for the next run.
TEST(FailedDisposals, ADisposalThatFailsOnceIsMadeByTheSameRun) {
  for (const char* fault : {"delete:1:EIO", "write:1:ENOSPC"}) {
    SCOPED_TRACE(fault);
    zarn_site s;
    const bool kill = std::string(fault).starts_with("delete");
    s.message(1, 200, 3, kill ? ATTR_KILL_SENT : 0, "One");
    // A route file that moves the packet: the next run could not read the message back.
    s.dir.write("Route.Ctl", "leave 200/3\r\n");
    run_result res =
        s.run_with({"-cRoute.Ctl"}, {std::string("ZARN_TEST_FAULT=") + fault});
    EXPECT_EQ(res.status, 2) << res.out << res.err;
    if (kill) {
      EXPECT_FALSE(s.dir.exists("Msg/1.MSG")) << res.out << res.err;
    } else {
      EXPECT_NE(get16(s.dir.read("Msg/1.MSG"), 186) & ATTR_SENT, 0) << res.out << res.err;
    }
    EXPECT_FALSE(s.dir.exists("Out/zarnpkt.jrnl"));
  }
}

// A disposal that a run retries (a message it found whole in its packet) and that
// fails once more is noted again: the message stays in its packet, is not packed again
// by this run nor the next, and the run after the failures disposes of it.
TEST(FailedDisposals, ADisposalThatFailsAgainIsNotedAgain) {
  zarn_site s;
  s.message(1, 200, 3, ATTR_KILL_SENT, "One");
  s.message(2, 200, 3, 0, "Two");
  s.dir.write("Route.Ctl", "");
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    // Every delete of the first two runs fails: the packer's and the run's own retry,
    // then the next run's.
    std::vector<std::string> env;
    if (run < 2) env.push_back("ZARN_TEST_FAULT=delete:1+:EIO");
    run_result res = s.run_with({"-cRoute.Ctl"}, env);
    EXPECT_EQ(res.status, run < 2 ? 2 : 0) << res.out << res.err;
    std::map<std::string, int> packed;
    for (const packed_message& m : parse_packet(s.dir.read("Out/00c80003.OUT")).messages)
      ++packed[m.subject];
    EXPECT_EQ(packed, (std::map<std::string, int>{{"One", 1}, {"Two", 1}})) << res.out;
    EXPECT_EQ(s.dir.exists("Msg/1.MSG"), run < 2);
    EXPECT_EQ(s.dir.exists("Out/zarnpkt.jrnl"), run < 2) << res.out << res.err;
  }
}

// A power cut while packing can leave a new packet whose header never reached the disk
// (it reads as zeros) and whole messages after it. The next run neither appends to
// that packet nor disposes of its messages: it sets the packet aside under a name the
// mailer never sends, says so, and packs the messages again, each once.
TEST(ZeroedPacketHeader, ItsMessagesArePackedAgainAndThePacketSetAside) {
  constexpr int MESSAGES = 55;
  zarn_site s;
  s.dir.write("Route.Ctl", "");
  // A run killed before the sync that would dispose of its messages: each is noted,
  // whole in the packet, not disposed of.
  bool killed = false;
  for (int n = 1; n <= 6 && !killed; ++n) {
    for (const std::string& f : s.dir.list("Out")) fs_remove(s.dir.at("Out/" + f));
    for (int m = 1; m <= MESSAGES; ++m)
      s.message(m, 200, 3, m % 2 ? ATTR_KILL_SENT : 0, "M" + std::to_string(m));
    s.run_with({"-cRoute.Ctl"}, {"ZARN_TEST_FAULT=sync:" + std::to_string(n) + ":KILL"});
    killed = s.dir.exists("Out/zarnpkt.jrnl") && s.dir.exists("Msg/1.MSG") &&
             s.dir.exists("Out/00c80003.OUT") &&
             parse_packet(s.dir.read("Out/00c80003.OUT")).messages.size() == MESSAGES;
  }
  ASSERT_TRUE(killed);
  std::string packet = s.dir.read("Out/00c80003.OUT");
  packet.replace(0, 58, std::string(58, '\0'));
  s.dir.write("Out/00c80003.OUT", packet);

  run_result res = s.run_with({"-cRoute.Ctl"});
  EXPECT_EQ(res.status, 2) << res.out << res.err;
  EXPECT_TRUE(contains_text(res.out, "Damaged packet header, set aside as ")) << res.out;
  EXPECT_EQ(s.dir.read("Out/00c80003.OUT.bad"), packet);
  parsed_packet p = parse_packet(s.dir.read("Out/00c80003.OUT"));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(get16(p.header, 18), 2);
  std::map<std::string, int> packed;
  for (const packed_message& m : p.messages) ++packed[m.subject];
  EXPECT_EQ(packed.size(), size_t(MESSAGES));
  for (const auto& [subject, copies] : packed) EXPECT_EQ(copies, 1) << subject;
  for (int m = 1; m <= MESSAGES; ++m) {
    const std::string name = "Msg/" + std::to_string(m) + ".MSG";
    if (m % 2)
      EXPECT_FALSE(s.dir.exists(name)) << m;
    else
      EXPECT_NE(get16(s.dir.read(name), MSG_ATTRIBUTE_OFFSET) & ATTR_SENT, 0) << m;
  }
  EXPECT_FALSE(s.dir.exists("Out/zarnpkt.jrnl"));
  // Nothing more is made of it.
  res = s.run_with({"-cRoute.Ctl"});
  EXPECT_EQ(res.status, 0) << res.out << res.err;
  EXPECT_EQ(parse_packet(s.dir.read("Out/00c80003.OUT")).messages.size(),
            size_t(MESSAGES));
}

// Nor is a packet whose header reads as zeros appended to when no journal names it:
// the message waits, reported.
TEST(ZeroedPacketHeader, APacketOfZerosIsNeverAppendedTo) {
  zarn_site s;
  const std::string zeros = std::string(58, '\0') + std::string(2, '\0');
  s.dir.write("Out/00c80003.OUT", zeros);
  s.message(1, 200, 3, 0, "One");
  run_result res = s.run("");
  EXPECT_EQ(res.status, 2) << res.out << res.err;
  EXPECT_TRUE(contains_text(res.out, "Not a packet: ")) << res.out;
  EXPECT_EQ(s.dir.read("Out/00c80003.OUT"), zeros);
  EXPECT_EQ(get16(s.dir.read("Msg/1.MSG"), MSG_ATTRIBUTE_OFFSET) & ATTR_SENT, 0);
}

// An attach whose files cannot be listed (its flow file is a link, a FIFO or a
// directory; its wildcard finds a name with a control character) is not packed: sent
// without its files it could never be disposed of, and every run would pack it again.
// It waits, reported, and the other messages go.
TEST(FailedDisposals, AnAttachWhoseFilesCannotBeListedIsNotPacked) {
  struct row {
    const char* name;
    const char* subject;
    std::function<void(const zarn_site&)> plant;
  };
  const row rows[] = {
      {"flow file a symbolic link", "A.TXT",
       [](const zarn_site& s) {
         s.dir.write("elsewhere", "");
         ASSERT_EQ(::symlink(s.dir.at("elsewhere").c_str(),
                             s.dir.at("Out/00c80003.DLO").c_str()),
                   0);
       }},
      {"flow file a FIFO", "A.TXT",
       [](const zarn_site& s) {
         ASSERT_EQ(::mkfifo(s.dir.at("Out/00c80003.DLO").c_str(), 0644), 0);
       }},
      {"a line end in a name the wildcard finds", "D/*.TXT",
       [](const zarn_site& s) { s.dir.write("D/B\n#X.TXT", "b"); }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    zarn_site s;
    s.time_limit = 10;
    s.dir.write("A.TXT", "an attached file\r\n");
    r.plant(s);
    s.message(1, 200, 3, ATTR_FILE_ATTACHED | ATTR_LOCAL | ATTR_KILL_SENT, r.subject);
    s.message(2, 200, 3, ATTR_KILL_SENT, "Plain");
    for (int run = 0; run < 2; ++run) {
      run_result res = s.run("");
      EXPECT_EQ(res.status, 2) << res.out << res.err;
    }
    std::vector<std::string> subjects;
    for (const char* packet : {"Out/00c80003.DUT", "Out/00c80003.OUT"})
      if (s.dir.exists(packet))
        for (const packed_message& m : parse_packet(s.dir.read(packet)).messages)
          subjects.push_back(m.subject);
    EXPECT_EQ(subjects, std::vector<std::string>{"Plain"});
    EXPECT_TRUE(s.dir.exists("Msg/1.MSG"));
    EXPECT_FALSE(s.dir.exists("Msg/2.MSG"));
  }
}

}  // namespace

}  // namespace zarn::test
