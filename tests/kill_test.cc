// Killed runs: Zarn is killed (SIGKILL) at many moments of a large schedule, packing a
// full message directory and running a route file of every command family, and then
// run again to its end. Nothing may be lost or stranded: every message is in a packet,
// a bundle or a request file, every packet reads whole, no temporary packet and no
// unlisted bundle is left. Messages sent twice are counted and reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/delivery.h"
#include "support/e2e.h"

namespace zarn::test {

namespace {

constexpr int MESSAGE_COUNT = 300;

struct destination {
  int zone, net, node;
};
// Our system is 1:100/1 in zone 1.
const std::vector<destination> DESTINATIONS = [] {
  std::vector<destination> d;
  for (int node = 1; node <= 10; ++node) d.push_back({1, 2, node});
  for (int node = 1; node <= 5; ++node) d.push_back({1, 200, node});
  for (int node = 1; node <= 5; ++node) d.push_back({1, 300, node});
  for (int node = 1; node <= 3; ++node) d.push_back({2, 500, node});
  return d;
}();

// The kinds of message, taken in turn.
const int KIND_ATTRIBUTES[] = {0,
                               CRASH,
                               HOLD,
                               KILL_SENT,
                               IN_TRANSIT,
                               FILE_ATTACHED | LOCAL,
                               FILE_REQUEST,
                               UPDATE_REQUEST,
                               IS_RETURN_RECEIPT,
                               KILL_SENT | CRASH};
constexpr int KINDS = int(sizeof KIND_ATTRIBUTES / sizeof KIND_ATTRIBUTES[0]);

struct planned_message {
  int number;
  destination to;
  int attribute;
  std::string request;  // the name a request message asks for
};

std::vector<planned_message> plan_messages() {
  std::vector<planned_message> plan;
  for (int n = 1; n <= MESSAGE_COUNT; ++n) {
    planned_message m{n, DESTINATIONS[size_t(n) % DESTINATIONS.size()],
                      KIND_ATTRIBUTES[n % KINDS], ""};
    if (m.attribute & (FILE_REQUEST | UPDATE_REQUEST))
      m.request = "R" + std::to_string(n) + ".ZIP";
    plan.push_back(m);
  }
  return plan;
}

const char* const ROUTE_FILE =
    "password 2/1 secret\r\n"
    "poll 1:400/1\r\n"
    "arccm 1:300/1 300/2 300/3\r\n"
    "onehold 300/all\r\n"
    "route-to 1:2/9 2/10\r\n"
    "leave 2/5\r\n"
    "send 2/5\r\n"
    "normhold 2/6\r\n"
    "unhold 2/6\r\n"
    "normcm 2/7\r\n"
    "uncm 2/7\r\n"
    "leave 2/8\r\n"
    "docm\r\n"
    "hostroute\r\n";

const std::vector<std::string> OUTBOUND = {"Out", "Out.002"};

struct big_site {
  scratch_dir dir;
  std::vector<planned_message> plan = plan_messages();
  std::vector<std::string> args;

  bool keep = false;  // -k: packed messages are listed, not deleted

  explicit big_site(bool with_route, bool keep_messages = false) : keep(keep_messages) {
    dir.write("Velmo.Prm", param_file_v16({{1, 100, 1}}));
    dir.mkdir("Msg");
    dir.mkdir("Out");
    dir.mkdir("Out.002");
    dir.write("ATT.TXT", "an attached file\r\n");
    dir.write("Route.Ctl", with_route ? ROUTE_FILE : "");
    for (const planned_message& p : plan) {
      stored_message m;
      m.dest_net = p.to.net;
      m.dest_node = p.to.node;
      m.attribute = p.attribute;
      m.subject = !p.request.empty()              ? p.request
                  : (p.attribute & FILE_ATTACHED) ? "ATT.TXT"
                                                  : "Message " + std::to_string(p.number);
      if (p.attribute & IN_TRANSIT) m.orig_net = 9, m.orig_node = 9;
      std::string intl = p.to.zone == 1 ? ""
                                        : "\x01INTL " + std::to_string(p.to.zone) + ":" +
                                              std::to_string(p.to.net) + "/" +
                                              std::to_string(p.to.node) + " 1:100/1\r";
      // Every 40th message is large, so that its packing spans several writes.
      std::string filler(p.number % 40 == 0 ? 150000 : 300, 'x');
      m.text = intl + "Body " + message_token(p.number) + "\r" + filler + "\r";
      dir.write("Msg/" + std::to_string(p.number) + ".MSG", m.bytes());
    }
    args = {"-iVelmo.Prm", "-mMsg", "-hOut", "-z1", "-q", "-cRoute.Ctl"};
    if (keep) args.push_back("-k");
  }

  std::vector<std::string> env(std::vector<std::string> more = {}) const {
    more.push_back("TZ=UTC0");
    more.push_back("PATH=" + source_dir() + "/contrib/archivers:/usr/bin:/bin");
    return more;
  }

  run_result run(const std::vector<std::string>& more = {}) const {
    return run_zarn(args, dir.path(), env(more));
  }

  // Runs until a run leaves no node alone as busy. A killed run's flag names its
  // process, which is gone; but among the many processes of these tests its id may
  // already be another's for a moment, and the node waits for that one to end.
  run_result run_to_completion() const {
    run_result r;
    for (int attempt = 0; attempt < 10; ++attempt) {
      r = run();
      if (r.status != 0 || r.out.find("busy, skipped") == std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return r;
  }

  // Starts Zarn in a process group of its own and kills the group after `delay`.
  void run_killed_after(std::chrono::microseconds delay) const {
    std::vector<std::string> e = env();
    std::vector<std::string> argv_s{zarn_binary()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (char** v = environ; *v; ++v) {
      std::string kv(*v);
      if (kv.rfind("PATH=", 0) != 0 && kv.rfind("TZ=", 0) != 0) env_s.push_back(kv);
    }
    env_s.insert(env_s.end(), e.begin(), e.end());
    for (auto& s : env_s) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (::chdir(dir.path().c_str()) != 0) _exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    ::setpgid(pid, pid);
    std::this_thread::sleep_for(delay);
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
};

struct outcome {
  std::vector<std::string> problems;
  int duplicates = 0;  // messages found more than once
};

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// The text of every file of the node in its outbound directory whose extension passes
// `kind` (the extension in upper case, without its dot).
std::string node_files(const big_site& site, const destination& to,
                       bool (*kind)(const std::string&)) {
  const std::string dir = to.zone == 1 ? "Out" : "Out.002";
  char base[16];
  std::snprintf(base, sizeof base, "%04x%04x.", unsigned(to.net), unsigned(to.node));
  std::string text;
  for (const std::string& name : site.dir.list(dir)) {
    if (name.size() != 12 || lower(name.substr(0, 9)) != base) continue;
    std::string ext = name.substr(9);
    for (char& c : ext)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (kind(ext)) text += site.dir.read(dir + "/" + name);
  }
  return text;
}

bool is_flow(const std::string& ext) {
  return ext.substr(1) == "LO" || (ext[0] == 'N' && ext[2] == 'O');
}
bool is_pms(const std::string& ext) { return ext == "PMS"; }

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// After a run to completion: where every message went, and the line each left in the
// flow file, the update log or the packed-message list.
outcome check_finished(const big_site& site) {
  outcome o;
  survey s = take_survey(site.dir, OUTBOUND, "Msg");
  for (const std::string& b : s.broken) o.problems.push_back("broken packet " + b);
  for (const std::string& t : s.temporary) o.problems.push_back("stranded packet " + t);
  for (const std::string& b : s.unlisted) o.problems.push_back("unlisted bundle " + b);
  for (const std::string& name : site.dir.list("Out"))
    if (name.size() > 4 && name.substr(name.size() - 4) == ".bsy")
      o.problems.push_back("busy flag left " + name + " holding \"" +
                           site.dir.read("Out/" + name) + "\"");
  for (const planned_message& p : site.plan) {
    std::string what = "message " + std::to_string(p.number);
    if (p.request.empty()) {
      int n = s.packed[message_token(p.number)];
      if (n == 0) o.problems.push_back(what + " lost");
      if (n > 1) ++o.duplicates;
    } else if (!s.requested.count(p.request)) {
      o.problems.push_back(what + " (request) lost");
    }
    const bool listed_instead =
        site.keep && (p.attribute & (KILL_SENT | IN_TRANSIT | IS_RETURN_RECEIPT |
                                     FILE_REQUEST | UPDATE_REQUEST));
    if (s.stored_attribute.count(p.number) && !(s.stored_attribute[p.number] & SENT) &&
        !listed_instead)
      o.problems.push_back(what + " still waiting");
    if (listed_instead &&
        !contains(node_files(site, p.to, is_pms), std::to_string(p.number) + ".MSG\r\n"))
      o.problems.push_back(what + " not in the packed-message list");
    if ((p.attribute & FILE_ATTACHED) &&
        !contains(node_files(site, p.to, is_flow), "ATT.TXT"))
      o.problems.push_back(what + ": its attach is in no flow file");
    if (p.attribute & UPDATE_REQUEST) {
      const std::string log = site.dir.read(
          std::string(p.to.zone == 1 ? "Out" : "Out.002") + "/requests.upd");
      if (!contains(log, p.request + " "))
        o.problems.push_back(what + " not in the update log");
    }
  }
  return o;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (size_t i = 0; i < v.size() && i < 20; ++i) s += "\n  " + v[i];
  if (v.size() > 20) s += "\n  ... " + std::to_string(v.size() - 20) + " more";
  return s;
}

std::map<std::string, long> read_counts(const std::string& text) {
  std::map<std::string, long> counts;
  char kind[16];
  long n;
  const char* p = text.c_str();
  int used = 0;
  while (std::sscanf(p, "%15s %ld%n", kind, &n, &used) == 2) {
    counts[kind] = n;
    p += used;
  }
  return counts;
}

TEST(KilledRuns, TheLargeScheduleRunsToItsEnd) {
  REQUIRE_ARCMAIL_PEERS();
  big_site site(true);
  run_result r = site.run();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  outcome o = check_finished(site);
  EXPECT_EQ(joined(o.problems), "");
  EXPECT_EQ(o.duplicates, 0);
}

// 200 kills: half just before a system call spread evenly over a whole run, half after
// a time spread over its length; each killed run is followed by a run to the end. The
// cases are independent and run a few side by side.
TEST(KilledRuns, NothingLostAfterAKillAtAnyMoment) {
  REQUIRE_ARCMAIL_PEERS();
  long calls = 0;
  long length_us = 0;
  {
    big_site site(true);
    auto start = std::chrono::steady_clock::now();
    run_result r = site.run({"ZARN_TEST_FAULT_COUNTS=" + site.dir.at("counts")});
    length_us = long(std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    calls = read_counts(site.dir.read("counts"))["any"];
    ASSERT_GT(calls, 100);
  }
  constexpr int KILLS = 200;
  struct moment {
    long before_call = 0;  // kill just before this call, or
    long after_us = 0;     // after this long
  };
  std::vector<moment> moments;
  std::mt19937 random(20261222);
  for (int i = 0; i < KILLS; ++i) {
    if (i % 2 == 0)
      moments.push_back({1 + long(i / 2) * (calls - 1) / (KILLS / 2 - 1), 0});
    else
      moments.push_back({0, std::uniform_int_distribution<long>(0, length_us)(random)});
  }

  struct result {
    std::string problems;  // "" when nothing was lost or stranded
    int duplicates = 0;
  };
  std::vector<result> results(moments.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  unsigned width = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  for (unsigned w = 0; w < width; ++w)
    workers.emplace_back([&] {
      for (size_t i = next++; i < moments.size(); i = next++) {
        const moment& m = moments[i];
        big_site site(true);
        std::string when;
        if (m.before_call > 0) {
          when = "before call " + std::to_string(m.before_call) + " of " +
                 std::to_string(calls);
          site.run({"ZARN_TEST_FAULT=any:" + std::to_string(m.before_call) + ":KILL"});
        } else {
          when = "after " + std::to_string(m.after_us) + " us";
          site.run_killed_after(std::chrono::microseconds(m.after_us));
        }
        run_result again = site.run_to_completion();
        outcome o = check_finished(site);
        if (again.status != 0)
          o.problems.push_back("the run after exits " + std::to_string(again.status));
        if (!o.problems.empty())
          results[i].problems = "killed " + when + ":" + joined(o.problems) +
                                "\n--- the run after said:\n" + again.out + again.err;
        results[i].duplicates = o.duplicates;
      }
    });
  for (std::thread& t : workers) t.join();

  std::string all;
  int wrong = 0, duplicated = 0, worst = 0;
  for (const result& r : results) {
    if (!r.problems.empty()) all += "\n=== " + r.problems, ++wrong;
    duplicated += r.duplicates;
    worst = std::max(worst, r.duplicates);
  }
  EXPECT_EQ(wrong, 0) << all;
  RecordProperty("kills", KILLS);
  RecordProperty("duplicates", duplicated);
  std::printf(
      "killed runs: %d kills, %d left something lost or stranded, %d messages sent "
      "twice (at most %d after one kill)\n",
      KILLS, wrong, duplicated, worst);
}

// Packing alone, killed again and again while it works through the message directory:
// each run goes on where the one before was stopped. Packed messages are kept and
// listed (-k), so that the packed-message lists are killed in the middle too.
TEST(KilledRuns, PackingKilledManyTimesLosesNothing) {
  long calls = 0;
  {
    big_site site(false, true);
    run_result r = site.run({"ZARN_TEST_FAULT_COUNTS=" + site.dir.at("counts")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    calls = read_counts(site.dir.read("counts"))["any"];
  }
  big_site site(false, true);
  std::mt19937 random(4);
  int kills = 0;
  for (int i = 0; i < 60; ++i) {
    // Each run starts from where the last one stopped, so its calls are fewer: kill
    // early in it, at a varied point.
    long n = 1 + std::uniform_int_distribution<long>(0, calls / 20)(random);
    site.run({"ZARN_TEST_FAULT=any:" + std::to_string(n) + ":KILL"});
    ++kills;
  }
  run_result again = site.run_to_completion();
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  outcome o = check_finished(site);
  EXPECT_EQ(joined(o.problems), "");
  std::printf(
      "killed packing: %d kills in one message directory, 0 messages lost, %d sent "
      "twice\n",
      kills, o.duplicates);
}

}  // namespace

}  // namespace zarn::test
