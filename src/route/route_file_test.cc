// The route reader: comments, schedule sections, the keyword scan and dispatch.
#include "route/route_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/file.h"
#include "platform/scratch_dir.h"
#include "route/address.h"
#include "route/password.h"

namespace zarn {

namespace {

// What one dispatched command saw.
struct call {
  std::string slot;
  // The letter that code_letter gives for the command, kept as an int.
  int command = 0;
  int line = 0;
  // Copied before record parses the addresses, since parsing moves the cursor.
  std::string rest;  // the line from the cursor on
  std::vector<net_address> addresses;
  char flavour = 0;
  std::array<std::string, 4> extensions;
  bool add_mode = false;
  char keyword_letter = 0;
  net_address target;
};

// Our zone 1, primary address 1:100/1. Every command slot records what its command
// saw into calls_.
class RouteFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.settings.zone = 1;
    ctx.own.entries[0] = {1, 100, 1};
    ctx.own.count = 1;
    auto slot = [this](const char* name) {
      return [this, name](const route_line& l) { record(l, name); };
    };
    recorder.flavour_change = slot("flavour");
    recorder.leave = slot("leave");
    recorder.send = slot("send");
    recorder.docm = slot("docm");
    recorder.poll = slot("poll");
    recorder.hostroute = slot("hostroute");
    recorder.archive_each_node = slot("each");
    recorder.archive_to_target = slot("target");
    recorder.password = [this](const route_line& l) {
      password_handler(ctx, passwords, l);
    };
  }

  // The addresses are the first specifier the reader read for an arc, zoo or route-to
  // line, then those from the cursor on.
  void record(const route_line& r, const char* slot) {
    call c;
    c.slot = slot;
    c.command = code_letter(r.command);
    c.line = r.number;
    c.rest = r.text.substr(r.cursor);
    c.flavour = char(r.flavour);
    c.extensions = r.extensions;
    c.add_mode = r.add_mode;
    c.keyword_letter = r.keyword_letter;
    c.target = r.target;
    if (r.first.net != ADDR_NONE) c.addresses.push_back(r.first);
    for (size_t pos = r.cursor; pos < r.text.size();) {
      address_reading specifier = parse_address(ctx, r, pos);
      pos = specifier.end;
      if (specifier.address.net != ADDR_NONE) c.addresses.push_back(specifier.address);
    }
    calls_.push_back(c);
    if (stop_on_call_) ctx.stop(1);
  }

  // Runs the lines through the reader's line handling; returns what was printed.
  std::string run_lines(const std::vector<std::string>& lines, char schedule) {
    ::testing::internal::CaptureStdout();
    for (const auto& l : lines) run_route_line(ctx, reader, l, schedule, recorder);
    // Flushed before the capture ends, so that text still held by the console layer is part of the
    // result.
    platform::flush_console();
    return ::testing::internal::GetCapturedStdout();
  }

  // A file in a scratch directory of this test.
  std::string scratch_file(const std::string& name, const std::string& content) {
    // The directory is made on first use and shared by all files of one test, so tests that need
    // no file create none.
    if (!dir) dir.emplace();
    std::string path = dir->at(name);
    platform::file f;
    EXPECT_EQ(f.open(path, platform::open_mode::write), 0);
    EXPECT_EQ(f.write_text(content), 0);
    EXPECT_EQ(f.close(), 0);
    return path;
  }

  // Hands back the reader's return code and puts the console text into `printed`. The same
  // `reader` serves every call, so state left by one file is there for the next.
  int read_file(const std::string& path, char schedule, std::string& printed) {
    ::testing::internal::CaptureStdout();
    int rc = read_route_file(ctx, reader, path, schedule, recorder);
    platform::flush_console();
    printed = ::testing::internal::GetCapturedStdout();
    return rc;
  }

  run_context ctx;
  // Lives through the whole test; tests that loop over rows reset the parts they depend on.
  route_reader reader;
  password_table passwords;
  route_commands recorder;
  std::vector<call> calls_;
  // When true, the first recorded command stops the run with status 1.
  bool stop_on_call_ = false;
  std::optional<platform::testing::scratch_dir> dir;
};

// Joins the calls into one string to compare: slot, "@", line number, then the addresses, as in
// "poll@1 1:2/3 | poll@2 1:2/4 1:100/5".
std::string describe(const std::vector<call>& calls) {
  std::string s;
  for (const call& c : calls) {
    if (!s.empty()) s += " | ";
    s += c.slot + "@" + std::to_string(c.line);
    for (const net_address& a : c.addresses) {
      s += " " + std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" +
           std::to_string(a.node);
    }
  }
  return s;
}

}  // namespace

TEST_F(RouteFile, SkipBlanksStopsAtTheSixBlanksOnly) {
  EXPECT_EQ(skip_blanks(" \t\n\v\f\rx", 0), 6u);
  // With nothing but blanks the result is the length, which callers read as an empty line.
  EXPECT_EQ(skip_blanks("  ", 0), 2u);
  EXPECT_EQ(skip_blanks("a b", 1), 2u);
  // A control character outside the six is not skipped, even with a blank after it.
  EXPECT_EQ(skip_blanks("\x01 x", 0), 0u);
  EXPECT_EQ(skip_blanks("", 0), 0u);
}

namespace {

struct keyword_row {
  const char* keyword;
  const char* slot;
  char command;
  char flavour;        // 0: left as it was ('?')
  const char* ext[4];  // nullptr: left as it was ("?")
  bool add_mode;
};
constexpr const char* K = nullptr;

// Every row of the command table, in its order: what a line of its keyword loads and
// the command slot it reaches.
const keyword_row KEYWORD_ROWS[] = {
    {"arcaddcm", "target", 'C', 'C', {"FLO", K, K, K}, true},
    {"arcadddirect", "target", 'D', 'D', {"FLO", K, K, K}, true},
    {"arcaddhold", "target", 'H', 'H', {"FLO", K, K, K}, true},
    {"arccm", "target", 'C', 'C', {"FLO", K, K, K}, false},
    {"arcdirect", "target", 'D', 'D', {"FLO", K, K, K}, false},
    {"archold", "target", 'H', 'H', {"FLO", K, K, K}, false},
    {"docm", "docm", 'Z', 0, {K, K, K, K}, false},
    {"hostroute", "hostroute", 'R', 0, {K, K, K, K}, false},
    {"leave", "leave", 'L', 0, {K, K, K, K}, false},
    {"normcm", "flavour", '2', 'C', {"OUT", "FLO", "DUT", "DLO"}, false},
    {"normdirect", "flavour", 'N', 'D', {"OUT", "FLO", "", ""}, false},
    {"normhold", "flavour", '1', 'H', {"OUT", "FLO", "DUT", "DLO"}, false},
    {"oneaddcm", "each", 'c', 'C', {"FLO", K, K, K}, true},
    {"oneadddirect", "each", 'd', 'D', {"FLO", K, K, K}, true},
    {"oneaddhold", "each", 'h', 'H', {"FLO", K, K, K}, true},
    {"onecm", "each", 'c', 'C', {"FLO", K, K, K}, false},
    {"onedirect", "each", 'd', 'D', {"FLO", K, K, K}, false},
    {"onehold", "each", 'h', 'H', {"FLO", K, K, K}, false},
    {"poll", "poll", 'P', 0, {K, K, K, K}, false},
    {"route-to", "target", 'r', 0, {K, K, K, K}, false},
    {"send", "send", 'S', 0, {K, K, K, K}, false},
    {"uncm", "flavour", '4', 'o', {"CUT", "CLO", "", ""}, false},
    {"undirect", "flavour", '5', 'o', {"DUT", "DLO", "", ""}, false},
    {"unhold", "flavour", '3', 'o', {"HUT", "HLO", "", ""}, false},
    {"zooaddcm", "target", 'C', 'C', {"FLO", K, K, K}, true},
    {"zooadddirect", "target", 'D', 'D', {"FLO", K, K, K}, true},
    {"zooaddhold", "target", 'H', 'H', {"FLO", K, K, K}, true},
    {"zoocm", "target", 'C', 'C', {"FLO", K, K, K}, false},
    {"zoodirect", "target", 'D', 'D', {"FLO", K, K, K}, false},
    {"zoohold", "target", 'H', 'H', {"FLO", K, K, K}, false},
    {"z1addcm", "each", 'c', 'C', {"FLO", K, K, K}, true},
    {"z1adddirect", "each", 'd', 'D', {"FLO", K, K, K}, true},
    {"z1addhold", "each", 'h', 'H', {"FLO", K, K, K}, true},
    {"z1cm", "each", 'c', 'C', {"FLO", K, K, K}, false},
    {"z1direct", "each", 'd', 'D', {"FLO", K, K, K}, false},
    {"z1hold", "each", 'h', 'H', {"FLO", K, K, K}, false},
};

}  // namespace

TEST_F(RouteFile, EveryKeywordLoadsItsRowAndDispatches) {
  for (const keyword_row& r : KEYWORD_ROWS) {
    SCOPED_TRACE(r.keyword);
    calls_.clear();
    reader.line.flavour = flavour_change('?');
    reader.line.extensions = {"?", "?", "?", "?"};
    reader.line.target = {7, 7, 7};
    run_lines({std::string(r.keyword) + " 2/3\n"}, 0);
    ASSERT_EQ(calls_.size(), 1u);
    const call& c = calls_[0];
    EXPECT_EQ(c.slot, r.slot);
    EXPECT_EQ(c.command, r.command);
    EXPECT_EQ(c.flavour, r.flavour ? r.flavour : '?');
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.extensions[i], r.ext[i] ? r.ext[i] : "?");
    EXPECT_EQ(c.add_mode, r.add_mode);
    EXPECT_EQ(c.keyword_letter, r.keyword[0]);
    // The rows preset the target to none: the first specifier of an arc, zoo or
    // route-to line then names it.
    net_address target = c.slot == "target"
                             ? net_address{1, 2, 3}
                             : net_address{ADDR_NONE, ADDR_NONE, ADDR_NONE};
    EXPECT_EQ(c.target, target);
    EXPECT_EQ(describe(calls_),
              std::string(r.slot) + "@" + std::to_string(reader.line.number) + " 1:2/3");
  }
  // The table ends after its 37 rows; "password" is the one row with a handler and
  // leaves the target alone.
  size_t n = 0;
  while (command_table[n].keyword != nullptr) ++n;
  EXPECT_EQ(n, 37u);
  EXPECT_STREQ(command_table[18].keyword, "password");
  EXPECT_TRUE(command_table[18].handler == &route_commands::password);
  EXPECT_EQ(command_table[18].preset_target[0], -1);
}

TEST_F(RouteFile, CommentsControlCharactersAndCase) {
  struct row {
    std::string line;
    std::string calls;
    std::string printed;
  };
  // The row with a NUL passes its length, since a string built from a plain literal would end
  // there: 10 characters, the NUL, 6 more and the newline make 18.
  const std::vector<row> rows = {
      {"  ; comment\n", "", ""},
      {"\n", "", ""},
      {"", "", ""},
      {"\t \r\n", "", ""},
      {"send 1:2/3 ; to the hub 1:2/4\n", "send@1 1:2/3", ""},
      {"SEND 1:2/3\n", "send@1 1:2/3", ""},
      {"Send\t1:2/3\r\n", "send@1 1:2/3", ""},
      // a control character other than a blank ends the line
      {std::string("send 1:2/3\x01 1:2/4\n"), "send@1 1:2/3", ""},
      {std::string("send 1:2/3\0 1:2/4\n", 18), "send@1 1:2/3", ""},
      {std::string("send 1:2/3\x1a 1:2/4\n"), "send@1 1:2/3", ""},
      // codes 127 and above stay in the line
      {std::string("send 1:2/3\x7f\xe9 1:2/4\n"), "send@1 1:2/3 1:2/4", ""},
      // a control character before the keyword leaves nothing to run
      {std::string("\x02send 1:2/3\n"), "", ""},
      {"bogus 1:2/3\n", "", "\nCan't figure out line #1\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    calls_.clear();
    reader.line.number = 0;
    // Cleared so that no row can go on with the command of the row before it.
    reader.line.command = route_code::none;
    EXPECT_EQ(run_lines({r.line}, 0), r.printed);
    EXPECT_EQ(describe(calls_), r.calls);
  }
}

TEST_F(RouteFile, LowerCasesTheLineForTheCommand) {
  run_lines({"SEND 1:2/3 MiXed\n"}, 0);
  ASSERT_EQ(calls_.size(), 1u);
  // The rest starts right after the keyword, with its blank, and the newline is still there.
  EXPECT_EQ(calls_[0].rest, " 1:2/3 mixed\n");
}

TEST_F(RouteFile, ScheduleSections) {
  const std::vector<std::string> lines = {
      "poll 1:1/1\n",  // before any schedule line: always runs
      "sched a\n",
      "poll 1:1/2\n",
      "Sched B\n",
      "poll 1:1/3\n",
      "nonsense in b\n",  // skipped lines print nothing either
      "schedule a ; again\n",
      "poll 1:1/4\n",
      "sched\n",  // no tag: runs for every schedule
      "poll 1:1/5\n",
      "schedB\n",  // no blank before the letter: no tag either
      "poll 1:1/6\n",
      "  sched   c\n",
      "poll 1:1/7\n",
  };
  struct row {
    char schedule;
    std::string calls;
    std::string printed;
  };
  const row rows[] = {
      {'A', "poll@1 1:1/1 | poll@3 1:1/2 | poll@8 1:1/4 | poll@10 1:1/5 | poll@12 1:1/6",
       ""},
      {'B', "poll@1 1:1/1 | poll@5 1:1/3 | poll@10 1:1/5 | poll@12 1:1/6",
       "\nCan't figure out line #6\n"},
      {'C', "poll@1 1:1/1 | poll@10 1:1/5 | poll@12 1:1/6 | poll@14 1:1/7", ""},
      {0, "poll@1 1:1/1 | poll@10 1:1/5 | poll@12 1:1/6", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.schedule ? std::string(1, r.schedule) : "none");
    calls_.clear();
    // The list ends in section c, so without this the next pass would begin with tag 'C' and skip
    // its first line.
    reader.section_tag = 0;
    reader.line.number = 0;
    EXPECT_EQ(run_lines(lines, r.schedule), r.printed);
    EXPECT_EQ(describe(calls_), r.calls);
  }
}

TEST_F(RouteFile, SectionTagCarriesFromThePrescanFileIntoTheRouteFile) {
  // Read with schedule 0, "sched b" leaves the tag 'B' behind, so the third line is skipped and
  // the tag is still set when the file ends.
  std::string prescan =
      scratch_file("pre.ctl", "poll 1:2/1\r\nsched b\r\npoll 1:2/2\r\n");
  std::string route = scratch_file(
      "route.ctl", "poll 1:2/3\r\nbogus\r\nsched a\r\npoll 1:2/4\r\nbogus\r\n");
  std::string printed;
  EXPECT_EQ(read_file(prescan, 0, printed), 0);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(describe(calls_), "poll@1 1:2/1");
  calls_.clear();
  EXPECT_EQ(read_file(route, 'A', printed), 0);
  // Line numbers count within the file being read.
  EXPECT_EQ(printed, "\nCan't figure out line #5\n");
  EXPECT_EQ(describe(calls_), "poll@4 1:2/4");
}

TEST_F(RouteFile, LongLinesArriveIn89CharacterPieces) {
  // 89 characters: a piece of its own; the rest of the line is the next line.
  std::string first = "send 1:2/3";
  // Ten characters padded with 79 blanks, so the first piece ends just before "1:2/4".
  first.resize(89, ' ');
  std::string long_line = first + "1:2/4 bogus\n";  // 100 characters and the newline
  // Here the text alone fills the piece, and its newline is left over as a line of its own.
  std::string exact = "send 1:2/5";
  exact.resize(89, ' ');
  // "bogus" and 84 blanks are again 89 characters, which puts "1:2/6" into the next piece. The
  // file gives seven lines in all: two, two, two and the last.
  std::string route = scratch_file(
      "long.ctl", long_line + "bogus" + std::string(84, ' ') + "1:2/6\n" + exact + "\n" +
                      "1:2/7");  // last line without a newline
  std::string printed;
  EXPECT_EQ(read_file(route, 0, printed), 0);
  EXPECT_EQ(describe(calls_),
            "send@1 1:2/3 | send@2 1:2/4 | send@5 1:2/5 | send@7 1:2/7");
  // "bogus" on line 2 is an address word; line 3 is unknown, and its second piece
  // (digit-initial, line 4) has no command to continue. Line 6 is the lone newline of
  // the 89-character line 5.
  EXPECT_EQ(printed,
            "Unknown address `bogus' in line 2\n"
            "\nCan't figure out line #3\n"
            "\nCan't figure out line #4\n");
}

TEST_F(RouteFile, KeywordPrefixesAndTheContinuedScan) {
  struct row {
    std::string line;
    std::string slot;
    int command;
    std::string rest;
  };
  const row rows[] = {
      // "send" lies further down the table than "leave": both match, the last decides
      {"leavesend 1:2/3\n", "send", 'S', " 1:2/3\n"},
      // "leave" lies further up than "send": it stays on the line
      {"sendleave 1:2/3\n", "send", 'S', "leave 1:2/3\n"},
      {"polling 1:2/3\n", "poll", 'P', "ing 1:2/3\n"},
      {"send1:2/3\n", "send", 'S', "1:2/3\n"},
      {"arccmsend 2/3\n", "send", 'S', " 2/3\n"},
      // the keyword must begin at the first non-blank
      {"   send 2/3\n", "send", 'S', " 2/3\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    calls_.clear();
    run_lines({r.line}, 0);
    // One call even when two keywords match, since dispatch happens once, after the scan.
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].slot, r.slot);
    EXPECT_EQ(calls_[0].command, r.command);
    // Shows where the cursor stopped: after the last keyword matched, with no blank needed behind
    // it.
    EXPECT_EQ(calls_[0].rest, r.rest);
  }
  // "arccmsend" loaded the archive row first: its flavour and slot stay.
  calls_.clear();
  run_lines({"arccmsend 2/3\n"}, 0);
  // The "send" row keeps flavour and extensions, so what "arccm" loaded shows through although the
  // command is now 'S'.
  EXPECT_EQ(calls_[0].flavour, 'C');
  EXPECT_EQ(calls_[0].extensions[0], "FLO");
}

TEST_F(RouteFile, DigitInitialLinesContinueTheLastCommand) {
  struct row {
    const char* name;
    std::vector<std::string> lines;
    std::string calls;
    std::string printed;
  };
  // A bare node takes our own net, not that of the address before it: in "1:2/4 5" the second
  // address is 1:100/5.
  const row rows[] = {
      {"continues",
       {"poll 1:2/3\n", "1:2/4 5\n"},
       "poll@1 1:2/3 | poll@2 1:2/4 1:100/5",
       ""},
      {"after a password line",
       {"send 1:2/3\n", "password 1:2/9 secret\n", "1:2/4\n"},
       "send@1 1:2/3 | send@3 1:2/4",
       ""},
      {"after an unknown line",
       {"send 1:2/3\n", "bogus\n", "1:2/4\n"},
       "send@1 1:2/3",
       "\nCan't figure out line #2\n\nCan't figure out line #3\n"},
      {"first command line", {"1:2/4\n"}, "", "\nCan't figure out line #1\n"},
      {"a blank line between",
       {"send 2/3\n", "\n", "  4\n"},
       "send@1 1:2/3 | send@3 1:100/4",
       ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    calls_.clear();
    // Without this the "first command line" row would continue the command of the row before and
    // print nothing.
    reader.line.command = route_code::none;
    reader.line.number = 0;
    EXPECT_EQ(run_lines(r.lines, 0), r.printed);
    EXPECT_EQ(describe(calls_), r.calls);
  }
}

TEST_F(RouteFile, PerLineResetKeepsTargetFlavourAndExtensions) {
  run_lines({"zooaddcm 2/3\n", "2/4\n"}, 0);
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_TRUE(calls_[0].add_mode);
  EXPECT_EQ(calls_[0].keyword_letter, 'z');
  EXPECT_FALSE(calls_[1].add_mode);
  EXPECT_EQ(calls_[1].keyword_letter, 'a');
  EXPECT_EQ(calls_[1].command, 'C');
  EXPECT_EQ(calls_[1].flavour, 'C');
  EXPECT_EQ(calls_[1].extensions[0], "FLO");
  EXPECT_EQ(calls_[1].target, (net_address{1, 2, 3}));
  // What a line's specifiers leave out comes from our primary address, never from the
  // lines before.
  calls_.clear();
  run_lines({"send 2:5/7\n", "send others\n", "send 6/ 8\n"}, 0);
  EXPECT_EQ(describe(calls_), "send@3 2:5/7 | send@4 1:-1/-2 | send@5 1:100/8");
}

// The reader reads the first specifier of an arc, zoo or route-to line: on the line
// that names the command it names the target when it names one system; a continuation
// line keeps the target before, in the zone of its own first specifier. The commands
// leave the target as the reader set it.
TEST_F(RouteFile, TheReaderSetsTheTargetOfArchiveLines) {
  const int16_t X = ADDR_NONE;
  struct row {
    const char* name;
    std::vector<std::string> lines;
    std::vector<net_address> targets;  // as each dispatched line saw it
    std::string calls;
  };
  const row rows[] = {
      {"first line", {"arccm 2/3 5/6\n"}, {{1, 2, 3}}, "target@1 1:2/3 1:5/6"},
      {"continued",
       {"arccm 2/3\n", "5/6 7/8\n", "2:9/9\n"},
       {{1, 2, 3}, {1, 2, 3}, {2, 2, 3}},
       "target@1 1:2/3 | target@2 1:5/6 1:7/8 | target@3 2:9/9"},
      {"a group names no target",
       {"arccm all 2/3\n", "2/4\n"},
       {{1, X, X}, {1, 2, 4}},
       "target@1 1:-2/-2 1:2/3 | target@2 1:2/4"},
      {"nothing names no target", {"route-to , 2/3\n"}, {{1, X, X}}, "target@1 1:2/3"},
      {"a new keyword line names its own",
       {"arccm 2/3\n", "archold 5/6\n"},
       {{1, 2, 3}, {1, 5, 6}},
       "target@1 1:2/3 | target@2 1:5/6"},
      {"the others read no first specifier",
       {"send 2/3\n", "onecm 5/6\n"},
       {{X, X, X}, {X, X, X}},
       "send@1 1:2/3 | each@2 1:5/6"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    calls_.clear();
    reader.line.command = route_code::none;
    reader.line.number = 0;
    run_lines(r.lines, 0);
    EXPECT_EQ(describe(calls_), r.calls);
    ASSERT_EQ(calls_.size(), r.targets.size());
    for (size_t i = 0; i < calls_.size(); ++i) EXPECT_EQ(calls_[i].target, r.targets[i]);
  }
}

TEST_F(RouteFile, PasswordLinesRunTheirHandlerAndAreNotDispatched) {
  // The password line follows "send", so a second recorded call would show that it had been
  // dispatched as one.
  EXPECT_EQ(run_lines({"send 2/3\n", "PASSWORD 1:2/3 Secret\n"}, 0), "");
  EXPECT_EQ(describe(calls_), "send@1 1:2/3");
  ASSERT_EQ(passwords.entries.size(), 1u);
  // The reader lower-cases the line to "secret" first; the upper case comes from the handler.
  EXPECT_EQ(passwords.entries[0].password, "SECRET");
  // The row's keep value leaves "send" in force for a digit line that may follow.
  EXPECT_EQ(code_letter(reader.line.command), 'S');
}

TEST_F(RouteFile, MissingCommandsDoNothing) {
  // All slots are empty. Calling an empty std::function throws, so the reader must test each one
  // before the call.
  route_commands none;
  ::testing::internal::CaptureStdout();
  run_route_line(ctx, reader, "send 1:2/3\n", 0, none);
  // Goes through the default slot, archive_to_target, where the line above uses the slot for
  // "send".
  run_route_line(ctx, reader, "arccm 1:2/3\n", 0, none);
  platform::flush_console();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(RouteFile, OpeningFailures) {
  std::string printed;
  // No path counts as success with a message, unlike a path that cannot be opened, which gives 1
  // below.
  EXPECT_EQ(read_file("", 'A', printed), 0);
  EXPECT_EQ(printed, "\nNo routefile given\n");
  // Written only to bring the scratch directory into being; `dir` is empty until then and could
  // not be used on the next line.
  scratch_file("x", "");
  std::string missing = dir->at("nothere.ctl");
  EXPECT_EQ(read_file(missing, 'A', printed), 1);
  EXPECT_EQ(printed, "\nCan't open route file (" + missing + ")\n");
  EXPECT_TRUE(calls_.empty());
}

TEST_F(RouteFile, AReadErrorEndsTheFileAndIsReported) {
  // Reading this process's memory from address 0 fails with an I/O error.
  const std::string path = "/proc/self/mem";
  platform::file probe;
  // Opening can fail where there is no such file, and the test is then skipped instead of failed.
  if (probe.open(path, platform::open_mode::read) != 0) GTEST_SKIP() << "no " << path;
  probe.close();
  ::testing::internal::CaptureStderr();
  std::string printed;
  // The result is 0, as for a file read to its end: the error shows only in the message on stderr.
  EXPECT_EQ(read_file(path, 0, printed), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            path + ": " + std::strerror(EIO) + "\n");
  // No complaint about a line either, since the text is emptied after the error.
  EXPECT_EQ(printed, "");
  EXPECT_TRUE(calls_.empty());
}

TEST_F(RouteFile, CommandFromBeforeTheFileIsNotContinued) {
  // Stands for a command left by an earlier file. read_route_file clears it, so the digit line has
  // nothing to continue.
  reader.line.command = route_code::send;
  std::string route = scratch_file("r.ctl", "1:2/3\n");
  std::string printed;
  EXPECT_EQ(read_file(route, 0, printed), 0);
  EXPECT_EQ(printed, "\nCan't figure out line #1\n");
  EXPECT_TRUE(calls_.empty());
}

TEST_F(RouteFile, AStoppedRunEndsTheFile) {
  stop_on_call_ = true;
  std::string route = scratch_file("r.ctl", "send 2/3\nsend 2/4\n");
  std::string printed;
  // The 1 is the exit status that record passed to ctx.stop, not the code for a file that cannot
  // be opened.
  EXPECT_EQ(read_file(route, 0, printed), 1);
  // "send 2/4" is missing because the reader leaves the loop right after the first line.
  EXPECT_EQ(describe(calls_), "send@1 1:2/3");
}

TEST_F(RouteFile, EmptyAndCommentOnlyFilesDoNothing) {
  for (const char* content : {"", "; nothing\r\n\r\n   ; here\r\n"}) {
    SCOPED_TRACE(content);
    // The same name is written again for each content, in the one scratch directory of the test.
    std::string route = scratch_file("r.ctl", content);
    std::string printed;
    EXPECT_EQ(read_file(route, 'A', printed), 0);
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(calls_.empty());
  }
}

}  // namespace zarn
