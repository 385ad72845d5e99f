// The disposal journal's text, as a run left it, read back.
#include "recovery/noted_disposals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn {
namespace {

// Each row is a whole journal of one line, so its count shows what that line alone gives. The
// longer text after the loop checks the values read and that records keep their order.
TEST(DisposalJournalText, ParsesEachWholeRecord) {
  struct row {
    const char* name;
    std::string line;
    bool taken;
  };
  // The rows mark the bounds of a record: a number from 1 to 32767, a hash of 16 lower-case hex
  // digits, a point from 1 to 65535 when a dot is there, and a closing line end.
  const row rows[] = {
      {"a packed message", "12 0181 1:2/3 00000000000000ff m\n", true},
      {"a request", "7 0800 -1:2/-3 0123456789abcdef r\n", true},
      {"the message directory", "P /home/fido/msg/\n", false},
      {"the end", "E 0f3e2a 37\n", false},
      {"cut short", "12 0181 1:2/3 00000000000000ff m", false},
      {"number 0", "0 0181 1:2/3 00000000000000ff m\n", false},
      {"number too large", "32768 0181 1:2/3 00000000000000ff m\n", false},
      {"upper-case hex", "12 0181 1:2/3 00000000000000FF m\n", false},
      {"short hash", "12 0181 1:2/3 ff m\n", false},
      {"unknown kind", "12 0181 1:2/3 00000000000000ff x\n", false},
      {"no node", "12 0181 1:2 00000000000000ff m\n", false},
      {"a point", "12 0181 1:2/3.7 00000000000000ff m\n", true},
      {"point 0", "12 0181 1:2/3.0 00000000000000ff m\n", false},
      {"point too large", "12 0181 1:2/3.65536 00000000000000ff m\n", false},
      {"no point after the dot", "12 0181 1:2/3. 00000000000000ff m\n", false},
      {"too long", "12 0181 1:2/3 00000000000000ff m" + std::string(200, ' ') + "\n",
       false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(parse_disposal_journal(r.line).size(), r.taken ? 1u : 0u);
  }
  const std::vector<noted_disposal> d = parse_disposal_journal(
      "P /m/\n12 0181 1:2/3 00000000000000ff m\n7 0800 -1:2/-3 0123456789abcdef r\n"
      "9 0001 1:100/1.65535 0000000000000001 m\n");
  // Stops the test here on a wrong count, as the lines below index up to d[2].
  ASSERT_EQ(d.size(), 3u);
  EXPECT_TRUE(d[2].destination == (net_address{1, 100, 1, 65535}));
  EXPECT_EQ(d[0].number, 12);
  EXPECT_EQ(d[0].attribute, 0x0181);
  EXPECT_TRUE(d[0].destination == (net_address{1, 2, 3}));
  EXPECT_EQ(d[0].hash, 0xffu);
  EXPECT_FALSE(d[0].request);
  EXPECT_TRUE(d[1].destination == (net_address{-1, 2, -3}));
  EXPECT_EQ(d[1].hash, 0x0123456789abcdefu);
  EXPECT_TRUE(d[1].request);
  // The first version names no place: nothing to read the message back from.
  EXPECT_EQ(d[0].where, "");
  // -1 stands for no place, since 0 is a real value: a request file can have had size 0 before its
  // lines.
  EXPECT_EQ(d[0].at, -1);
}

TEST(DisposalJournalText, EachRecordNamesWhereItWasPacked) {
  int version = 0;
  // Five record lines give three disposals: "x" is no offset, and the last line has no line end,
  // though an F line is in force for both. The third F or L line shows that a later place replaces
  // the earlier one.
  const std::vector<noted_disposal> d = parse_disposal_journal(
      "P /m/\nV 2\nF /o/00020003.OUT\n12 0181 1:2/3 00000000000000ff m 58\n"
      "L /o/00020003.REQ\n7 0800 1:2/3 0123456789abcdef r 0\n"
      "F /o/00020003.CUT\n13 0181 1:2/3 00000000000000fe m 4096\n"
      "14 0181 1:2/3 00000000000000fe m x\n15 0181 1:2/3 00000000000000fe m 9",
      &version);
  EXPECT_EQ(version, 2);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].where, "/o/00020003.OUT");
  EXPECT_EQ(d[0].at, 58);
  EXPECT_EQ(d[1].where, "/o/00020003.REQ");
  EXPECT_EQ(d[1].at, 0);
  EXPECT_EQ(d[2].where, "/o/00020003.CUT");
  EXPECT_EQ(d[2].at, 4096);

  const struct {
    const char* text;
    int version;
  } versions[] = {{"P /m/\n", 1}, {"P /m/\nV 3\n", 3}, {"P /m/\nV x\n", 0}};
  for (const auto& v : versions) {
    // `version` still holds 2 from above, so the first row passes only if the parser itself writes
    // 1 when there is no V line.
    parse_disposal_journal(v.text, &version);
    EXPECT_EQ(version, v.version) << v.text;
  }
}

}  // namespace
}  // namespace zarn
