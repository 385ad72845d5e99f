// Address specifiers on route lines.
#include "route/address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"

namespace zarn {

namespace {

// Our zone 1, our net 100.
class ParseAddress : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.settings.zone = 1;
    ctx.own.entries[0] = {1, 100, 1};
    ctx.own.count = 1;
    line.number = 7;
  }

  // One call on the text; keeps its address in `read` and returns the rest of the
  // line after it.
  std::string parse_one(const std::string& text) {
    line.text = text;
    address_reading r = parse_address(ctx, line, 0);
    read = r.address;
    return text.substr(r.end);
  }

  // Calls until the end of the line, as the commands do; every result.
  std::vector<net_address> parse_all(const std::string& text) {
    line.text = text;
    std::vector<net_address> out;
    size_t pos = 0;
    while (pos < text.size()) {
      address_reading r = parse_address(ctx, line, pos);
      EXPECT_GT(r.end, pos) << "no progress at " << pos;
      if (r.end <= pos) break;
      pos = r.end;
      out.push_back(r.address);
    }
    return out;
  }

  std::string captured(const std::string& text, std::string& rest) {
    ::testing::internal::CaptureStdout();
    rest = parse_one(text);
    platform::flush_console();
    return ::testing::internal::GetCapturedStdout();
  }

  run_context ctx;
  route_line line;
  net_address read;
};

}  // namespace

namespace {

constexpr int16_t A = ADDR_ALL, O = ADDR_OTHERS, X = ADDR_NONE, U = ADDR_OURNET;

struct form_row {
  std::string text;
  net_address expected;
  std::string rest;
};
// Every form a specifier takes: the address it gives (our zone 1, our net 100) and
// the rest of the line after it.
const form_row FORM_ROWS[] = {
    {"2:5/1 x", {2, 5, 1}, " x"},
    {"5/1", {1, 5, 1}, ""},
    {"3:7", {3, 100, 7}, ""},
    {"7\n", {1, 100, 7}, "\n"},
    {"  \t5/1", {1, 5, 1}, ""},
    {"2:5/all", {2, 5, A}, ""},
    {"2:5/world", {2, 5, A}, ""},
    {"5/all", {1, 5, A}, ""},
    {"5/world", {1, 5, A}, ""},
    {"2:5/others", {2, 5, O}, ""},
    {"5/others", {1, 5, O}, ""},
    {"2:net5", {2, 5, A}, ""},
    {"net5 6", {1, 5, A}, " 6"},
    {"net 5", {1, 5, A}, " 5"},
    {"net+5", {1, 5, A}, "+5"},
    {"net", {1, 0, A}, ""},
    {"netx", {1, 0, A}, "x"},
    {"2:all", {2, A, A}, ""},
    {"2:world", {2, A, A}, ""},
    {"all", {1, A, A}, ""},
    {"world", {1, A, A}, ""},
    // the group words name every node of their nets
    {"2:others", {2, O, A}, ""},
    {"others", {1, O, A}, ""},
    {"2:ournet", {2, U, A}, ""},
    {"ournet", {1, U, A}, ""},
    // each word matches as a prefix; the rest is left for the next call
    {"allx", {1, A, A}, "x"},
    {"5/allx", {1, 5, A}, "x"},
    // N/ followed by no number nor word names no node
    {"5/", {1, X, X}, ""},
    {"5/ 6", {1, X, X}, " 6"},
    {"5/x", {1, X, X}, "x"},
    // a dot without digits after it is no point part
    {"5/1.", {1, 5, 1}, "."},
    {"5/1.x", {1, 5, 1}, ".x"},
    {"7. 8", {1, 100, 7}, ". 8"},
    // what is no letter nor digit is passed over up to the next one
    {",1:2/4", {1, X, X}, "1:2/4"},
    {"2: 5", {2, X, X}, "5"},
    {"-5", {1, X, X}, "5"},
    {"", {1, X, X}, ""},
    {"  \t\r\n", {1, X, X}, ""},
    // the largest and smallest numbers a field holds
    {"32767:32767/32767", {32767, 32767, 32767}, ""},
    {"0:0/0", {0, 0, 0}, ""},
    {"32767", {1, 100, 32767}, ""},
    {"net32767", {1, 32767, A}, ""},
};

}  // namespace

TEST_F(ParseAddress, EverySpecifierForm) {
  for (const form_row& r : FORM_ROWS) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(parse_one(r.text), r.rest);
    EXPECT_EQ(read, r.expected);
  }
}

TEST_F(ParseAddress, SequencesOnOneLine) {
  struct row {
    std::string text;
    std::vector<net_address> expected;
  };
  const row rows[] = {
      // the zone does not carry over
      {"2:5/1 6/1", {{2, 5, 1}, {1, 6, 1}}},
      // a bare number is a node of our net, not of the net before it
      {"5/1 7", {{1, 5, 1}, {1, 100, 7}}},
      {"1:2/3,1:2/4", {{1, 2, 3}, {1, X, X}, {1, 2, 4}}},
      {"net 5", {{1, 5, A}, {1, 100, 5}}},
      // the newline is a blank: the last call yields nothing
      {" 1:2/3 \n", {{1, 2, 3}, {1, X, X}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(parse_all(r.text), r.expected);
  }
}

TEST_F(ParseAddress, UnknownWordsArePassedOverAndReported) {
  struct row {
    std::string text;
    std::string rest;
    std::string printed;
    int16_t zone;
  };
  const row rows[] = {
      {"alk 1:2/3", " 1:2/3", "Unknown address `alk' in line 7\n", 1},
      {"olthers\n", "\n", "Unknown address `olthers' in line 7\n", 1},
      {"2:foo,1:2/3 4", " 4", "Unknown address `foo,1:2/3' in line 7\n", 2},
      {"x", "", "Unknown address `x' in line 7\n", 1},
      // a point: the node number, a dot and digits are one specifier, refused whole
      {"5020/200.5", "", "Unknown address `5020/200.5' in line 7\n", 1},
      {"2:5/1.3 4", " 4", "Unknown address `2:5/1.3' in line 7\n", 2},
      {"7.1\n", "\n", "Unknown address `7.1' in line 7\n", 1},
      {"3:7.12,5", ",5", "Unknown address `3:7.12' in line 7\n", 3},
      {"2/3.0", "", "Unknown address `2/3.0' in line 7\n", 1},
      // a number beyond its field names nothing: wrapped, it would name another system
      {"1:65736/3 4", " 4", "Unknown address `1:65736/3' in line 7\n", 1},
      {"2:32768/1", "", "Unknown address `2:32768/1' in line 7\n", 2},
      {"5/32768", "", "Unknown address `5/32768' in line 7\n", 1},
      {"65537", "", "Unknown address `65537' in line 7\n", 1},
      {"40000:all", "", "Unknown address `40000:all' in line 7\n", 1},
      {"65537:5/1", "", "Unknown address `65537:5/1' in line 7\n", 1},
      {"99999999999999999999:ournet", "",
       "Unknown address `99999999999999999999:ournet' in line 7\n", 1},
      {"70000/all", "", "Unknown address `70000/all' in line 7\n", 1},
      {"2:32768/others", "", "Unknown address `2:32768/others' in line 7\n", 2},
      {"net65536 x", " x", "Unknown address `net65536' in line 7\n", 1},
      {"net-1", "", "Unknown address `net-1' in line 7\n", 1},
      {"net -5", "", "Unknown address `net -5' in line 7\n", 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    std::string rest;
    EXPECT_EQ(captured(r.text, rest), r.printed);
    EXPECT_EQ(rest, r.rest);
    EXPECT_EQ(read, (net_address{r.zone, ADDR_NONE, ADDR_NONE}));
  }
  // Letters right after a number: the number is read, then the word on the next call.
  ::testing::internal::CaptureStdout();
  std::vector<net_address> all = parse_all("5/1x 6");
  platform::flush_console();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Unknown address `x' in line 7\n");
  EXPECT_EQ(
      all, (std::vector<net_address>{{1, 5, 1}, {1, ADDR_NONE, ADDR_NONE}, {1, 100, 6}}));
  // The point number is never read as a node of our net.
  ::testing::internal::CaptureStdout();
  all = parse_all("2/3.4,2/5");
  platform::flush_console();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Unknown address `2/3.4' in line 7\n");
  EXPECT_EQ(all, (std::vector<net_address>{
                     {1, ADDR_NONE, ADDR_NONE}, {1, ADDR_NONE, ADDR_NONE}, {1, 2, 5}}));
}

TEST_F(ParseAddress, PointSpecifiersWhereACommandTakesThem) {
  struct row {
    std::string text;
    net_address expected;
    bool every_point;
    std::string rest;
    std::string printed;
  };
  const row rows[] = {
      {"5020/200.5", {1, 5020, 200, 5}, false, "", ""},
      {"2:5/1.3 4", {2, 5, 1, 3}, false, " 4", ""},
      {"2/3.65535", {1, 2, 3, 65535}, false, "", ""},
      {"2/3.0", {1, 2, 3}, false, "", ""},     // point 0: the node itself
      {"7.1", {1, 100, 7, 1}, false, "", ""},  // a node of our net, its point
      {"2/3.*", {1, 2, 3}, true, "", ""},
      {"2:2/3.* 4", {2, 2, 3}, true, " 4", ""},
      {"2/3.*x", {1, 2, 3}, true, "x", ""},
      {"2/3.65536", {1, X, X}, false, "", "Unknown address `2/3.65536' in line 7\n"},
      {"2/all.3", {1, 2, A}, false, ".3", ""},  // no points of a group
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    line.text = r.text;
    ::testing::internal::CaptureStdout();
    address_reading got = parse_address(ctx, line, 0, point_specifiers::taken);
    platform::flush_console();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), r.printed);
    EXPECT_EQ(got.address, r.expected);
    EXPECT_EQ(got.every_point, r.every_point);
    EXPECT_EQ(r.text.substr(got.end), r.rest);
  }
  // Where they are refused, "N/M.*" is refused whole too.
  std::string rest;
  EXPECT_EQ(captured("2/3.* 4", rest), "Unknown address `2/3.*' in line 7\n");
  EXPECT_EQ(rest, " 4");
}

TEST_F(ParseAddress, NothingReadBeforeShapesASpecifier) {
  // Each form that leaves a part out, after specifiers that set every part.
  EXPECT_EQ(parse_all("2:5/7 others 3:6/8 ournet 4:9/9 7/ 5/5 11"),
            (std::vector<net_address>{{2, 5, 7},
                                      {1, O, A},
                                      {3, 6, 8},
                                      {1, U, A},
                                      {4, 9, 9},
                                      {1, X, X},
                                      {1, 5, 5},
                                      {1, 100, 11}}));
}

}  // namespace zarn
