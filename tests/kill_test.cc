// Killed runs: Zarn is killed (SIGKILL) at many moments of a large schedule, packing a
// full message directory and running a route file of every command family, and then
// run again to its end. Nothing may be lost, stranded or sent twice: every message is
// whole exactly once in a packet, a bundle or a request file, every packet reads whole,
// no temporary packet and no unlisted bundle is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/delivery.h"
#include "support/e2e.h"
#include "support/large_schedule.h"

namespace zarn::test {

namespace {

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

// ZARN_KILLS, for a quicker look; 200 otherwise.
int kill_count() {
  const char* v = std::getenv("ZARN_KILLS");
  const int n = v ? std::atoi(v) : 0;
  return n >= 2 ? n : 200;
}

TEST(KilledRuns, TheLargeScheduleRunsToItsEnd) {
  REQUIRE_ARCMAIL_PEERS();
  for (const char* route : {LARGE_ROUTE_FILE, EVERY_COMMAND_ROUTE_FILE}) {
    schedule_options o;
    o.route_file = route;
    large_site site(o);
    run_result r = site.run();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    outcome finished = check_finished(site);
    EXPECT_EQ(joined(finished.problems), "") << route;
    EXPECT_EQ(finished.duplicates, 0) << route;
  }
}

// 200 kills: half just before a system call spread evenly over a whole run, half after
// a time spread over its length; each killed run is followed by a run to the end. The
// cases are independent and run a few side by side.
void nothing_lost_after_a_kill_at_any_moment(const schedule_options& options,
                                             const char* what) {
  long calls = 0;
  long length_us = 0;
  {
    large_site site(options);
    auto start = std::chrono::steady_clock::now();
    run_result r = site.run({"ZARN_TEST_FAULT_COUNTS=" + site.dir.at("counts")});
    length_us = long(std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    calls = read_counts(site.dir.read("counts"))["any"];
    ASSERT_GT(calls, 100);
  }
  const int kills = kill_count();
  struct moment {
    long before_call = 0;  // kill just before this call, or
    long after_us = 0;     // after this long
  };
  std::vector<moment> moments;
  std::mt19937 random(20261222);
  const int by_call = (kills + 1) / 2;
  for (int i = 0; i < kills; ++i) {
    if (i % 2 == 0)
      moments.push_back({1 + long(i / 2) * (calls - 1) / std::max(1, by_call - 1), 0});
    else
      moments.push_back({0, std::uniform_int_distribution<long>(0, length_us)(random)});
  }

  struct result {
    std::string problems;  // "" when nothing was lost, stranded or broken
    outcome counts;
  };
  std::vector<result> results(moments.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  unsigned width = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  for (unsigned w = 0; w < width; ++w)
    workers.emplace_back([&] {
      for (size_t i = next++; i < moments.size(); i = next++) {
        const moment& m = moments[i];
        large_site site(options);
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
        if (again.status != 0) {
          o.problems.push_back("the run after exits " + std::to_string(again.status));
          ++o.stranded;
        }
        // What went out twice is said with the moment of the kill.
        for (const std::string& d : o.duplicated)
          o.problems.push_back(d + " (sent twice)");
        if (!o.problems.empty())
          results[i].problems = "killed " + when + ":" + joined(o.problems) +
                                "\n--- the run after said:\n" + again.out + again.err;
        results[i].counts = o;
      }
    });
  for (std::thread& t : workers) t.join();

  std::string all;
  int wrong = 0, lost = 0, stranded = 0, broken = 0, twice = 0, worst = 0;
  for (const result& r : results) {
    if (!r.problems.empty()) all += "\n=== " + r.problems, ++wrong;
    lost += r.counts.lost;
    stranded += r.counts.stranded;
    broken += r.counts.broken + r.counts.damaged;
    twice += r.counts.duplicates;
    worst = std::max(worst, r.counts.duplicates);
  }
  ::testing::Test::RecordProperty("kills", kills);
  ::testing::Test::RecordProperty("lost", lost);
  ::testing::Test::RecordProperty("stranded", stranded);
  ::testing::Test::RecordProperty("duplicates", twice);
  std::printf(
      "killed runs (%s): %d kills, %d messages lost, %d stranded, %d unreadable packets "
      "or messages, %d messages sent twice (at most %d after one kill)\n",
      what, kills, lost, stranded, broken, twice, worst);
  EXPECT_EQ(wrong, 0) << all;
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(stranded, 0);
  EXPECT_EQ(broken, 0);
  EXPECT_EQ(twice, 0);
}

TEST(KilledRuns, NothingLostAfterAKillAtAnyMoment) {
  REQUIRE_ARCMAIL_PEERS();
  nothing_lost_after_a_kill_at_any_moment({}, "command families");
}

// The route file of every command: the add modes onto bundles of the same run, the
// flavour changes and their undoing, hostroute over what they leave.
TEST(KilledRuns, NothingLostOrSentTwiceAfterAKillInEveryCommand) {
  REQUIRE_ARCMAIL_PEERS();
  schedule_options every;
  every.route_file = EVERY_COMMAND_ROUTE_FILE;
  nothing_lost_after_a_kill_at_any_moment(every, "every command");
}

// More messages than one batch disposes of: the first batch is settled while the
// packet still holds messages not handed to the system yet, and their notes must
// outlive that batch. Killed at moments after it, before the last batch is settled,
// the next run finds every message of the first batches disposed of and each later
// one whole in its packet, once.
TEST(KilledRuns, AKillAfterTheFirstBatchSendsNothingTwice) {
  schedule_options packing;
  packing.route = false;
  packing.messages = 5000;
  packing.large_every = 0;
  long calls = 0;
  {
    large_site site(packing);
    run_result r = site.run({"ZARN_TEST_FAULT_COUNTS=" + site.dir.at("counts")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    calls = read_counts(site.dir.read("counts"))["any"];
  }
  // The first batch is settled about four fifths of the way through. The kills are
  // independent and run side by side.
  const double moments[] = {0.86, 0.90, 0.94, 0.98};
  std::vector<std::string> findings(std::size(moments));
  std::vector<std::thread> workers;
  for (size_t i = 0; i < std::size(moments); ++i)
    workers.emplace_back([&, i] {
      const long n = long(double(calls) * moments[i]);
      large_site site(packing);
      site.run({"ZARN_TEST_FAULT=any:" + std::to_string(n) + ":KILL"});
      run_result again = site.run_to_completion();
      outcome o = check_finished(site);
      std::string found = joined(o.problems) + joined(o.duplicated);
      if (again.status != 0)
        found += "\n  the run after exits " + std::to_string(again.status);
      if (!found.empty())
        findings[i] = "killed before call " + std::to_string(n) + " of " +
                      std::to_string(calls) + ":" + found;
    });
  for (std::thread& t : workers) t.join();
  for (const std::string& f : findings) EXPECT_EQ(f, "");
}

// Hostroute alone, over packets of several nodes of two nets (a host packet there
// already for one, a large message among them): killed just before each of its calls
// in turn, then run again. Every message is whole once, in its node's packet or in its
// host's.
TEST(KilledRuns, AKillAtAnyCallOfHostrouteLeavesEachMessageOnce) {
  auto make_site = [](zarn_site& s) {
    int token = 1;
    auto packet = [&](int net, int node, int messages) {
      std::vector<packed_message> m;
      for (int i = 0; i < messages; ++i, ++token) {
        packed_message p;
        p.dest_net = net;
        p.dest_node = node;
        p.text = "Body " + message_token(token) + "\r" +
                 std::string(token % 4 == 0 ? 70000 : 200, 'x') + "\r";
        m.push_back(p);
      }
      char name[32];
      std::snprintf(name, sizeof name, "Out/%04x%04x.OUT", unsigned(net), unsigned(node));
      s.dir.write(
          name, packet_bytes(
                    packet_header(100, 1, net, node, {95, 2, 5, 14, 7, token % 60}), m));
    };
    packet(200, 0, 2);
    for (int node = 1; node <= 4; ++node) packet(200, node, 3);
    for (int node = 1; node <= 3; ++node) packet(300, node, 2);
    return token - 1;
  };
  long calls = 0;
  int messages = 0;
  {
    zarn_site s;
    messages = make_site(s);
    run_result r =
        s.run("hostroute\r\n", {}, {"ZARN_TEST_FAULT_COUNTS=" + s.dir.at("counts")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    calls = read_counts(s.dir.read("counts"))["any"];
    ASSERT_GT(calls, 20);
    // Each node's packet went into its host's.
    EXPECT_EQ(s.dir.list("Out"),
              (std::vector<std::string>{"00c80000.OUT", "012c0000.OUT"}));
  }
  std::vector<std::string> findings(size_t(calls) + 1);
  std::atomic<long> next{1};
  std::vector<std::thread> workers;
  unsigned width = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  for (unsigned w = 0; w < width; ++w)
    workers.emplace_back([&] {
      for (long n = next++; n <= calls; n = next++) {
        zarn_site s;
        make_site(s);
        s.run("hostroute\r\n", {},
              {"ZARN_TEST_FAULT=any:" + std::to_string(n) + ":KILL"});
        run_result again = s.run("hostroute\r\n");
        survey v = take_survey(s.dir, {"Out"}, "Msg");
        std::string found;
        if (again.status != 0)
          found += "\n  the run after exits " + std::to_string(again.status);
        for (const std::string& b : v.broken) found += "\n  broken packet " + b;
        for (const std::string& t : v.temporary) found += "\n  temporary packet " + t;
        for (int m = 1; m <= messages; ++m)
          if (v.packed[message_token(m)] != 1)
            found += "\n  message " + std::to_string(m) + ": " +
                     std::to_string(v.packed[message_token(m)]) + " copies";
        if (!found.empty())
          findings[size_t(n)] = "killed before call " + std::to_string(n) + " of " +
                                std::to_string(calls) + ":" + found + "\n" + again.out;
      }
    });
  for (std::thread& t : workers) t.join();
  std::string all;
  for (const std::string& f : findings) all += f.empty() ? "" : "\n" + f;
  EXPECT_EQ(all, "");
}

// Packing alone, killed again and again while it works through the message directory:
// each run goes on where the one before was stopped. Packed messages are kept and
// listed (-k), so that the packed-message lists are killed in the middle too.
TEST(KilledRuns, PackingKilledManyTimesLosesNothing) {
  schedule_options packing;
  packing.route = false;
  packing.keep_messages = true;
  long calls = 0;
  {
    large_site site(packing);
    run_result r = site.run({"ZARN_TEST_FAULT_COUNTS=" + site.dir.at("counts")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    calls = read_counts(site.dir.read("counts"))["any"];
  }
  large_site site(packing);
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
  std::printf(
      "killed packing: %d kills in one message directory, %d messages lost, %d sent "
      "twice\n",
      kills, o.lost, o.duplicates);
  EXPECT_EQ(joined(o.problems), "");
  EXPECT_EQ(o.duplicates, 0);
}

}  // namespace

}  // namespace zarn::test
