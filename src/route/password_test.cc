// Password lines and the table lookup for new packets.
#include "route/password.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "route/route_file.h"

namespace zarn {

namespace {

// Our zone 1.
class Password : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.settings.zone = 1;
    ctx.own.entries[0] = {1, 100, 1};
  }

  // Runs the handler on the text after the keyword; returns what it printed.
  std::string handle(const std::string& rest, int line = 3) {
    route_line r;
    r.text = "password" + rest;
    r.cursor = 8;
    r.number = static_cast<int16_t>(line);
    ::testing::internal::CaptureStdout();
    password_handler(ctx, passwords, r);
    // Flushed while the capture is still on, so that text the console holds back is in the
    // returned string.
    platform::flush_console();
    return ::testing::internal::GetCapturedStdout();
  }

  run_context ctx;
  password_table passwords;
};

}  // namespace

// The full form is tried first. For " 2/3 secret" it reads 2 as the zone, fails on "/" where it
// needs ":", and the short form starts again from the beginning with a fresh entry: net 2, node 3,
// zone 1 from the settings.
TEST_F(Password, BothFormsAndUpperCase) {
  struct row {
    std::string rest;
    password_entry expected;
  };
  const row rows[] = {
      {" 1:2/3 secret\n", {1, 2, 3, "SECRET"}},
      {" 2/3 secret\n", {1, 2, 3, "SECRET"}},  // our zone
      {" 2:5/7 MiXeD9 more\n", {2, 5, 7, "MIXED9"}},
      {"\t3:4/5\tpw", {3, 4, 5, "PW"}},
      {" 1:2/0 hostpw", {1, 2, 0, "HOSTPW"}},
      {" -1:+2/3 x", {-1, 2, 3, "X"}},
      {" 1:2/3 \xe9t\xe9", {1, 2, 3, "\xe9T\xe9"}},    // only A to Z change case
      {" 1:2/3 abcdefghij", {1, 2, 3, "ABCDEFGHIJ"}},  // kept whole; packets cut it
      // a point's own password, the point never taken for part of the word
      {" 1:200/3.4 secret", {1, 200, 3, "SECRET", 4}},
      {" 200/3.4 secret", {1, 200, 3, "SECRET", 4}},
      {" 1:200/3.0 secret", {1, 200, 3, "SECRET"}},
      {" 1:200/3.65535 pw", {1, 200, 3, "PW", 65535}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.rest);
    passwords.entries.clear();
    // The ten-character password also prints nothing: the handler only sets a fault marked as ran
    // and still stores the entry.
    EXPECT_EQ(handle(r.rest), "");
    ASSERT_EQ(passwords.entries.size(), 1u);
    const password_entry& e = passwords.entries[0];
    EXPECT_EQ(e.zone, r.expected.zone);
    EXPECT_EQ(e.net, r.expected.net);
    EXPECT_EQ(e.node, r.expected.node);
    EXPECT_EQ(e.point, r.expected.point);
    EXPECT_EQ(e.password, r.expected.password);
  }
}

// Both forms must fail for a line to be refused. In " 1 : 2/3 pw" the blank before ":" stops the
// full form and the short one finds no "/"; in " 1:2/3.4" the point takes the 4 and no word is
// left.
TEST_F(Password, IncompleteLinesAddNoEntry) {
  for (const char* rest :
       {" 1:2/3\n", " 2/3", " secret", "", "\n", " 1 : 2/3 pw", " 1:2 pw", " 2/x pw",
        " /3 pw", " 1:2/3.65536 pw", " 1:2/3.4", " 1:2/3.* pw", " 2/3. pw"}) {
    SCOPED_TRACE(rest);
    EXPECT_EQ(handle(rest, 12), "Bad password line #12\n");
    EXPECT_TRUE(passwords.entries.empty());
  }
}

TEST_F(Password, TheTableKeepsItsFirst100Entries) {
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(handle(" 2/" + std::to_string(i) + " pw" + std::to_string(i), i + 1), "");
  }
  // The line is parsed before the table's size is tested, so only a well-formed line gets this
  // message.
  EXPECT_EQ(handle(" 2/200 toomany", 101), "Too many passwords, line 101 ignored\n");
  ASSERT_EQ(passwords.entries.size(), 100u);
  EXPECT_EQ(passwords.entries[99].password, "PW99");
  EXPECT_EQ(passwords.find(1, 2, 200), nullptr);
}

// The handler appends without looking for duplicates, so "first" and "second" are both stored
// under 1:2/3 and the lookup decides. A written zone 0 stays 0; only the short form takes ours.
TEST_F(Password, FirstEntryWinsAndAllThreeFieldsCount) {
  handle(" 1:2/3 first");
  handle(" 2/3 second");
  handle(" 0:2/0 zonezero");
  handle(" 1:2/0 zoneone");
  const password_entry* e = passwords.find(1, 2, 3);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->password, "FIRST");
  EXPECT_EQ(passwords.find(2, 2, 3), nullptr);
  EXPECT_EQ(passwords.find(1, 2, 4), nullptr);
  EXPECT_EQ(passwords.find(1, 3, 3), nullptr);
  ASSERT_NE(passwords.find(0, 2, 0), nullptr);
  EXPECT_EQ(passwords.find(0, 2, 0)->password, "ZONEZERO");
  EXPECT_EQ(passwords.find(1, 2, 0)->password, "ZONEONE");
  EXPECT_EQ(password_table{}.find(1, 2, 3), nullptr);
}

TEST_F(Password, TheHandlerLeavesTheCursorAndTheLineRunsNoCommand) {
  // Only the row's own handler is given: no command may run.
  route_commands commands;
  commands.password = [&](const route_line& l) { password_handler(ctx, passwords, l); };
  route_reader reader;
  // Preset so that a change would show: the password row has the keep code, which leaves the
  // line's command alone.
  reader.line.command = route_code::send;
  ::testing::internal::CaptureStdout();
  run_route_line(ctx, reader, "Password 1:2/3 Geheim\n", 0, commands);
  platform::flush_console();
  // A password is never shown.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(code_letter(reader.line.command), 'S');
  // Just past the keyword: the handler scans its own view of the rest and never moves the line's
  // cursor.
  EXPECT_EQ(reader.line.cursor, 8u);
  ASSERT_EQ(passwords.entries.size(), 1u);
  EXPECT_EQ(passwords.entries[0].password, "GEHEIM");
}

}  // namespace zarn
