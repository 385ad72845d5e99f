// The route file end to end: schedule sections, the prescan file and the opening
// failures with the run's exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e.h"

namespace zarn::test {

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string s;
  for (const auto& n : names) s += (s.empty() ? "" : " ") + n;
  return s;
}

// Each poll line leaves an empty flow file: the files tell which sections ran.
const std::string SECTIONS =
    "; polls by schedule\r\n"
    "poll 1:2/1\r\n"
    "Sched A\r\n"
    "poll 1:2/2\r\n"
    "bogus line in a\r\n"
    "sched b\r\n"
    "poll 1:2/3\r\n"
    "sched\r\n"
    "poll 1:2/4\r\n"
    "schedule c ; a section of its own\r\n"
    "POLL 1:2/5\r\n";

}  // namespace

TEST(RouteFileRun, ScheduleSectionsDecideWhichLinesRun) {
  struct row {
    std::string schedule_switch;
    std::string files;
    bool bogus_reported;
  };
  const row rows[] = {
      {"-sA", "00020001.FLO 00020002.FLO 00020004.FLO", true},
      {"-sa", "00020001.FLO 00020002.FLO 00020004.FLO", true},
      {"-sB", "00020001.FLO 00020003.FLO 00020004.FLO", false},
      {"-sC", "00020001.FLO 00020004.FLO 00020005.FLO", false},
      {"", "00020001.FLO 00020004.FLO", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.schedule_switch);
    zarn_site site;
    site.dir.write("Route.Ctl", SECTIONS);
    std::vector<std::string> args = {"-cRoute.Ctl"};
    if (!r.schedule_switch.empty()) args.push_back(r.schedule_switch);
    run_result res = site.run_with(args);
    // The bogus line, where it is read, could not be run.
    EXPECT_EQ(res.status, r.bogus_reported ? 2 : 0) << res.out;
    EXPECT_EQ(joined(site.dir.list("Out")), r.files);
    EXPECT_EQ(contains_text(res.out, "\nCan't figure out line #5\n"), r.bogus_reported)
        << res.out;
    for (const auto& name : site.dir.list("Out"))
      EXPECT_EQ(site.dir.read("Out/" + name), "");
  }
}

TEST(RouteFileRun, PrescanFileEndingInASkippedSectionSkipsTheRouteFileStart) {
  zarn_site site;
  site.dir.write("Pre.Ctl", "poll 1:3/1\r\nsched b\r\npoll 1:3/2\r\n");
  site.dir.write("Route.Ctl",
                 "poll 1:3/3\r\nsched a\r\nbogus\r\npoll 1:3/4\r\n1:3/5\r\n");
  run_result res = site.run_with({"-pPre.Ctl", "-cRoute.Ctl", "-sA"});
  EXPECT_EQ(res.status, 2);  // "bogus", which is no command
  EXPECT_EQ(joined(site.dir.list("Out")), "00030001.FLO 00030004.FLO 00030005.FLO");
  // The line number counts within the route file.
  EXPECT_TRUE(contains_text(res.out, "\nCan't figure out line #3\n")) << res.out;
}

TEST(RouteFileRun, OpeningFailuresAndTheirExitStatus) {
  struct row {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const row rows[] = {
      {{}, 0, "\nNo routefile given\n"},
      {{"-cMissing.Ctl"}, 1, "\nCan't open route file (Missing.Ctl)\n"},
      // a prescan file that cannot be opened does not end the run, but what it would
      // have done is left undone
      {{"-pNone.Pre", "-cRoute.Ctl"}, 2, "\nCan't open route file (None.Pre)\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.message);
    zarn_site site;
    site.dir.write("route.ctl", "poll 1:2/3\r\n");
    run_result res = site.run_with(r.args);
    EXPECT_EQ(res.status, r.status);
    EXPECT_TRUE(contains_text(res.out, r.message)) << res.out;
  }
  // The route file still ran after the failed prescan file.
  zarn_site site;
  site.dir.write("route.ctl", "poll 1:2/3\r\n");
  site.run_with({"-pNone.Pre", "-cRoute.Ctl"});
  EXPECT_TRUE(site.dir.exists("Out/00020003.FLO"));
}

}  // namespace zarn::test
