// The example system of `make demo`: the demo script runs end to end on a fresh copy
// and Zarn leaves the outbound the example's comments promise.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e.h"

namespace zarn::test {

namespace {

std::string build_dir() {
  std::string binary = zarn_binary();
  return binary.substr(0, binary.rfind('/'));
}

}  // namespace

TEST(Example, DemoRunsTheNightScheduleAgainAndAgain) {
  scratch_dir tmp;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    run_result r =
        run_program("/bin/sh", {source_dir() + "/examples/demo.sh", build_dir()},
                    tmp.path(), {"TMPDIR=" + tmp.path()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains_text(r.out, "=== Zarn's exit status: 0")) << r.out;
    EXPECT_TRUE(contains_text(r.out, "Archiver: ")) << r.out;
    const std::string after = r.out.substr(r.out.find("=== After the run"));
    for (const char* part : {
             "0000fffa.MO1",                     // arccm 100/7
             "subject \"Backup tapes\"",         // inside that bundle
             "ff38fff5.MO1",                     // onehold 300/12
             "subject \"Newsletter draft\"",     // inside that bundle
             "00c80000.OUT",                     // hostroute through 200/0
             "00c80000.FLO",                     // poll 200/0
             "00C80005.FLO",                     // send all
             "00640009.CUT", "012c000c.HUT",     // crash and hold mail
             "00c80007.DUT", "00c80007.DLO",     // the file attach
             "012c000c.REQ", "requests.upd",     // the requests
             "00fa000a.OUT", "password GATEPW",  // zone 2, with its password
         })
      EXPECT_TRUE(contains_text(after, part)) << part << "\n" << after;
    EXPECT_FALSE(contains_text(after, "ARC err")) << after;
    EXPECT_FALSE(contains_text(after, "2.MSG"))
        << "the kill/sent message is packed and gone";
    // Files are listed two blanks in, bundle members four.
    for (size_t at = after.find("\n  "); at != std::string::npos;
         at = after.find("\n  ", at + 1)) {
      std::string name = after.substr(at + 3, after.find(' ', at + 3) - at - 3);
      EXPECT_FALSE(name.ends_with(".pkt"))
          << name << " was left on its way into a bundle";
    }
  }
  EXPECT_EQ(tmp.list(), std::vector<std::string>{}) << "the demo leaves no scratch copy";
}

}  // namespace zarn::test
