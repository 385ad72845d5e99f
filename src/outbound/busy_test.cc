// Busy flags on a scratch outbound: exclusive creation, case variants, stale flags, the
// busy report, and release.
#include "outbound/busy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "outbound/test_context.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/flag_file.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended.
long dead_pid() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return long(child);
}

class Busy : public context_test {
 protected:
  void SetUp() override {
    context_test::SetUp();
    make_dir("out");
    make_dir("out.002");
    ctx_.settings.hold_path = dir_ + "/out\\";
  }

  void age(const std::string& rel, int64_t seconds) const {
    auto t = fs::last_write_time(path(rel));
    fs::last_write_time(path(rel), t - std::chrono::seconds(seconds));
  }

  // Takes the flag of zone:2/3 and returns what was printed.
  std::string take(busy_result& result, int16_t zone = 1) {
    return stdout_of([&] { result = take_busy_flag(ctx_, ob_.busy, {zone, 2, 3}); });
  }
};

TEST_F(Busy, FlagHoldsTheProcessIdAndGoesWhenDropped) {
  busy_result r;
  EXPECT_EQ(take(r), "");
  ASSERT_EQ(r, busy_result::taken);
  EXPECT_EQ(get("out/00020003.bsy"), std::to_string(getpid()) + "\n");
  // A second taker of the same node (a command inside a command) shares the flag.
  EXPECT_EQ(take_busy_flag(ctx_, ob_.busy, {1, 2, 3}), busy_result::taken);
  drop_busy_flag(ctx_, ob_.busy, {1, 2, 3});
  EXPECT_TRUE(on_disk("out/00020003.bsy"));
  drop_busy_flag(ctx_, ob_.busy, {1, 2, 3});
  EXPECT_FALSE(on_disk("out/00020003.bsy"));
  EXPECT_TRUE(ob_.busy.held.empty());
}

TEST_F(Busy, OtherZonesUseTheirOwnDirectory) {
  busy_result r;
  take(r, 2);
  EXPECT_EQ(r, busy_result::taken);
  EXPECT_TRUE(on_disk("out.002/00020003.bsy"));
  release_busy_flags(ctx_, ob_.busy);
  EXPECT_FALSE(on_disk("out.002/00020003.bsy"));
}

TEST_F(Busy, LiveForeignFlagMakesTheNodeBusyAndIsReportedOncePerCommand) {
  // Process 1 always exists; written in upper case, as another program might.
  put("out/00020003.BSY", "1\n");
  busy_result r;
  {
    busy_command command(ob_.busy);
    EXPECT_EQ(take(r), "Node 1:2/3 busy, skipped\n");
    EXPECT_EQ(r, busy_result::busy);
    {
      busy_command nested(ob_.busy);
      EXPECT_EQ(take(r), "");
    }
    EXPECT_EQ(take(r), "");
  }
  busy_command next(ob_.busy);
  EXPECT_EQ(take(r), "Node 1:2/3 busy, skipped\n");
  EXPECT_EQ(get("out/00020003.BSY"), "1\n");
  EXPECT_FALSE(on_disk("out/00020003.bsy"));
  EXPECT_TRUE(ob_.busy.held.empty());
}

TEST_F(Busy, HostFlagOfZoneZeroIsReportedInOurZone) {
  put("out/00020003.bsy", "1\n");
  busy_result r;
  EXPECT_EQ(take(r, 0), "Node 1:2/3 busy, skipped\n");
}

TEST_F(Busy, APointsFlagIsItsOwn) {
  put("out/00020003.pnt/00000007.bsy", "1\n");
  busy_command command(ob_.busy);
  busy_result r;
  EXPECT_EQ(stdout_of([&] {
              r = take_busy_flag(ctx_, ob_.busy, {1, 2, 3, 7});
            }),
            "Node 1:2/3.7 busy, skipped\n");
  EXPECT_EQ(r, busy_result::busy);
  // The boss and its other points are free.
  EXPECT_EQ(take(r), "");
  EXPECT_EQ(r, busy_result::taken);
  EXPECT_EQ(take_busy_flag(ctx_, ob_.busy, {1, 2, 3, 8}), busy_result::taken);
  release_busy_flags(ctx_, ob_.busy);
}

TEST_F(Busy, StaleFlagsAreRemovedAndReplacedByOurs) {
  const std::string dead = std::to_string(dead_pid());
  const std::string own = std::to_string(getpid());
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {dead + "\n", 0},           // its process has ended
      {" " + dead + " \r\n", 0},  // as a program on DOS would write it
      {own + "\n", 0},            // our own id, but not a flag this run holds
      {"1\n", 721 * 60},          // older than 720 minutes, however alive
      {"", 721 * 60},
  };
  for (const auto& [content, seconds] : cases) {
    SCOPED_TRACE(content);
    put("out/00020003.bsy", content);
    if (seconds) age("out/00020003.bsy", seconds);
    busy_result r;
    std::string out = take(r);
    EXPECT_EQ(out,
              "\rStale busy flag " + ctx_.settings.hold_path + "00020003.bsy removed\n");
    EXPECT_EQ(r, busy_result::taken);
    EXPECT_EQ(get("out/00020003.bsy"), own + "\n");
    release_busy_flags(ctx_, ob_.busy);
  }
}

TEST_F(Busy, FlagsNamingNoProcessStayUntilTheyAreOld) {
  const std::string dead = std::to_string(dead_pid());
  for (const std::string& content :
       {std::string(""), std::string("binkd"), dead, dead + "x\n", std::string("1\n")}) {
    SCOPED_TRACE(content);
    put("out/00020003.bsy", content);
    age("out/00020003.bsy", 719 * 60);
    busy_result r;
    busy_command command(ob_.busy);
    EXPECT_EQ(take(r), "Node 1:2/3 busy, skipped\n");
    EXPECT_EQ(r, busy_result::busy);
    EXPECT_EQ(get("out/00020003.bsy"), content);
  }
}

// A flag naming no process that was made since a killed run of ours took the run lock
// (and not just now: a mailer writes its id as it makes its flag) is what a power cut
// left of that run's flag: the sweep removes it. Older ones, younger ones and flags
// naming a process stay.
TEST_F(Busy, TheSweepRemovesFlagsAKilledRunLeftUnwritten) {
  const struct {
    const char* content;
    int64_t age;  // seconds before now
    bool removed;
  } rows[] = {
      {"", 60, true},   {"12", 60, true},   {"", 0, false},
      {"", 600, false}, {"1\n", 60, false},
  };
  const int64_t since = platform::now_seconds() - 300;  // the killed run took the lock
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.content) + ", " + std::to_string(r.age) + " s");
    put("out/00020003.bsy", r.content);
    age("out/00020003.bsy", r.age);
    stdout_of([&] { sweep_stale_busy_flags(ctx_, dir_ + "/out/", since); });
    EXPECT_EQ(fs::exists(path("out/00020003.bsy")), !r.removed);
    stdout_of([&] { sweep_stale_busy_flags(ctx_, dir_ + "/out/"); });
    if (!r.removed) {
      EXPECT_TRUE(fs::exists(path("out/00020003.bsy")));
    }
  }
}

TEST_F(Busy, TheAgeSettingAndZeroTurnsTheAgeTestOff) {
  ctx_.settings.busy_age_minutes = 5;
  put("out/00020003.bsy", "1\n");
  age("out/00020003.bsy", 6 * 60);
  busy_result r;
  take(r);
  EXPECT_EQ(r, busy_result::taken);
  release_busy_flags(ctx_, ob_.busy);

  ctx_.settings.busy_age_minutes = 0;
  put("out/00020003.bsy", "1\n");
  age("out/00020003.bsy", 1000 * 24 * 3600);
  take(r);
  EXPECT_EQ(r, busy_result::busy);
  EXPECT_FALSE(ctx_.stopped);
}

TEST_F(Busy, MissingHoldPathGivesNoFlagAndNoText) {
  ctx_.settings.hold_path = dir_ + "/gone\\";
  busy_result r;
  EXPECT_EQ(take(r), "");
  EXPECT_EQ(r, busy_result::no_flag);
  EXPECT_TRUE(ob_.busy.held.empty());
  EXPECT_FALSE(on_disk("gone"));
}

TEST_F(Busy, ZoneAndPointDirectoriesAreMadeForTheFlag) {
  struct row {
    net_address node;
    const char* flag;
  };
  const row rows[] = {
      {{3, 2, 3}, "out.003/00020003.bsy"},
      {{1, 2, 3, 7}, "out/00020003.pnt/00000007.bsy"},
      {{4, 2, 3, 65535}, "out.004/00020003.pnt/0000ffff.bsy"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.flag);
    busy_result got;
    EXPECT_EQ(stdout_of([&] { got = take_busy_flag(ctx_, ob_.busy, r.node); }), "");
    EXPECT_EQ(got, busy_result::taken);
    EXPECT_EQ(get(r.flag), std::to_string(getpid()) + "\n");
    if (r.node.zone == 4) {
      EXPECT_EQ(fs::status(path("out.004")).permissions(),
                fs::status(path("out")).permissions());
    }
    drop_busy_flag(ctx_, ob_.busy, r.node);
    EXPECT_FALSE(on_disk(r.flag));
  }
  EXPECT_EQ(ctx_.totals.failures, 0);
}

TEST_F(Busy, DirectoryThatCannotBeMadeIsNamedAndTheNodeWaits) {
  put("out.005", "a file where the directory would be");
  put("out/00020003.pnt", "likewise");
  for (const net_address& node : {net_address{5, 2, 3}, net_address{1, 2, 3, 9}}) {
    SCOPED_TRACE(address_text(node));
    ::testing::internal::CaptureStderr();
    std::string out;
    {
      busy_lock lock(ctx_, ob_.busy, node);
      EXPECT_TRUE(lock.busy());
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(node.is_point() ? "00020003.pnt" : "out.005"), std::string::npos)
        << err;
  }
  EXPECT_EQ(ctx_.totals.failures, 2);
  EXPECT_TRUE(ob_.busy.held.empty());
}

TEST_F(Busy, LockReleasesOnEveryWayOut) {
  {
    busy_lock a(ctx_, ob_.busy, 1, 2, 3);
    busy_lock b(ctx_, ob_.busy, 1, 2, 0);
    EXPECT_FALSE(a.busy());
    EXPECT_TRUE(on_disk("out/00020003.bsy"));
    EXPECT_TRUE(on_disk("out/00020000.bsy"));
    ctx_.stop(1);
  }
  EXPECT_FALSE(on_disk("out/00020003.bsy"));
  EXPECT_FALSE(on_disk("out/00020000.bsy"));

  put("out/00020003.bsy", "1\n");
  ::testing::internal::CaptureStdout();
  {
    busy_lock a(ctx_, ob_.busy, 1, 2, 3);
    EXPECT_TRUE(a.busy());
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(get("out/00020003.bsy"), "1\n");  // never ours to remove
}

TEST_F(Busy, CreateFlagRefusesEveryCaseVariant) {
  put("out/00020003.Bsy", "");
  EXPECT_EQ(platform::create_flag(path("out/00020003.bsy"), "1\n"), -1);
  EXPECT_EQ(platform::last_error(), EEXIST);
  EXPECT_EQ(platform::create_flag(path("out/00020004.bsy"), "1\n"), 0);
  EXPECT_EQ(platform::create_flag(path("out/00020004.bsy"), "1\n"), -1);
  EXPECT_EQ(platform::last_error(), EEXIST);
}

// The flag is written aside and linked into place, so it never stands there empty: a
// file a killed process of the same id left aside is taken over, and nothing but the
// flag is left.
TEST_F(Busy, CreateFlagLeavesOnlyTheWholeFlag) {
  put("out/.zarn-flag." + std::to_string(getpid()), "left by a killed run");
  ASSERT_EQ(platform::create_flag(path("out/00020003.bsy"), "123\n"), 0);
  EXPECT_EQ(get("out/00020003.bsy"), "123\n");
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(path("out")))
    names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"00020003.bsy"});
}

TEST_F(Busy, CreateFlagNeverReplacesAFlag) {
  ASSERT_EQ(platform::create_flag(path("out/00020003.bsy"), "123\n"), 0);
  // Taken already, under its name in any case: refused, and the flag is left as it was.
  EXPECT_EQ(platform::create_flag(path("out/00020003.BSY"), "456\n"), -1);
  EXPECT_EQ(platform::last_error(), EEXIST);
  ASSERT_EQ(platform::remove_flag(path("out/00020003.bsy")), 0);
  put("out/00020003.bsy", "789\n");  // made by another since: a link never replaces it
  EXPECT_EQ(platform::create_flag(path("out/00020003.bsy"), "123\n"), -1);
  EXPECT_EQ(get("out/00020003.bsy"), "789\n");
}

}  // namespace
}  // namespace zarn
