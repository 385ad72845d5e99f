// Lines of Zarn.CFG: keyword and value, comments, and what each keyword sets.
#include "run/config.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn {

// Feeds strings straight to split_config_line, apply_config_line and parse_own_address, with no
// configuration file opened, and checks the returned parts, the settings and the stop state. Lines
// applied to one run_context build on each other: a later line replaces what an earlier one set,
// while addresses are appended, so the order inside a test matters. A fresh context starts again
// from the default settings with the stop flag clear.
TEST(SplitConfigLine, KeywordAndValue) {
  struct row {
    std::string line, keyword, value;
  };
  // In "holdpath:c:\out" the colon at index 8 ends the keyword and is skipped; a colon does not
  // end a value, so the drive colon stays. The rows with a NUL give their length, because a string
  // built from the bare literal would end before the NUL and never test it.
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
    // The checks below are shared by all rows, so a failure needs the line itself to show which
    // row it came from.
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
  // A directory setting gains a closing backslash, which the file paths above and below do not.
  EXPECT_EQ(s.message_path, "D:\\Net\\");
  EXPECT_EQ(s.hold_path, "C:\\Mail\\Out\\");
  EXPECT_EQ(s.prescan_path, "Pre.Ctl");
  EXPECT_EQ(s.route_file, "Matrix.Ctl");
  EXPECT_EQ(s.zone, 2);
  EXPECT_TRUE(s.old_arcmail_names);
  EXPECT_TRUE(s.gate_route);
  EXPECT_TRUE(s.use_pkarc);

  apply_config_line(ctx, "arca", ++n);
  // A keyword without its value is accepted and resets the setting: the zone goes back to 0, not
  // set, and the path below becomes empty, without a lone backslash.
  apply_config_line(ctx, "zone", ++n);
  apply_config_line(ctx, "holdpath", ++n);
  EXPECT_FALSE(s.use_pkarc);
  EXPECT_EQ(s.zone, 0);
  EXPECT_EQ(s.hold_path, "");

  // The default is already false, so it is set first; otherwise the check would pass even if the
  // keyword did nothing.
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
  // Keywords are compared whole, so "route" does not pass as a short form of "routefile".
  apply_config_line(ctx, "route a", 4);
  EXPECT_TRUE(ctx.stopped);
  EXPECT_EQ(ctx.exit_status, 1);
}

TEST(ApplyConfigLine, TooLongPathStopsAndKeepsTheField) {
  run_context ctx;
  ctx.settings.hold_path = "Out\\";
  // 79 characters would just fit the field, but the closing backslash of a directory makes 80, one
  // over PATH_FIELD_MAX.
  apply_config_line(ctx, "holdpath " + std::string(79, 'x'), 1);
  EXPECT_TRUE(ctx.stopped);
  EXPECT_EQ(ctx.exit_status, 1);
  EXPECT_EQ(ctx.settings.hold_path, "Out\\");
}

TEST(ParseOwnAddress, Table) {
  struct row {
    const char* text;
    bool ok;
    net_address address;
  };
  const row rows[] = {
      {"2:5020/1", true, {2, 5020, 1}},
      {"1:100/0", true, {1, 100, 0}},  // a net's host
      {"32767:32767/32767", true, {32767, 32767, 32767}},
      {"01:002/003", true, {1, 2, 3}},
      {"2:5020/32768", false, {}},  // too large for 16 bits
      {"2:5020/000001", false, {}},
      {"0:100/1", false, {}},  // zone and net from 1
      {"1:0/1", false, {}},
      {"1:-2/3", false, {}},
      {"100/1", false, {}},  // the zone is required
      {"1:100", false, {}},
      {"1:100/1.5", true, {1, 100, 1, 5}},  // a point
      {"2:5047/999.65535", true, {2, 5047, 999, 65535}},
      {"1:100/1.0", true, {1, 100, 1}},  // point 0: the node itself
      {"1:100/1.65536", false, {}},
      {"1:100/1.", false, {}},
      {"1:100/1.-1", false, {}},
      {"1:100/1.5.6", false, {}},
      {"1:100/1@fidonet", false, {}},
      {"1:100/1x", false, {}},
      {"", false, {}},
      {":/", false, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    // The address starts with values no row yields, so a refused text that had stored even its
    // zone would show.
    net_address a{9, 9, 9};
    EXPECT_EQ(parse_own_address(r.text, a), r.ok ? 0 : -1);
    EXPECT_EQ(a, (r.ok ? r.address : net_address{9, 9, 9}));
  }
}

TEST(ApplyConfigLine, AddressesLogAndLockTimeout) {
  run_context ctx;
  const run_settings& s = ctx.settings;
  EXPECT_EQ(s.lock_timeout_seconds, 60);
  EXPECT_EQ(s.log_file, "");
  int n = 0;
  for (const char* line : {"address 2:5020/1", "ADDRESS: 2:5020/2 ; a second one",
                           "logfile /var/log/FTN/zarn.log", "locktimeout 90"})
    apply_config_line(ctx, line, ++n);
  EXPECT_FALSE(ctx.stopped);
  EXPECT_EQ(s.addresses, (std::vector<net_address>{{2, 5020, 1}, {2, 5020, 2}}));
  EXPECT_EQ(s.log_file, "/var/log/FTN/zarn.log");  // as given, not case-normalised
  EXPECT_EQ(s.lock_timeout_seconds, 90);
  EXPECT_EQ(s.zone, 0);  // the run takes the primary's zone only when none is set

  apply_config_line(ctx, "locktimeout 999999999", ++n);
  EXPECT_EQ(s.lock_timeout_seconds, 86400);  // at most a day
  // Without a leading digit the count reads as 0, which replaces the earlier value instead of
  // stopping the run or restoring the default of 60.
  apply_config_line(ctx, "locktimeout soon", ++n);
  EXPECT_EQ(s.lock_timeout_seconds, 0);
  apply_config_line(ctx, "logfile", ++n);
  EXPECT_EQ(s.log_file, "");
  EXPECT_FALSE(ctx.stopped);
}

TEST(ApplyConfigLine, InfoPathCountsAsNamed) {
  run_context ctx;
  EXPECT_FALSE(ctx.settings.info_path_named);
  apply_config_line(ctx, "infopath", 1);  // even empty: the run then stops for it
  EXPECT_TRUE(ctx.settings.info_path_named);
}

TEST(ApplyConfigLine, BadAndSixteenthAddressStop) {
  {
    run_context ctx;
    apply_config_line(ctx, "address 2:5020", 3);
    EXPECT_TRUE(ctx.stopped);
    EXPECT_EQ(ctx.exit_status, 1);
    EXPECT_TRUE(ctx.settings.addresses.empty());
  }
  {
    // A new context is needed because applying a line never clears the stop flag.
    run_context ctx;
    for (int i = 1; i <= 15; ++i)
      apply_config_line(ctx, "address 1:100/" + std::to_string(i), i);
    EXPECT_FALSE(ctx.stopped);
    // This address is well formed, so the refusal comes from the count: 15 are already held, which
    // is OWN_ADDRESS_MAX.
    apply_config_line(ctx, "address 1:100/16", 16);
    EXPECT_TRUE(ctx.stopped);
    EXPECT_EQ(ctx.exit_status, 1);
    EXPECT_EQ(ctx.settings.addresses.size(), 15u);
  }
}

}  // namespace zarn
