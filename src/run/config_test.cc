// Lines of Zarn.CFG: keyword and value, comments, and what each keyword sets.
#include "run/config.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn {

TEST(SplitConfigLine, KeywordAndValue) {
  struct row {
    std::string line, keyword, value;
  };
  const row rows[] = {
      {"holdpath c:\\out\n", "holdpath", "c:\\out"},
      {"holdpath: c:\\out\n", "holdpath", "c:\\out"},
      {"holdpath:c:\\out\n", "holdpath", "c:\\out"},
      {"  \tHoldPath\tc:\\out", "holdpath", "c:\\out"},
      {"HOLDPATH c:\\mail\\out ; my outbound\n", "holdpath", "c:\\mail\\out"},
      {"holdpath ;c:\\out\n", "holdpath", "c:\\out"},
      {"holdpath ; old outbound\n", "holdpath", "old"},
      {"holdpath c:\\out;comment\n", "holdpath", "c:\\out"},
      {"holdpath\n", "holdpath", ""},
      {"holdpath", "holdpath", ""},
      {":holdpath x", "holdpath", "x"},
      {"holdpath :x", "holdpath", ":x"},  // only the character ending the keyword goes
      {"MO?\n", "mo?", ""},
      {"pkarc anything here", "pkarc", "anything"},
      {"zone -2", "zone", "-2"},
      {"; a comment\n", "", ""},
      {"   ; indented comment\n", "", ""},
      {"   ;holdpath x\n", "", ""},
      {"\n", "", ""},
      {"", "", ""},
      {"   \t\n", "", ""},
      {"::\n", "", ""},
      {std::string("zone\0 5", 7), "zone", ""},  // a NUL ends the line
      {std::string("\0zone", 5), "", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    config_line parts = split_config_line(r.line);
    EXPECT_EQ(parts.keyword, r.keyword);
    EXPECT_EQ(parts.value, r.value);
  }
}

TEST(ApplyConfigLine, SetsSettings) {
  run_context ctx;
  int n = 0;
  for (const char* line : {"infopath:c:\\velmo\\velmo.prm", "messagepath d:\\net",
                           "HOLDPATH c:\\mail\\out ; my outbound", "prescanpath pre.ctl",
                           "routefile MATRIX.CTL", "zone 2", "mo?", "gateroute", "pkarc"})
    apply_config_line(ctx, line, ++n);
  EXPECT_FALSE(ctx.stopped);
  const run_settings& s = ctx.settings;
  EXPECT_EQ(s.info_path, "C:\\Velmo\\Velmo.Prm");
  EXPECT_EQ(s.message_path, "D:\\Net\\");
  EXPECT_EQ(s.hold_path, "C:\\Mail\\Out\\");
  EXPECT_EQ(s.prescan_path, "Pre.Ctl");
  EXPECT_EQ(s.route_file, "Matrix.Ctl");
  EXPECT_EQ(s.zone, 2);
  EXPECT_TRUE(s.old_arcmail_names);
  EXPECT_TRUE(s.gate_route);
  EXPECT_TRUE(s.use_pkarc);

  apply_config_line(ctx, "arca", ++n);
  apply_config_line(ctx, "zone", ++n);
  apply_config_line(ctx, "holdpath", ++n);
  EXPECT_FALSE(s.use_pkarc);
  EXPECT_EQ(s.zone, 0);
  EXPECT_EQ(s.hold_path, "");

  ctx.settings.no_forward = true;
  apply_config_line(ctx, "Forward", ++n);
  EXPECT_FALSE(s.no_forward);
  EXPECT_FALSE(ctx.stopped);
}

TEST(ApplyConfigLine, BsyageSetsTheAgeOfStaleFlags) {
  run_context ctx;
  apply_config_line(ctx, "bsyage 5", 1);
  EXPECT_EQ(ctx.settings.busy_age_minutes, 5);
  apply_config_line(ctx, "BsyAge: 0", 2);
  EXPECT_EQ(ctx.settings.busy_age_minutes, 0);
  EXPECT_FALSE(ctx.stopped);
}

TEST(ApplyConfigLine, UnknownKeywordStops) {
  run_context ctx;
  apply_config_line(ctx, "route a", 4);
  EXPECT_TRUE(ctx.stopped);
  EXPECT_EQ(ctx.exit_status, 1);
}

TEST(ApplyConfigLine, TooLongPathStopsAndKeepsTheField) {
  run_context ctx;
  ctx.settings.hold_path = "Out\\";
  apply_config_line(ctx, "holdpath " + std::string(79, 'x'), 1);
  EXPECT_TRUE(ctx.stopped);
  EXPECT_EQ(ctx.exit_status, 1);
  EXPECT_EQ(ctx.settings.hold_path, "Out\\");
}

}  // namespace zarn
