// Request subjects are cut into names, directories and passwords.
#include "netmail/requests.h"

#include <gtest/gtest.h>

namespace zarn {

namespace {

// name|directory-or-"-"|password, one per requested name
std::string describe(const std::vector<request_name>& names) {
  std::string s;
  for (const auto& n : names) {
    if (!s.empty()) s += " ; ";
    s += n.file_name + "|" + (n.has_directory ? n.directory : "-") + "|" + n.password;
  }
  return s;
}

}  // namespace

TEST(SplitRequestSubject, NamesDirectoriesAndPasswords) {
  struct row {
    const char* subject;
    const char* expected;
  };
  const row rows[] = {
      {"FILES.LST", "FILES.LST|-|"},
      {"", ""},
      {"  ,, ,", ""},
      {"A.ZIP, B.ZIP", "A.ZIP|-| ; B.ZIP|-|"},
      {" A.ZIP,,B.ZIP  C.ZIP ", "A.ZIP|-| ; B.ZIP|-| ; C.ZIP|-|"},
      // a password as its own token, and written after the name
      {"A.ZIP !SECRET", "A.ZIP|-|SECRET"},
      {"A.ZIP!SECRET", "A.ZIP|-|SECRET"},
      {"A.ZIP,!SECRET B.ZIP", "A.ZIP|-|SECRET ; B.ZIP|-|"},
      // the one after the name wins
      {"A.ZIP!MINE !OTHER", "A.ZIP|-|MINE"},
      // only the first "!" of a name starts its password
      {"A.ZIP!X!Y", "A.ZIP|-|X!Y"},
      // a password token belongs to the name before it only
      {"A.ZIP !P1 !P2", "A.ZIP|-|P1 ; |-|P2"},
      {"A.ZIP B.ZIP !P", "A.ZIP|-| ; B.ZIP|-|P"},
      // directories: the last backslash, else the last forward slash
      {"C:\\FILES\\X.ZIP", "X.ZIP|C:\\FILES|"},
      {"C:/FILES/X.ZIP", "X.ZIP|C:/FILES|"},
      {"/srv/files/X.ZIP !PW", "X.ZIP|/srv/files|PW"},
      {"files\\X.ZIP", "X.ZIP|files|"},
      {"A/B\\C/X.ZIP", "C/X.ZIP|A/B|"},
      {"\\X.ZIP", "X.ZIP||"},
      {"C:X.ZIP", "C:X.ZIP|-|"},
      // the directory is split off before the password
      {"D!IR\\X.ZIP!PW", "X.ZIP|D!IR|PW"},
      {"*.ZIP", "*.ZIP|-|"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.subject);
    EXPECT_EQ(describe(split_request_subject(r.subject)), r.expected);
  }
}

}  // namespace zarn
