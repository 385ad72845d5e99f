// Zarn beside a running mailer: the real binkd sends what Zarn leaves in the outbound to
// a second binkd on loopback while Zarn keeps packing and renaming the same node's
// packets. Every message must arrive whole and once: the busy flags keep Zarn and the
// mailer off each other's files.
//
// A missing binkd skips the test (Debian package binkd); with ZARN_REQUIRE_PEERS set
// (CI installs every peer) it fails instead. The daemons run unprivileged on ports the
// system hands out, with their configuration in the scratch directory.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "netmail/message.h"
#include "platform/ascii.h"
#include "support/e2e.h"

namespace zarn::test {

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int ROUNDS = 30;  // runs of Zarn while the mailer works
constexpr int MESSAGES_PER_ROUND = 2;
constexpr auto DRAIN_LIMIT = std::chrono::seconds(25);

std::string find_binkd() {
  std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
  dirs += ":/usr/sbin:/usr/local/sbin:/sbin";
  std::stringstream list(dirs);
  std::string dir;
  while (std::getline(list, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/binkd";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// A loopback port nobody listens on now.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

bool port_open(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// One binkd started by the test, in a process group of its own, stopped with it.
class daemon {
 public:
  daemon(const std::string& binkd, const std::string& mode, const std::string& config,
         const std::string& log) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      ::execl(binkd.c_str(), binkd.c_str(), mode.c_str(), config.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid_ > 0) ::setpgid(pid_, pid_);
  }
  ~daemon() { stop(); }
  daemon(const daemon&) = delete;
  daemon& operator=(const daemon&) = delete;

  bool started() const { return pid_ > 0; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// The sender's rate limit stretches each session over several runs of Zarn.
std::string config(const std::string& root, const std::string& address, int port,
                   const std::string& peer, const std::string& peer_host,
                   const std::string& limit) {
  std::ostringstream c;
  c << "domain fidonet " << root << "/out 1\n"
    << "address " << address << "@fidonet\n"
    << "sysname \"test\"\nsysop \"test\"\nlocation \"loopback\"\nnodeinfo 1,TCP,BINKP\n"
    << "inbound " << root << "/in\n"
    << "inbound-nonsecure " << root << "/in\n"
    << "temp-inbound " << root << "/tmp\n"
    << "log " << root << "/binkd.log\nloglevel 4\nconlog 0\n"
    << "pid-file " << root << "/binkd.pid\n"
    << "iport " << port << "\nlisten 127.0.0.1\n"
    << "call-delay 1\nrescan-delay 1\n"
    << "node " << peer << "@fidonet " << limit << peer_host << " loopback\n";
  return c.str();
}

std::string message_text(int id) {
  // Long enough that a session takes a moment, so runs fall into sessions.
  return "Message " + std::to_string(id) + "\r" + std::string(4000, 'x') + "\r";
}

bool is_outbound_work(const std::string& name) {
  if (name.size() != 12 || name[8] != '.') return false;
  std::string ext = name.substr(9);
  platform::upper_case(ext);
  return ext == "OUT" || ext == "CUT" || ext == "BSY" || ext == "CSY" || ext == "FLO" ||
         ext == "CLO";
}

}  // namespace

TEST(Binkd, EveryMessageArrivesWholeAndOnceWhileZarnWorks) {
  const std::string binkd = find_binkd();
  if (binkd.empty()) {
    if (std::getenv("ZARN_REQUIRE_PEERS"))
      FAIL() << "binkd is not installed (apt-get install binkd), and ZARN_REQUIRE_PEERS "
                "asks for every peer";
    GTEST_SKIP() << "binkd is not installed: apt-get install binkd to run this test "
                    "against the real mailer";
  }
  const int port_a = free_port(), port_b = free_port();
  ASSERT_GT(port_a, 0);
  ASSERT_GT(port_b, 0);

  scratch_dir dir;
  // Our system 1:100/1 (Zarn and the sending binkd share a/out); 1:200/3 receives.
  for (const char* d : {"a/out", "a/in", "a/tmp", "b/out", "b/in", "b/tmp", "Msg"})
    dir.mkdir(d);
  dir.write("a/binkd.cfg", config(dir.at("a"), "1:100/1", port_a, "1:200/3",
                                  "127.0.0.1:" + std::to_string(port_b), "-bw 100k "));
  dir.write("b/binkd.cfg", config(dir.at("b"), "1:200/3", port_b, "1:100/1", "-", ""));
  dir.write("Velmo.Prm", param_file_v16({{1, 100, 1}}));

  daemon receiver(binkd, "-s", dir.at("b/binkd.cfg"), dir.at("b/console.log"));
  ASSERT_TRUE(receiver.started());
  auto deadline = clock_type::now() + std::chrono::seconds(5);
  while (!port_open(port_b) && clock_type::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(port_open(port_b)) << dir.read("b/binkd.log") << dir.read("b/console.log");
  daemon sender(binkd, "-c", dir.at("a/binkd.cfg"), dir.at("a/console.log"));
  ASSERT_TRUE(sender.started());

  // Zarn packs new messages and turns the node's packets crash and back, round after
  // round, while the sender calls and sends them.
  const std::vector<std::string> args = {"-iVelmo.Prm", "-mMsg", "-ha/out",
                                         "-z1",         "-q",    "-cRoute.Ctl"};
  int next_id = 1;
  int busy_reports = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    for (int i = 0; i < MESSAGES_PER_ROUND; ++i, ++next_id) {
      stored_message m;
      m.dest_net = 200;
      m.dest_node = 3;
      m.attribute = ATTR_KILL_SENT;
      m.subject = "Round " + std::to_string(round);
      m.text = message_text(next_id);
      dir.write("Msg/" + std::to_string(next_id) + ".MSG", m.bytes());
    }
    dir.write("Route.Ctl", round % 2 ? "uncm 200/3\r\n" : "normcm 200/3\r\n");
    run_result res = run_zarn(args, dir.path());
    ASSERT_EQ(res.status, 0) << res.out << res.err;
    if (res.out.find("Node 1:200/3 busy, skipped") != std::string::npos) ++busy_reports;
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + 20 * (round % 5)));
  }
  const int messages = next_id - 1;

  // Then until Zarn has packed what it left for later and the mailer has sent it all.
  dir.write("Route.Ctl", "");
  deadline = clock_type::now() + DRAIN_LIMIT;
  bool drained = false;
  while (!drained && clock_type::now() < deadline) {
    run_result res = run_zarn(args, dir.path());
    ASSERT_EQ(res.status, 0) << res.out << res.err;
    drained = true;
    if (!dir.list("Msg").empty()) drained = false;
    for (const std::string& name : dir.list("a/out"))
      if (is_outbound_work(name)) drained = false;
    if (!drained) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  sender.stop();
  receiver.stop();
  ASSERT_TRUE(drained) << "outbound not sent in time; sender log:\n"
                       << dir.read("a/binkd.log");

  std::map<std::string, int> seen;  // message text -> times received
  int packets = 0;
  for (const std::string& name : dir.list("b/in")) {
    SCOPED_TRACE(name);
    std::string bytes = dir.read("b/in/" + name);
    parsed_packet p = parse_packet(bytes);
    ++packets;
    EXPECT_TRUE(p.ok) << "a packet arrived cut or unterminated (" << bytes.size()
                      << " bytes)";
    for (const packed_message& m : p.messages) {
      EXPECT_EQ(m.dest_net, 200);
      EXPECT_EQ(m.dest_node, 3);
      ++seen[m.text];
    }
  }
  EXPECT_GT(packets, 0);
  for (int id = 1; id <= messages; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(seen[message_text(id)], 1);
  }
  EXPECT_EQ(int(seen.size()), messages);
  // Not asserted (the timing is the machine's), but shown: how often Zarn met the mailer.
  std::printf("%d messages in %d packets; Zarn found the node busy in %d of %d rounds\n",
              messages, packets, busy_reports, ROUNDS);
}

}  // namespace zarn::test

namespace zarn::test {

namespace {

// A binkd configuration of `address` with the peer `peer` (host "-": it calls in) and
// the session password `password`.
std::string point_config(const std::string& root, const std::string& address, int port,
                         const std::string& peer, const std::string& peer_host,
                         const std::string& password, bool deletedirs) {
  std::ostringstream c;
  c << "domain fidonet " << root << "/out 1\n"
    << "address " << address << "@fidonet\n"
    << "sysname \"test\"\nsysop \"test\"\nlocation \"loopback\"\nnodeinfo 1,TCP,BINKP\n"
    << "inbound " << root << "/in\n"
    << "inbound-nonsecure " << root << "/in\n"
    << "temp-inbound " << root << "/tmp\n"
    << "log " << root << "/binkd.log\nloglevel 4\nconlog 0\n"
    << "pid-file " << root << "/binkd.pid\n"
    << "iport " << port << "\nlisten 127.0.0.1\n"
    << (deletedirs ? "deletedirs\n" : "") << "node " << peer << "@fidonet " << peer_host
    << " " << password << "\n";
  return c.str();
}

}  // namespace

// binkd as our node 1:100/1 (sharing the outbound with Zarn) hands our point 1:100/1.7
// its mail when the point's binkd polls: the packets of every flavour and the attached
// file Zarn left in the point's directory arrive whole, once; binkd then removes the
// emptied directory (deletedirs), and the next run of Zarn makes it again.
TEST(Binkd, OurPointPollsAndGetsItsMail) {
  const std::string binkd = find_binkd();
  if (binkd.empty()) {
    if (std::getenv("ZARN_REQUIRE_PEERS"))
      FAIL() << "binkd is not installed (apt-get install binkd), and ZARN_REQUIRE_PEERS "
                "asks for every peer";
    GTEST_SKIP() << "binkd is not installed: apt-get install binkd to run this test "
                    "against the real mailer";
  }
  const int port_boss = free_port(), port_point = free_port();
  ASSERT_GT(port_boss, 0);
  ASSERT_GT(port_point, 0);

  scratch_dir dir;
  for (const char* d : {"a/out", "a/in", "a/tmp", "b/out", "b/in", "b/tmp", "Msg"})
    dir.mkdir(d);
  dir.write("a/binkd.cfg", point_config(dir.at("a"), "1:100/1", port_boss, "1:100/1.7",
                                        "-", "pointpw", true));
  dir.write("b/binkd.cfg",
            point_config(dir.at("b"), "1:100/1.7", port_point, "1:100/1",
                         "127.0.0.1:" + std::to_string(port_boss), "pointpw", false));
  dir.write("Velmo.Prm", param_file_v16({{1, 100, 1}}));
  dir.write("REPORT.TXT", "the attached report\n");
  const std::vector<std::string> args = {"-iVelmo.Prm", "-mMsg", "-ha/out", "-z1", "-q"};

  auto write = [&](int number, int attribute, const std::string& subject) {
    stored_message m;
    m.dest_net = 100;
    m.dest_node = 1;
    m.attribute = attribute | ATTR_LOCAL | ATTR_KILL_SENT;
    m.subject = subject;
    m.text = "\x01TOPT 7\r" + message_text(number);
    dir.write("Msg/" + std::to_string(number) + ".MSG", m.bytes());
  };
  write(1, 0, "Normal");
  write(2, ATTR_CRASH, "Crash");
  write(3, ATTR_FILE_ATTACHED, dir.at("REPORT.TXT"));
  run_result r = run_zarn(args, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_FALSE(dir.list("a/out/00640001.pnt").empty());

  daemon boss(binkd, "-s", dir.at("a/binkd.cfg"), dir.at("a/console.log"));
  ASSERT_TRUE(boss.started());
  auto deadline = clock_type::now() + std::chrono::seconds(5);
  while (!port_open(port_boss) && clock_type::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(port_open(port_boss)) << dir.read("a/binkd.log");

  // The point polls its boss, once per round, until its mail is there.
  std::map<std::string, int> seen;
  bool report = false;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    deadline = clock_type::now() + DRAIN_LIMIT;
    while (dir.exists("a/out/00640001.pnt") && clock_type::now() < deadline) {
      run_result poll =
          run_program(binkd, {"-p", "-P", "1:100/1@fidonet", dir.at("b/binkd.cfg")},
                      dir.path(), {}, 20);
      EXPECT_EQ(poll.status, 0) << poll.out << poll.err << dir.read("b/binkd.log");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Sent, deleted, and the directory removed once empty.
    ASSERT_FALSE(dir.exists("a/out/00640001.pnt"))
        << ::testing::PrintToString(dir.list("a/out/00640001.pnt"))
        << dir.read("a/binkd.log");
    for (const std::string& name : dir.list("b/in")) {
      std::string bytes = dir.read("b/in/" + name);
      if (name == "REPORT.TXT") {
        EXPECT_EQ(bytes, "the attached report\n");
        report = true;
        continue;
      }
      parsed_packet p = parse_packet(bytes);
      EXPECT_TRUE(p.ok) << name;
      EXPECT_EQ(get16(bytes, 52), 7) << name;  // addressed to the point
      for (const packed_message& m : p.messages) ++seen[m.text];
      ::unlink(dir.at("b/in/" + name).c_str());
    }
    if (round == 0) {
      // The next run makes the point's directory again for new mail.
      write(4, 0, "After deletedirs");
      r = run_zarn(args, dir.path());
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      ASSERT_TRUE(dir.exists("a/out/00640001.pnt/00000007.OUT")) << r.out;
    }
  }
  boss.stop();
  EXPECT_TRUE(report);
  for (int id = 1; id <= 4; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(seen["\x01TOPT 7\r" + message_text(id)], 1);
  }
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_TRUE(dir.list("Msg").empty());
}

}  // namespace zarn::test
