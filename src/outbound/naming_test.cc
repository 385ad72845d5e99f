// Outbound names: zone directories, node base names, extensions, addresses read back.
#include "outbound/naming.h"

#include <gtest/gtest.h>

#include "platform/console.h"

namespace zarn {
namespace {

TEST(OutboundDir, ChoosesHoldPathOrZoneSibling) {
  struct row {
    int16_t our_zone, zone;
    const char* expected;
  };
  const row rows[] = {
      {1, 0, "C:\\MAIL\\OUT\\"},           // zone 0
      {1, -3, "C:\\MAIL\\OUT\\"},          // negative
      {1, 1, "C:\\MAIL\\OUT\\"},           // our own
      {0, 2, "C:\\MAIL\\OUT\\"},           // our zone not set
      {1, 2, "C:\\MAIL\\OUT.002\\"},       // another zone
      {1, 26, "C:\\MAIL\\OUT.01a\\"},      // lower-case hex
      {1, 4096, "C:\\MAIL\\OUT.1000\\"},   // wider than three digits
      {1, 32767, "C:\\MAIL\\OUT.7fff\\"},  // largest zone
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "our zone " << r.our_zone << ", zone " << r.zone);
    run_context ctx;
    ctx.settings.hold_path = "C:\\MAIL\\OUT\\";
    ctx.settings.zone = r.our_zone;
    EXPECT_EQ(outbound_dir(ctx, r.zone), r.expected);
  }
}

TEST(OutboundDir, HoldPathWithSlash) {
  run_context ctx;
  ctx.settings.hold_path = "/var/spool/out/";
  ctx.settings.zone = 1;
  EXPECT_EQ(outbound_dir(ctx, 3), "/var/spool/out.003\\");
}

TEST(NodeFilesBase, APointsFilesLieInItsBosssPointDirectory) {
  struct row {
    net_address a;
    const char *dir, *base;
  };
  const row rows[] = {
      {{1, 100, 1}, "C:\\OUT\\", "C:\\OUT\\00640001"},
      {{1, 100, 1, 7}, "C:\\OUT\\00640001.pnt\\", "C:\\OUT\\00640001.pnt\\00000007"},
      {{2, 250, 10, 65535},
       "C:\\OUT.002\\00fa000a.pnt\\",
       "C:\\OUT.002\\00fa000a.pnt\\0000ffff"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.base);
    run_context ctx;
    ctx.settings.hold_path = "C:\\OUT\\";
    ctx.settings.zone = 1;
    EXPECT_EQ(node_dir(ctx, r.a), r.dir);
    EXPECT_EQ(node_files_base(ctx, r.a), r.base);
  }
}

TEST(NodeBaseName, FourHexDigitsEachAsUnsigned) {
  struct row {
    int16_t net, node;
    const char* expected;
  };
  const row rows[] = {
      {109, 301, "006d012d"}, {0, 0, "00000000"},  {-1, -1, "ffffffff"},
      {2, -1, "0002ffff"},    {-2, 3, "fffe0003"}, {32767, 4096, "7fff1000"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.net << "/" << r.node);
    EXPECT_EQ(node_base_name(r.net, r.node), r.expected);
  }
}

TEST(ReplaceExt, ReplacesOrAppends) {
  struct row {
    const char *path, *ext, *expected;
  };
  const row rows[] = {
      {"C:\\OUT\\006d012d.FLO", "CLO", "C:\\OUT\\006d012d.CLO"},
      {"C:\\OUT.002\\X", "CLO", "C:\\OUT.002\\X.CLO"},  // dot only in the directory
      {"A.B.C", "X", "A.B.X"},
      {"C:\\OUT\\NAME.", "REQ", "C:\\OUT\\NAME.REQ"},  // the trailing dot is kept
      {"/out.002/name", "OUT", "/out.002/name.OUT"},
      {"C:NAME", "PKT", "C:NAME.PKT"},
      {"C:", "PKT", "C:.PKT"},
      {"", "OUT", ".OUT"},
      {"NAME.OUT", "", "NAME."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(replace_ext(r.path, r.ext), r.expected);
  }
}

TEST(AddressFromName, ReadsTwoHexTexts) {
  struct row {
    const char* name;
    int result;
    int16_t net, node;
  };
  const row rows[] = {
      {"006D012D.OUT", 0, 109, 301},
      {"006d012d.out", 0, 109, 301},
      {"FFFFFFFF.OUT", 0, -1, -1},
      {"00020000.CUT", 0, 2, 0},
      {"00020003", 0, 2, 3},
      {"ABC.OUT", -1, 0, 0},   // second text "OUT" is no number
      {"0002.OUT", -1, 0, 0},  // second text ".OUT" is no number
      {"0002", -1, 0, 0},      // only one text
      {"", -1, 0, 0},
      {"   ", -1, 0, 0},
      {"XYZW0001.OUT", -1, 0, 0},   // first text is no number
      {"00A.0001.OUT", 0, 0xa, 1},  // "00A." gives 00A, "0001" gives 1
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    int16_t net = 0, node = 0;
    ASSERT_EQ(address_from_name(r.name, net, node), r.result);
    if (r.result == 0) {
      EXPECT_EQ(net, r.net);
      EXPECT_EQ(node, r.node);
    }
  }
}

TEST(CheckPath, RefusesMoreThan79Characters) {
  run_context ctx;
  std::string fits(79, 'a');
  std::string too_long(80, 'b');
  testing::internal::CaptureStdout();
  EXPECT_EQ(check_path(ctx, fits), 0);
  EXPECT_EQ(check_path(ctx, ""), 0);
  EXPECT_EQ(ctx.totals.failures, 0);
  EXPECT_EQ(check_path(ctx, too_long), -1);
  platform::flush_console();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nPath too long: " + too_long + "\n");
  // What the path was for is left undone.
  EXPECT_EQ(ctx.totals.failures, 1);
}

}  // namespace
}  // namespace zarn
