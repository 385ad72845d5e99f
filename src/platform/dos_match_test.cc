#include <gtest/gtest.h>

#include "platform/dir_search.h"
#include "platform/path.h"

namespace zarn::platform {
namespace {

struct match_case {
  const char* name;
  const char* pattern;
  bool match;
};

TEST(DosMatch, Table) {
  const match_case cases[] = {
      // exact and case-free
      {"006D012D.OUT", "006d012d.OUT", true},
      {"006d012d.out", "006D012D.OUT", true},
      {"006D012D.OUT", "006D012D.CUT", false},
      // "?" is any one character, or none at the end of a part
      {"A.FLO", "?.FLO", true},
      {"AB.FLO", "A?.FLO", true},
      {"A.FLO", "A?.FLO", true},
      {"A.FLO", "A??.FLO", true},
      {"ABC.FLO", "A?.FLO", false},
      {"B.FLO", "?B.FLO", false},
      {"ABC.FLO", "A?C.FLO", true},
      {"AC.FLO", "A?C.FLO", false},
      {"A.FLO", "A?C.FLO", false},
      {"X.FLO", "X.?LO", true},
      {"X.CLO", "X.?LO", true},
      {"X.LO", "X.?LO", false},
      {"X.OU", "X.OU?", true},
      {"X.O", "X.O??", true},
      {"X", "X.???", true},
      // "*" is the rest of the part, nothing included; anything after it is ignored
      {"006D012D.OUT", "006D*.OUT", true},
      {"006D.OUT", "006D*.OUT", true},
      {"006C012D.OUT", "006D*.OUT", false},
      {"ABCDEFGH.OUT", "A*H.OUT", true},
      {"AB.OUT", "A*Z.OUT", true},
      {"X.NOT", "*.N*", true},
      {"X.NRQ", "*.N*", true},
      {"X.N", "*.N*", true},
      {"X.OUT", "*.N*", false},
      {"X.NCT", "*.NC?", true},
      {"X.NHT", "*.NC?", false},
      // "*" as the extension: any extension, none included
      {"006D012D", "006D012D.*", true},
      {"006D012D.FLO", "006D012D.*", true},
      {"A", "*.*", true},
      {"A.B", "*.*", true},
      // an empty pattern extension: only names without one
      {"README", "README.", true},
      {"README.TXT", "README.", false},
      {"A", "*.", true},
      {"A.B", "*.", false},
      // a pattern without a dot has an empty extension part, "*" included
      {"FOO", "FOO", true},
      {"FOO.OUT", "FOO", false},
      {"FOO", "*", true},
      {"FOO.OUT", "*", false},
      {"FOO", "F?", false},
      {"FO", "F?", true},
      // pattern parts are cut to 8.3
      {"ABCDEFGH.OUT", "ABCDEFGHIJ.OUTX", true},
      // names that do not fit 8.3 never match
      {"ABCDEFGHI.OUT", "*.*", false},
      {"ABC.OUTX", "*.*", false},
      {"A.B.C", "*.*", false},
      {"A.", "*.*", false},
      {".OUT", "*.OUT", false},
      {"", "*.*", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " ~ " + c.pattern);
    EXPECT_EQ(dos_match(c.name, c.pattern), c.match);
  }
}

TEST(DosMatch, Fits83) {
  const std::pair<const char*, bool> cases[] = {
      {"A", true},      {"ABCDEFGH", true},   {"ABCDEFGH.ABC", true},
      {"A.", false},    {"ABCDEFGHI", false}, {"A.ABCD", false},
      {"A.B.C", false}, {".A", false},        {"", false},
  };
  for (const auto& [name, fits] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(detail::fits_8_3(name), fits);
  }
}

}  // namespace
}  // namespace zarn::platform
