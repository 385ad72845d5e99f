// Failing disks: a whole schedule (packing every kind of message, then a route file of
// every command family) is run once per system call, with that one call failing, and
// after each run nothing may be lost: no crash, the failure said in the system's
// words, every message still stored, or whole in a packet or a request file, and every
// packet readable. A clean run afterwards must then finish the work, and nothing may
// have been sent twice: every message once in a packet, a bundle or a request file
// (the messages lost and sent twice are counted for each kind of call). The schedule runs
// with real ARCmail (Debian's arc through the adapters), and once more with archivers
// that always fail, so that the packets stay for hostroute.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/delivery.h"
#include "support/e2e.h"

namespace zarn::test {

namespace {

struct fixture_message {
  int number;
  int net, node;
  int attribute;
  std::string subject;
  std::string intl;     // an INTL line's address, or ""
  bool leaves = true;   // queued for another system
  std::string request;  // the name a request message asks for
};

// Our system is 1:100/1 in zone 1.
const std::vector<fixture_message> MESSAGES = {
    {1, 2, 3, 0, "Normal", "", true, ""},
    {2, 2, 3, ATTR_CRASH, "Crash", "", true, ""},
    {3, 2, 3, ATTR_HOLD, "Hold", "", true, ""},
    {4, 2, 4, ATTR_KILL_SENT, "Kill sent", "", true, ""},
    {5, 2, 4, ATTR_IN_TRANSIT, "In transit", "", true, ""},
    {6, 2, 5, ATTR_FILE_ATTACHED | ATTR_LOCAL, "ATT1.TXT ATT2.TXT", "", true, ""},
    {7, 2, 6, ATTR_FILE_REQUEST, "REQ7.ZIP", "", true, "REQ7.ZIP"},
    {8, 2, 6, ATTR_UPDATE_REQUEST, "UPD8.ZIP", "", true, "UPD8.ZIP"},
    {9, 3, 1, ATTR_IS_RETURN_RECEIPT, "Receipt", "", true, ""},
    {10, 500, 1, 0, "Interzone", "2:500/1", true, ""},
    {11, 100, 1, 0, "For us", "", false, ""},
    {12, 2, 3, ATTR_SENT, "Sent before", "", false, ""},
    {13, 200, 7, 0, "Other net", "", true, ""},
    {14, 200, 8, 0, "Other net too", "", true, ""},
    {15, 300, 1, 0, "ARCmail", "", true, ""},
    {16, 2, 3, ATTR_KILL_SENT | ATTR_CRASH, "Crash kill sent", "", true, ""},
};

// Every command family, in an order in which each finds something to do.
const char* const ROUTE_FILE =
    "; the night schedule\r\n"
    "password 1:2/3 secret\r\n"
    "password 300/1 pw\r\n"
    "poll 1:400/1\r\n"
    "arccm 1:300/1\r\n"
    "onehold 2/3\r\n"
    "route-to 1:2/4 2/4\r\n"
    "normhold 2/5\r\n"
    "unhold 2/5\r\n"
    "leave 2/6\r\n"
    "send 2/6\r\n"
    "normcm 3/1\r\n"
    "uncm 3/1\r\n"
    "normdirect 200/7\r\n"
    "undirect 200/7\r\n"
    "leave 1:2/3\r\n"
    "docm\r\n"
    "hostroute\r\n";

const std::vector<std::string> OUTBOUND = {"Out", "Out.002"};

// Archivers in the working directory, found before any on PATH, that take nothing in.
const char* const FAILING_ARCHIVER =
    "#!/bin/sh\necho \"$0: no archive made\" >&2\nexit 1\n";

struct schedule_site {
  scratch_dir dir;

  explicit schedule_site(bool failing_archivers) {
    if (failing_archivers) {
      for (const char* name : {"ARCA", "PKARC"}) {
        dir.write(name, FAILING_ARCHIVER);
        ::chmod(dir.at(name).c_str(), 0755);
      }
    }
    dir.write("Velmo.Prm", param_file_v16({{1, 100, 1}}));
    dir.mkdir("Msg");
    dir.mkdir("Out");
    dir.mkdir("Out.002");
    dir.write("ATT1.TXT", "first attached file\r\n");
    dir.write("ATT2.TXT", "second attached file\r\n");
    dir.write("UPD8.ZIP", "an older copy");
    dir.write("Route.Ctl", ROUTE_FILE);
    for (const fixture_message& f : MESSAGES) {
      stored_message m;
      m.subject = f.subject;
      m.dest_net = f.net;
      m.dest_node = f.node;
      m.attribute = f.attribute;
      if (f.attribute & ATTR_IN_TRANSIT) m.orig_net = 9, m.orig_node = 9;
      m.text = (f.intl.empty() ? "" : "\x01INTL " + f.intl + " 1:100/1\r") + "Body " +
               message_token(f.number) + "\r";
      dir.write("Msg/" + std::to_string(f.number) + ".MSG", m.bytes());
    }
    // A packet a run before left for 2/3, to be appended to.
    dir.write("Out/00020003.OUT", old_packet());
  }

  static std::string old_packet() {
    std::vector<uint8_t> b(58, 0);
    b[18] = 2;
    for (int v : {2, 1, 3, 100, 2, 0, 0}) put16(b, v);
    std::string s(b.begin(), b.end());
    for (std::string part : {"01 Jan 26  12:00:00", "Someone", "Sysop", "Old"})
      s += part + '\0';
    s += "Old " + message_token(100) + "\r" + '\0';
    return s + std::string(2, '\0');
  }

  run_result run(const std::vector<std::string>& env = {}) const {
    std::vector<std::string> e = env;
    e.push_back("TZ=UTC0");
    e.push_back("PATH=" + source_dir() + "/contrib/archivers:/usr/bin:/bin");
    return run_zarn({"-iVelmo.Prm", "-mMsg", "-hOut", "-z1", "-q", "-cRoute.Ctl"},
                    dir.path(), e);
  }
};

// Failures whose messages are the system's own texts, without the system's error text.
const char* const OWN_WORDS[] = {
    "Could not open '",           // the parameter file
    "Can't read ",                // a message the scan cannot read
    "\nCan't create OUT file\n",  // a packet
    "\nCan't rename '",           // the normalizer
    "\nCan't route ",             // hostroute
    "OPEN",                       // the packer gives up on a packet it cannot reopen
    "\nCan't open route file (",  // the route file
};

bool reported(const std::string& said, int error) {
  if (contains_text(said, std::strerror(error))) return true;
  for (const char* words : OWN_WORDS)
    if (contains_text(said, words)) return true;
  return false;
}

// The kinds of call the seam can fail, with the errors tried on each.
struct fault_kind {
  const char* name;
  std::vector<std::pair<const char*, int>> errors;
};
const std::vector<fault_kind> KINDS = {
    {"open", {{"EACCES", EACCES}, {"EIO", EIO}, {"ENOSPC", ENOSPC}}},
    {"write", {{"ENOSPC", ENOSPC}, {"EIO", EIO}}},
    {"rename", {{"EACCES", EACCES}, {"EIO", EIO}}},
    {"delete", {{"EACCES", EACCES}, {"EIO", EIO}}},
    {"close", {{"EIO", EIO}, {"ENOSPC", ENOSPC}}},
    {"sync", {{"EIO", EIO}, {"ENOSPC", ENOSPC}}},
};

std::map<std::string, long> read_counts(const std::string& text) {
  std::map<std::string, long> counts;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    size_t blank = line.find(' ');
    if (blank != std::string::npos)
      counts[line.substr(0, blank)] = std::stol(line.substr(blank + 1));
    pos = end + 1;
  }
  return counts;
}

// What must hold after any run, failed or not: each problem found, as text.
std::vector<std::string> losses(const schedule_site& site, bool finished) {
  std::vector<std::string> problems;
  survey s = take_survey(site.dir, OUTBOUND, "Msg");
  for (const std::string& b : s.broken) problems.push_back("broken packet " + b);
  if (s.packed[message_token(100)] < 1) problems.push_back("the old packet's message");
  for (const fixture_message& f : MESSAGES) {
    std::string what = "message " + std::to_string(f.number);
    bool stored = s.stored_attribute.count(f.number) > 0;
    bool marked = stored && (s.stored_attribute[f.number] & ATTR_SENT);
    bool delivered = f.request.empty() ? s.packed[message_token(f.number)] > 0
                                       : s.requested.count(f.request) > 0;
    if (!f.leaves) {
      if (!stored) problems.push_back(what + " (not for sending) is gone");
      continue;
    }
    if (!delivered && (!stored || marked))
      problems.push_back(what + (stored ? " marked sent but not packed" : " lost"));
    if (finished && !delivered) problems.push_back(what + " not sent by a clean run");
    if (finished && stored && !marked) problems.push_back(what + " still waiting");
  }
  // An attach that was packed and marked sent must have its files listed.
  if (s.stored_attribute.count(6) && (s.stored_attribute[6] & ATTR_SENT)) {
    for (const char* file : {"ATT1.TXT", "ATT2.TXT"}) {
      bool listed = false;
      for (const std::string& l : s.flow_lines)
        if (l.size() >= 8 && l.compare(l.size() - 8, 8, file) == 0) listed = true;
      if (!listed) problems.push_back(std::string("attach ") + file + " not listed");
    }
  }
  if (finished) {
    for (const std::string& t : s.temporary) problems.push_back("temporary packet " + t);
    for (const std::string& b : s.unlisted) problems.push_back("unlisted bundle " + b);
  }
  return problems;
}

// The messages found more than once (packed, or a request listed, twice or more): the
// number of each (100: the old packet's) and how often.
std::map<int, int> sent_twice(const schedule_site& site) {
  std::map<int, int> twice;
  survey s = take_survey(site.dir, OUTBOUND, "Msg");
  if (s.packed[message_token(100)] > 1) twice[100] = s.packed[message_token(100)];
  for (const fixture_message& f : MESSAGES) {
    if (!f.leaves) continue;
    const int copies = f.request.empty() ? s.packed[message_token(f.number)]
                                         : s.request_lines[f.request];
    if (copies > 1) twice[f.number] = copies;
  }
  return twice;
}

// The messages a run noted in the packet journal it kept as packed whole and not
// disposed of (their notes after its last D): a failed disposal, or a batch whose
// sync failed, for the next run to finish.
std::set<int> noted_undisposed(const schedule_site& site) {
  std::set<int> noted;
  const std::string text = site.dir.read("Out/zarnpkt.jrnl");
  static const std::regex message("^[MR] .*/Msg/([0-9]+)\\.MSG$");
  size_t pos = 0;
  for (size_t end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1) {
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();  // written in text mode
    std::smatch m;
    if (line == "D")
      noted.clear();
    else if (std::regex_match(line, m, message))
      noted.insert(std::stoi(m[1]));
  }
  return noted;
}

// A message a failed disposal left noted, packed whole, would be disposed of by the
// next run only when it finds it whole in the packet its note names, and the route file
// may move that packet (bundled, joined to its host's, renamed by leave or a flavour
// change). The run therefore tries a failed disposal once more before the route file
// runs: one failed call never leaves a message sent twice. Those that would have been
// are still counted apart, for the report.

// What a run left: every file's path and size, and what it printed. A failure that the
// system passes over by design (Zarn.CFG that cannot be opened is as good as none)
// leaves the same as a run without it.
struct trace {
  std::map<std::string, size_t> files;
  std::string said;
  bool operator==(const trace&) const = default;
};
trace trace_of(const schedule_site& site, const run_result& r) {
  trace t;
  // A bundle's size follows the time stamps inside it: only whether it is there counts.
  static const std::regex bundle(".*/[0-9a-f]{8}\\.(SU|MO|TU|WE|TH|FR|SA)[0-9]",
                                 std::regex::icase);
  for (const auto& [path, bytes] : site.dir.snapshot())
    t.files[path] = std::regex_match(path, bundle) ? 1 : bytes.size();
  t.files.erase("counts");
  // A poll that cannot make its flow file says nothing, by design: there is only no
  // poll.
  t.files.erase("Out/01900001.FLO");
  t.said = r.out + r.err;
  return t;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += "\n  " + x;
  return s;
}

TEST(FaultInjection, TheScheduleRunsCleanlyWithoutFaults) {
  REQUIRE_ARCMAIL_PEERS();
  schedule_site site(false);
  run_result r = site.run();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(joined(losses(site, true)), "") << r.out << r.err;
}

// What one planned failure came to: what went wrong ("" for nothing), and how many
// messages were lost and sent twice once the clean run had finished.
struct plan_outcome {
  std::string wrong;
  int lost = 0, twice = 0;
  int twice_noted = 0;  // of `twice`, those left noted undisposed by the faulty run
};

// One planned failure: the faulty run, then a clean one.
plan_outcome try_plan(const std::string& plan, int error, const trace& clean,
                      bool failing_archivers) {
  plan_outcome o;
  schedule_site site(failing_archivers);
  run_result r = site.run({"ZARN_TEST_FAULT=" + plan});
  std::string said = r.out + r.err;
  std::vector<std::string> problems;
  // 2: the run went through to its end, with work left undone.
  if (r.status != 0 && r.status != 1 && r.status != 2)
    problems.push_back("status " + std::to_string(r.status));
  if (reported(said, error)) {
    // A failure told is a failure counted: the run's status says so.
    if (r.status == 0) problems.push_back("failure reported, and status 0");
  } else {
    // Unreported, the failure must have changed nothing.
    std::map<std::string, size_t> files = trace_of(site, r).files;
    for (const auto& [name, size] : files)
      if (!clean.files.count(name) || clean.files.at(name) != size)
        problems.push_back("failure not reported, and " + name + " differs");
    for (const auto& [name, size] : clean.files)
      if (!files.count(name))
        problems.push_back("failure not reported, and " + name + " missing");
  }
  const std::vector<std::string> lost = losses(site, false);
  for (const std::string& p : lost) problems.push_back(p);
  o.lost = int(lost.size());
  const std::set<int> noted = noted_undisposed(site);
  run_result again = site.run();
  // Archivers that always fail leave every clean run with status 2.
  const int clean_status = failing_archivers ? 2 : 0;
  if (again.status != clean_status)
    problems.push_back("clean run: status " + std::to_string(again.status));
  for (const std::string& p : losses(site, true)) problems.push_back("clean run: " + p);
  for (const auto& [number, copies] : sent_twice(site)) {
    const std::string what = (number == 100 ? std::string("the old packet's message")
                                            : "message " + std::to_string(number)) +
                             " " + std::to_string(copies) + " times";
    ++o.twice;
    if (noted.count(number)) ++o.twice_noted;
    problems.push_back("sent twice: " + what);
  }
  if (problems.empty()) return o;
  o.wrong = plan + ":" + joined(problems) + "\n--- it said:\n" + said +
            "\n--- the clean run said:\n" + again.out + again.err;
  return o;
}

// Every call of every kind in turn fails, with one of the errors of its kind.
void every_failed_call_loses_nothing(bool failing_archivers) {
  std::map<std::string, long> counts;
  trace clean;
  {
    schedule_site site(failing_archivers);
    run_result r = site.run({"ZARN_TEST_FAULT_COUNTS=" + site.dir.at("counts")});
    ASSERT_EQ(r.status, failing_archivers ? 2 : 0) << r.out << r.err;
    counts = read_counts(site.dir.read("counts"));
    clean = trace_of(site, r);
  }
  struct planned {
    std::string plan;
    int error;
    const char* kind;
  };
  std::vector<planned> plans;
  for (const fault_kind& kind : KINDS) {
    ASSERT_GT(counts[kind.name], 0) << kind.name;
    for (long n = 1; n <= counts[kind.name]; ++n) {
      const auto& [error_name, error] = kind.errors[size_t(n) % kind.errors.size()];
      plans.push_back(
          {std::string(kind.name) + ":" + std::to_string(n) + ":" + error_name, error,
           kind.name});
    }
  }
  // The plans are independent: a few run side by side.
  std::vector<plan_outcome> findings(plans.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  unsigned width = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  for (unsigned w = 0; w < width; ++w)
    workers.emplace_back([&] {
      for (size_t i = next++; i < plans.size(); i = next++)
        findings[i] = try_plan(plans[i].plan, plans[i].error, clean, failing_archivers);
    });
  for (std::thread& t : workers) t.join();

  std::string all;
  size_t wrong = 0;
  // Per kind of call: how many were failed, after how many a message was lost, after
  // how many one was sent twice, and of those how many only where a failed disposal
  // had left it noted.
  std::map<std::string, std::array<int, 4>> by_kind;
  int lost = 0, twice = 0, twice_noted = 0;
  std::string noted_plans;
  for (size_t i = 0; i < plans.size(); ++i) {
    const plan_outcome& f = findings[i];
    if (!f.wrong.empty()) all += "\n=== " + f.wrong, ++wrong;
    std::array<int, 4>& k = by_kind[plans[i].kind];
    ++k[0];
    if (f.lost > 0) ++k[1], ++lost;
    if (f.twice > 0) ++k[2], ++twice;
    if (f.twice > 0 && f.twice == f.twice_noted) {
      ++k[3], ++twice_noted;
      noted_plans += " " + plans[i].plan;
    }
  }
  EXPECT_EQ(wrong, 0u) << all;
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(twice, 0);
  ::testing::Test::RecordProperty("calls_failed", int(plans.size()));
  ::testing::Test::RecordProperty("lost", lost);
  ::testing::Test::RecordProperty("sent_twice", twice);
  ::testing::Test::RecordProperty("sent_twice_after_a_noted_disposal", twice_noted);
  std::printf("fault injection: %zu calls failed one at a time, %zu runs went wrong\n",
              plans.size(), wrong);
  for (const auto& [kind, k] : by_kind)
    std::printf(
        "  %-7s %4d failed: %d left a message lost, %d a message sent twice (%d of them "
        "one noted undisposed, whose packet the route file moved)\n",
        kind.c_str(), k[0], k[1], k[2], k[3]);
  if (!noted_plans.empty())
    std::printf("  sent twice after a noted disposal:%s\n", noted_plans.c_str());
}

TEST(FaultInjection, EveryFailedCallLosesNothing) {
  REQUIRE_ARCMAIL_PEERS();
  every_failed_call_loses_nothing(false);
}

// Every packet stays in the outbound and hostroute merges the net-300 one into a new
// host packet of its own: a failed write there must not leave that packet without its
// terminator. Disabled until a new packet is created whole (header and terminator).
TEST(FaultInjection, EveryFailedCallLosesNothingWhenArchiversFail) {
  every_failed_call_loses_nothing(true);
}

}  // namespace

}  // namespace zarn::test
