// Busy flags end to end: a node whose flag another program holds is left alone by every
// command family while the others are handled; stale flags go; Zarn leaves none behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "netmail/message.h"
#include "platform/ascii.h"
#include "support/e2e.h"

namespace zarn::test {

namespace {

// The busy node 1:200/3 and the free node 1:200/4, both in net 200 of host 200/0.
const std::string BUSY = "00c80003";
const std::string FREE = "00c80004";
// A flag of a process that lives as long as the test: process 1.
const std::string LIVE_FLAG = "1\n";

// A packet from 100/1 to net/node holding one message with `text`.
std::string packet(int net, int node, const std::string& text) {
  packed_message m;
  m.dest_net = net;
  m.dest_node = node;
  m.text = text;
  return packet_bytes(packet_header(100, 1, net, node, {95, 2, 5, 14, 7, 9}), {m});
}

// A stand-in for ARCA: exits with the status in arc.status if there is one, else
// appends every listed file to the bundle and deletes it.
const char* const STAND_IN =
    "#!/bin/sh\n"
    "if [ -f arc.status ]; then exit \"$(cat arc.status)\"; fi\n"
    "bundle=$1; shift\n"
    "for w in \"$@\"; do\n"
    "  [ \"$w\" = /D ] || { cat \"$w\" >> \"$bundle\" && rm -f \"$w\"; }\n"
    "done\n";

// Our system 1:100/1 with messages in Msg/, the outbound in Out/ and the stand-in ARCA;
// its runs go without -q.
struct site : zarn_site {
  site() {
    quiet = false;
    dir.write("ARCA", STAND_IN);
    ::chmod(dir.at("ARCA").c_str(), 0755);
  }
  // The outbound files of one node base name, by name in upper case.
  std::map<std::string, std::string> node_files(const std::string& base) const {
    std::map<std::string, std::string> files;
    for (const auto& [name, content] : dir.snapshot("Out"))
      if (platform::upper_cased(name).rfind(platform::upper_cased(base), 0) == 0)
        files[platform::upper_cased(name)] = content;
    return files;
  }
  // The extensions of those files.
  std::set<std::string> node_extensions(const std::string& base) const {
    std::set<std::string> exts;
    for (const auto& [name, content] : node_files(base)) exts.insert(name.substr(9));
    return exts;
  }
  bool has(const std::string& rel) const {
    for (const auto& [name, content] : dir.snapshot("Out"))
      if (platform::upper_cased("Out/" + name) == platform::upper_cased(rel)) return true;
    return false;
  }
  std::vector<std::string> flags() const {
    std::vector<std::string> names;
    for (const std::string& name : dir.list("Out"))
      if (name.size() > 4 && name.substr(name.size() - 4) == ".bsy")
        names.push_back(name);
    return names;
  }
};

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

}  // namespace

// Every family of commands, each with the same files laid out for both nodes: the busy
// node's files, flag included, stay byte for byte, the free node's change.
TEST(BusyRun, EveryCommandFamilyLeavesTheBusyNodeAlone) {
  struct row {
    const char* name;
    std::string route;
    std::vector<std::string> switches;
    std::map<std::string, std::string> files;  // extension -> content, for both nodes
    int messages;                              // stored messages for each node
    std::set<std::string> free_after;          // the free node's extensions afterwards
  };
  const std::string pkt3 = packet(200, 3, "three"), pkt4 = packet(200, 4, "four");
  const std::vector<row> rows = {
      {"packer", "", {}, {}, 1, {"OUT"}},
      {"requests", "", {}, {}, -1, {"REQ"}},
      {"-f", "", {"-f"}, {{"NOT", "pkt"}, {"NFO", "C:\\A.TXT\r\n"}}, 0, {"OUT", "FLO"}},
      {"normhold",
       "normhold 200/3 200/4\r\n",
       {},
       {{"OUT", "pkt"}, {"FLO", ""}},
       0,
       {"HUT", "HLO"}},
      {"uncm into an existing packet",
       "uncm 200/3 200/4\r\n",
       {},
       {{"CUT", "pkt"},
        {"OUT", "pkt"},
        {"CLO", "C:\\A.TXT\r\n"},
        {"FLO", "C:\\B.TXT\r\n"}},
       0,
       {"OUT", "FLO"}},
      {"leave",
       "leave 200/3 200/4\r\n",
       {},
       {{"OUT", "pkt"}, {"REQ", "FILES\r\n"}},
       0,
       {"NOT", "NRQ"}},
      {"send",
       "send 200/3 200/4\r\n",
       {},
       {{"NOT", "pkt"}, {"NRQ", "FILES\r\n"}},
       0,
       {"OUT", "REQ"}},
      {"docm", "docm\r\n", {}, {{"NCT", "pkt"}, {"NCO", ""}}, 0, {"CUT", "CLO"}},
      {"poll", "poll 200/3 200/4\r\n", {}, {}, 0, {"FLO"}},
      {"hostroute", "hostroute\r\n", {}, {{"OUT", "pkt"}}, 0, {}},
      {"arccm", "arccm 200/4 200/3\r\n", {}, {{"OUT", "pkt"}}, 0, {"CLO"}},
      {"onecm", "onecm 200/all\r\n", {}, {{"OUT", "pkt"}, {"FLO", ""}}, 0, {"CLO"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    site s;
    for (const auto& [ext, content] : r.files) {
      s.dir.write("Out/" + BUSY + "." + ext, content == "pkt" ? pkt3 : content);
      s.dir.write("Out/" + FREE + "." + ext, content == "pkt" ? pkt4 : content);
    }
    if (r.messages > 0) {
      s.message(1, 200, 3);
      s.message(2, 200, 4);
    } else if (r.messages < 0) {
      s.message(1, 200, 3, ATTR_FILE_REQUEST, "FILES.LST");
      s.message(2, 200, 4, ATTR_FILE_REQUEST, "FILES.LST");
    }
    s.dir.write("Out/" + BUSY + ".bsy", LIVE_FLAG);
    auto busy_before = s.node_files(BUSY);
    std::string msg1 = s.dir.read("Msg/1.MSG");
    std::string msg2 = s.dir.read("Msg/2.MSG");

    run_result res = s.run(r.route, r.switches);
    EXPECT_EQ(res.status, 0) << res.out << res.err;
    EXPECT_EQ(count(res.out, "Node 1:200/3 busy, skipped\n"), 1u) << res.out;
    EXPECT_EQ(s.node_files(BUSY), busy_before);
    EXPECT_EQ(s.node_extensions(FREE), r.free_after) << res.out;
    if (r.messages != 0) {
      EXPECT_NE(s.dir.read("Msg/2.MSG"), msg2);  // marked sent or deleted
    }
    if (std::string(r.name) == "hostroute") {
      EXPECT_TRUE(s.has("Out/00c80000.OUT"));
    }
    EXPECT_EQ(s.dir.read("Msg/1.MSG"), msg1);  // neither packed nor disposed of
    EXPECT_EQ(s.flags(), std::vector<std::string>{BUSY + ".bsy"});
    EXPECT_FALSE(res.out.find("1:200/4 busy") != std::string::npos) << res.out;
  }
}

TEST(BusyRun, BusyArchiveTargetLeavesTheWholeLineUndone) {
  site s;
  s.dir.write("Out/" + BUSY + ".OUT", packet(200, 3, "three"));
  s.dir.write("Out/" + BUSY + ".FLO", "");
  s.dir.write("Out/" + FREE + ".OUT", packet(200, 4, "four"));
  s.dir.write("Out/" + BUSY + ".bsy", LIVE_FLAG);
  auto before = s.dir.snapshot("Out");
  run_result res = s.run("arccm 200/3 200/4\r\n");
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(count(res.out, "Node 1:200/3 busy, skipped\n"), 1u) << res.out;
  EXPECT_EQ(s.dir.snapshot("Out"), before);
}

TEST(BusyRun, BusyHostKeepsItsNetsPacketsWhereTheyAre) {
  site s;
  s.dir.write("Out/" + FREE + ".OUT", packet(200, 4, "four"));
  s.dir.write("Out/012c0005.OUT", packet(300, 5, "five"));
  s.dir.write("Out/00c80000.bsy", LIVE_FLAG);
  run_result res = s.run("hostroute\r\n");
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(count(res.out, "Node 1:200/0 busy, skipped\n"), 1u) << res.out;
  EXPECT_TRUE(s.has("Out/" + FREE + ".OUT"));
  EXPECT_FALSE(s.has("Out/00c80000.OUT"));
  EXPECT_FALSE(s.has("Out/012c0005.OUT"));  // net 300's host is free
  EXPECT_TRUE(s.has("Out/012c0000.OUT"));
  EXPECT_EQ(s.flags(), std::vector<std::string>{"00c80000.bsy"});
}

TEST(BusyRun, StaleFlagIsRemovedAndTheNodeHandled) {
  for (const std::string& content : {dead_pid() + "\n", std::string("1\n")}) {
    SCOPED_TRACE(content);
    site s;
    s.dir.write("Out/" + BUSY + ".OUT", packet(200, 3, "three"));
    s.dir.write("Out/" + BUSY + ".bsy", content);
    if (content == "1\n") {
      // Alive, but older than the age the configuration gives.
      s.dir.write("Zarn.CFG", "bsyage 30\r\n");
      int64_t old = int64_t(time(nullptr)) - 31 * 60;
      s.dir.set_times("Out/" + BUSY + ".bsy", old, old);
    }
    run_result res = s.run("normhold 200/3\r\n");
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(count(res.out, "Stale busy flag Out\\" + BUSY + ".bsy removed\n"), 1u)
        << res.out;
    EXPECT_EQ(count(res.out, "busy, skipped"), 0u);
    EXPECT_TRUE(s.has("Out/" + BUSY + ".HUT"));
    EXPECT_TRUE(s.flags().empty());
  }
}

TEST(BusyRun, FlagOlderThanTheDefaultAgeIsStale) {
  site s;
  s.dir.write("Out/" + BUSY + ".OUT", packet(200, 3, "three"));
  s.dir.write("Out/" + BUSY + ".bsy", "1\n");
  int64_t t = int64_t(time(nullptr)) - 719 * 60;
  s.dir.set_times("Out/" + BUSY + ".bsy", t, t);
  EXPECT_EQ(count(s.run("normhold 200/3\r\n").out, "busy, skipped"), 1u);
  t = int64_t(time(nullptr)) - 721 * 60;
  s.dir.set_times("Out/" + BUSY + ".bsy", t, t);
  run_result res = s.run("normhold 200/3\r\n");
  EXPECT_EQ(count(res.out, "Stale busy flag"), 1u) << res.out;
  EXPECT_TRUE(s.has("Out/" + BUSY + ".HUT"));
}

// One run at a time per outbound: a run that finds the run lock held waits for it up to
// "locktimeout" seconds and then ends with status 3, having touched nothing; a lock file
// a killed run left (no one holds its lock) is taken as it is, and goes at the run's end.
TEST(BusyRun, ASecondRunWaitsForTheRunLockThenEndsUntouched) {
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "held by another" : "left by a killed run");
    site s;
    s.dir.write("Zarn.CFG", "locktimeout 1\r\n");
    s.message(1, 200, 3);
    s.dir.write("Out/" + BUSY + ".bsy", dead_pid() + "\n");
    s.dir.write("Out/zarnrun.lock", "");
    const int fd = ::open(s.dir.at("Out/zarnrun.lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (held) {
      ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    s.dir.write("Route.Ctl", "normhold 200/3\r\n");
    const std::map<std::string, std::string> before = s.dir.snapshot();
    run_result res = s.run_with({"-cRoute.Ctl"});
    ::close(fd);
    if (held) {
      EXPECT_EQ(res.status, 3) << res.out;
      EXPECT_TRUE(contains_text(res.out,
                                "Another run holds Out\\zarnrun.lock: waiting up to 1 "
                                "seconds\n"))
          << res.out;
      EXPECT_TRUE(contains_text(res.out,
                                "\nAnother run holds Out\\zarnrun.lock: gave up after 1 "
                                "seconds, nothing done\n"))
          << res.out;
      EXPECT_EQ(s.dir.snapshot(), before);  // not even the stale flag went
    } else {
      EXPECT_EQ(res.status, 0) << res.out;
      EXPECT_FALSE(contains_text(res.out, "zarnrun.lock")) << res.out;
      EXPECT_EQ(s.node_extensions(BUSY), (std::set<std::string>{"HUT"}));
      EXPECT_FALSE(s.dir.exists("Out/zarnrun.lock"));
    }
  }
}

// Zarn's own flags go whatever way the run ends.
TEST(BusyRun, NoFlagIsLeftAfterAnyRun) {
  {
    SCOPED_TRACE("normal run through every family");
    site s;
    s.message(1, 200, 4);
    s.dir.write("Out/" + BUSY + ".OUT", packet(200, 3, "three"));
    run_result res = s.run(
        "normcm 200/3\r\nuncm 200/3\r\npoll 200/3\r\nleave 200/3\r\nsend 200/3\r\n"
        "hostroute\r\n");
    EXPECT_EQ(res.status, 0) << res.out;
    EXPECT_TRUE(s.has("Out/00c80000.OUT")) << res.out;
    EXPECT_TRUE(s.flags().empty());
  }
  {
    SCOPED_TRACE("error stop in the packer");
    site s;
    s.message(1, 200, 4);
    s.dir.mkdir("Out/" + FREE + ".OUT");  // the packet cannot be created
    run_result res = s.run("");
    EXPECT_EQ(res.status, 1);
    EXPECT_NE(res.out.find("Can't create OUT file"), std::string::npos) << res.out;
    EXPECT_TRUE(s.flags().empty());
  }
  for (const std::string& archiver : {std::string("fails"), std::string("missing")}) {
    SCOPED_TRACE("archiver " + archiver);
    site s;
    s.dir.write("Out/" + FREE + ".OUT", packet(200, 4, "four"));
    s.dir.write("Out/" + BUSY + ".OUT", packet(200, 3, "three"));
    std::vector<std::string> env;
    if (archiver == "fails") {
      s.dir.write("arc.status", "3");
    } else {
      ::unlink(s.dir.at("ARCA").c_str());
      env.push_back("PATH=/nonexistent");
    }
    run_result res = s.run("arccm 200/4 200/3\r\nonecm 200/all\r\n", {}, env);
    EXPECT_EQ(res.status, 2);
    EXPECT_NE(res.out.find(archiver == "fails" ? "ARC err#3" : "ARC err#-1"),
              std::string::npos)
        << res.out;
    EXPECT_TRUE(s.flags().empty());
  }
  {
    SCOPED_TRACE("error stop in hostroute, holding the node and its host");
    site s;
    s.dir.write("Out/" + FREE + ".OUT", packet(200, 4, "four"));
    s.dir.mkdir("Out/00c80000.OUT");
    run_result res = s.run("hostroute\r\n");
    EXPECT_EQ(res.status, 1) << res.out;
    EXPECT_TRUE(s.flags().empty());
  }
}

// A run ended from outside (Ctrl-C, cron's kill) while it holds a flag, here while it
// waits for the archiver: the flag goes with it, and it still dies of the signal.
TEST(BusyRun, FlagsGoWhenASignalEndsTheRun) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    site s;
    s.dir.write("ARCA", "#!/bin/sh\n: > started\nexec sleep 30\n");
    s.dir.write("Out/" + FREE + ".OUT", packet(200, 4, "four"));
    s.dir.write("Route.Ctl", "arccm 200/4\r\n");
    const std::string zarn = zarn_binary();
    pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      for (int s2 : {SIGTERM, SIGINT, SIGHUP}) signal(s2, SIG_DFL);
      int fd = open("/dev/null", O_WRONLY);
      dup2(fd, 1);
      dup2(fd, 2);
      if (chdir(s.dir.path().c_str()) != 0) _exit(126);
      execl(zarn.c_str(), "zarn", "-iVelmo.Prm", "-mMsg", "-hOut", "-z1", "-cRoute.Ctl",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    setpgid(pid, pid);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!s.dir.exists("started") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(s.dir.exists("started"));
    EXPECT_EQ(s.flags(), std::vector<std::string>{FREE + ".bsy"});
    kill(-pid, sig);  // Zarn and the archiver it waits for
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_TRUE(s.flags().empty());
  }
}

}  // namespace zarn::test
