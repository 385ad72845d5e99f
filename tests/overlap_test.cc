// Overlapping runs: cron and a mailer's hook may start Zarn on one system at nearly the
// same moment. Two or three runs of one schedule start within 0 to 100 ms of the first,
// round after round, each round on a fresh system; after one more run to the end nothing
// may be lost, no packet may be unreadable, no message sent twice, and every run must
// end by exiting.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/delivery.h"
#include "support/e2e.h"
#include "support/large_schedule.h"

namespace zarn::test {

namespace {

struct overlap_case {
  const char* name;
  schedule_options options;
  int runs;    // started together
  int rounds;  // ZARN_OVERLAP_ROUNDS overrides it
};

schedule_options one_node_kill_sent() {
  schedule_options o;
  o.messages = 3000;
  o.destinations = {{1, 200, 3}};
  o.kinds = {ATTR_KILL_SENT};
  o.large_every = 0;
  o.route = false;
  return o;
}

std::vector<overlap_case> cases() {
  return {
      {"LargeScheduleTwoRuns", {}, 2, 32},
      {"LargeScheduleThreeRuns", {}, 3, 32},
      // One long packet, written under one busy flag, that the second run finds noted.
      {"ThreeThousandKillSentForOneNodeTwoRuns", one_node_kill_sent(), 2, 8},
  };
}

void PrintTo(const overlap_case& c, std::ostream* os) { *os << c.name; }

int rounds_of(const overlap_case& c) {
  const char* v = std::getenv("ZARN_OVERLAP_ROUNDS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : c.rounds;
}

// What a run said, without the packer's progress, which is long and the same each time.
std::string shortened(const std::string& said) {
  std::string out, line;
  for (char ch : said + "\n") {
    if (ch != '\n' && ch != '\r') {
      line += ch;
      continue;
    }
    if (!line.empty() && line.find(" ... To: ") == std::string::npos &&
        line.find_first_not_of("0123456789 ") != std::string::npos)
      out += line + "\n";
    line.clear();
  }
  return out;
}

class OverlappingRuns : public testing::TestWithParam<overlap_case> {};

TEST_P(OverlappingRuns, NothingLostBrokenOrSentTwice) {
  const overlap_case& c = GetParam();
  const int rounds = rounds_of(c);
  struct result {
    std::string problems;
    outcome counts;
    int failed_exits = 0;  // runs that exited with a status other than 0
  };
  std::vector<result> results(size_t(rounds), result{});
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  const unsigned width = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  for (unsigned w = 0; w < width; ++w)
    workers.emplace_back([&] {
      for (int i = next++; i < rounds; i = next++) {
        std::mt19937 random(unsigned(7919 * i + c.runs));
        large_site site(c.options);
        std::vector<int> offsets{0};
        for (int k = 1; k < c.runs; ++k)
          offsets.push_back(std::uniform_int_distribution<int>(0, 100)(random));
        std::sort(offsets.begin(), offsets.end());
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<pid_t> pids;
        for (size_t k = 0; k < offsets.size(); ++k) {
          std::this_thread::sleep_until(t0 + std::chrono::milliseconds(offsets[k]));
          pids.push_back(site.start(site.dir.at("run" + std::to_string(k) + ".out")));
        }
        std::string said, problems;
        for (size_t k = 0; k < pids.size(); ++k) {
          const int status = large_site::wait_for(pids[k]);
          const std::string name = "run" + std::to_string(k) + ".out";
          said += "\n--- run " + std::to_string(k) + " (at " +
                  std::to_string(offsets[k]) + " ms), status " + std::to_string(status) +
                  ":\n" + shortened(site.dir.read(name));
          if (status < 0)
            problems += "\n  run " + std::to_string(k) + " ended by a signal";
          if (status > 0) ++results[size_t(i)].failed_exits;
        }
        run_result again = site.run_to_completion();
        outcome o = check_finished(site);
        if (again.status != 0) {
          o.problems.push_back("the run after exits " + std::to_string(again.status));
          ++o.stranded;
        }
        if (!problems.empty()) {
          o.problems.push_back("a run did not exit");
          ++o.stranded;
        }
        if (!o.problems.empty() || o.duplicates > 0)
          results[size_t(i)].problems = "round " + std::to_string(i) + ":" + problems +
                                        joined(o.problems) + joined(o.duplicated) + said +
                                        "\n--- the run after said:\n" +
                                        shortened(again.out + again.err);
        results[size_t(i)].counts = o;
      }
    });
  for (std::thread& t : workers) t.join();

  std::string all;
  int lost = 0, broken = 0, twice = 0, stranded = 0, failed_exits = 0;
  for (const result& r : results) {
    if (!r.problems.empty()) all += "\n=== " + r.problems;
    lost += r.counts.lost;
    broken += r.counts.broken + r.counts.damaged;
    twice += r.counts.duplicates;
    stranded += r.counts.stranded;
    failed_exits += r.failed_exits;
  }
  RecordProperty("lost", lost);
  RecordProperty("unreadable", broken);
  RecordProperty("duplicates", twice);
  std::printf(
      "overlapping runs, %s: %d rounds of %d runs, %d messages lost, %d unreadable "
      "packets or messages, %d messages sent twice, %d stranded, %d runs exited "
      "non-zero\n",
      c.name, rounds, c.runs, lost, broken, twice, stranded, failed_exits);
  if (!all.empty()) ADD_FAILURE() << all;
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(broken, 0);
  EXPECT_EQ(twice, 0);
  EXPECT_EQ(stranded, 0);
}

INSTANTIATE_TEST_SUITE_P(Schedules, OverlappingRuns, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<overlap_case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

}  // namespace zarn::test
