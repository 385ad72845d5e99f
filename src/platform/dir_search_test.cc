/*
 * Runs find_first, find_next and list_directories over real files, directories and symbolic links
 * made in a scratch directory, and checks which names come back and with what size. Most tests go
 * through the fixture's one search: find_first collects the matches and hands out the first, then
 * find_next is called until it returns -1. Relative patterns are looked up in the scratch
 * directory, so each test makes its entries before it searches. Matches arrive in listing order,
 * which is not fixed, so results are compared as maps, counts or sorted lists.
 */
#include "platform/dir_search.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/test_scratch.h"

namespace zarn::platform {
namespace {

class DirSearch : public testing::scratch_test {
 protected:
  // Every match of the pattern as name -> size.
  std::map<std::string, uint32_t> all(const std::string& pattern) {
    std::map<std::string, uint32_t> found;
    find_entry e;
    // The map is keyed by the upper-case name, so two files that differ only in case would show up
    // as one entry here.
    for (int r = find_first(search_, pattern, e); r == 0; r = find_next(search_, e))
      found[e.name] = e.size;
    EXPECT_FALSE(search_.active());
    return found;
  }
  dir_search search_;
};

TEST_F(DirSearch, ReportsRegular83FilesInUpperCaseWithSize) {
  make_dir("out");
  put("out/006d012d.OUT", "12345");
  put("out/006d012d.flo", "");
  put("out/Mixed.Req", "ab");
  // This base has 11 characters, the next file's extension has four and the one after has two
  // dots: none fits 8.3, so "*.*" leaves them out.
  put("out/toolongname.OUT", "x");
  put("out/a.outx", "x");
  put("out/a.b.c", "x");
  put("out/.hidden", "x");
  put("out/NOEXT", "xyz");
  make_dir("out/SUBDIR.OUT");
  // The status call follows links, so LINK.OUT reports its target's 5 bytes; the link to a
  // directory and the dangling one are dropped.
  ASSERT_EQ(symlink("006d012d.OUT", (dir_ + "/out/LINK.OUT").c_str()), 0);
  ASSERT_EQ(symlink("SUBDIR.OUT", (dir_ + "/out/DIRLINK.OUT").c_str()), 0);
  ASSERT_EQ(symlink("missing", (dir_ + "/out/DANGLE.OUT").c_str()), 0);

  std::map<std::string, uint32_t> want{{"006D012D.OUT", 5},
                                       {"006D012D.FLO", 0},
                                       {"MIXED.REQ", 2},
                                       {"NOEXT", 3},
                                       {"LINK.OUT", 5}};
  EXPECT_EQ(all("OUT\\*.*"), want);
  // substr(1) drops the leading "/", so the path has a single separator after the drive.
  EXPECT_EQ(all("c:\\" + dir_.substr(1) + "\\out\\*.*"), want);
  EXPECT_EQ(all(dir_ + "/OUT/*.?LO"),
            (std::map<std::string, uint32_t>{{"006D012D.FLO", 0}}));
  EXPECT_EQ(all("out\\006D012D.*").size(), 2u);
}

// Names alone: the same matches, each with no size, where the listing tells a regular
// file or a link is followed to one.
TEST_F(DirSearch, NamesAloneAreTheSameMatches) {
  make_dir("msg");
  put("msg/1.MSG", "12345");
  put("msg/2.msg", "");
  make_dir("msg/3.MSG");
  // The target holds 5 bytes, yet a names-only search must report 0 even where it needs a status
  // call to follow the link.
  ASSERT_EQ(symlink("1.MSG", (dir_ + "/msg/4.MSG").c_str()), 0);
  ASSERT_EQ(symlink("3.MSG", (dir_ + "/msg/5.MSG").c_str()), 0);
  ASSERT_EQ(symlink("missing", (dir_ + "/msg/6.MSG").c_str()), 0);
  std::map<std::string, uint32_t> found;
  find_entry e;
  for (int r = find_first(search_, "Msg\\*.MSG", e, find_detail::names); r == 0;
       r = find_next(search_, e))
    found[e.name] = e.size;
  EXPECT_EQ(found,
            (std::map<std::string, uint32_t>{{"1.MSG", 0}, {"2.MSG", 0}, {"4.MSG", 0}}));
}

TEST_F(DirSearch, PatternWithoutDirectoryOrWithDriveOnly) {
  put("17.MSG", "m");
  put("readme", "r");
  EXPECT_EQ(all("*.MSG"), (std::map<std::string, uint32_t>{{"17.MSG", 1}}));
  // With no separator the pattern is cut after the colon, leaving "*.msg" as the file part.
  EXPECT_EQ(all("C:*.msg"), (std::map<std::string, uint32_t>{{"17.MSG", 1}}));
  EXPECT_EQ(all("*"), (std::map<std::string, uint32_t>{{"README", 1}}));
}

TEST_F(DirSearch, NothingMatchesOrNoDirectory) {
  put("a.OUT", "");
  find_entry e;
  EXPECT_EQ(find_first(search_, "*.FLO", e), -1);
  EXPECT_FALSE(search_.active());
  EXPECT_EQ(find_first(search_, "nodir\\*.*", e), -1);
  // Here the directory part names a regular file, which cannot be opened as a directory.
  EXPECT_EQ(find_first(search_, "a.OUT\\*.*", e), -1);
  EXPECT_EQ(find_next(search_, e), -1);
}

// The zone directories beside an outbound: directories and links to them, any name.
TEST_F(DirSearch, ListsSubdirectoriesAsSpeltOnDisk) {
  make_dir("Out");
  make_dir("OUT.003");
  make_dir("Out.002");
  make_dir("a long name");
  make_dir(".hidden");
  put("Out.004", "a file");
  ASSERT_EQ(symlink("Out.002", (dir_ + "/Out.005").c_str()), 0);
  ASSERT_EQ(symlink("nothing", (dir_ + "/Out.006").c_str()), 0);
  std::vector<std::string> names;
  ASSERT_EQ(list_directories(dir_ + "/", names), 0);
  // Byte order puts "OUT.003" before "Out" because "U" sorts before "u", and the lower-case "a
  // long name" comes last.
  EXPECT_EQ(names, (std::vector<std::string>{"OUT.003", "Out", "Out.002", "Out.005",
                                             "a long name"}));
  ASSERT_EQ(list_directories(dir_ + "/out.003", names), 0);
  // The list is cleared on entry, so the four names of the call before must be gone.
  EXPECT_EQ(names, std::vector<std::string>{});
  EXPECT_EQ(list_directories(dir_ + "/none", names), -1);
  EXPECT_EQ(last_error(), ENOENT);
}

TEST_F(DirSearch, NewFindFirstEndsTheSearchInProgress) {
  put("1.OUT", "");
  put("2.OUT", "");
  put("3.OUT", "");
  put("9.FLO", "");
  find_entry e;
  ASSERT_EQ(find_first(search_, "*.OUT", e), 0);
  // Two .OUT matches are still unread at this point; they must not turn up in the new search.
  ASSERT_EQ(find_first(search_, "*.FLO", e), 0);
  EXPECT_EQ(e.name, "9.FLO");
  // find_next continues the second search, which is at its end.
  EXPECT_EQ(find_next(search_, e), -1);
  EXPECT_FALSE(search_.active());
  EXPECT_EQ(find_next(search_, e), -1);

  // A failed find_first ends the one in progress too.
  ASSERT_EQ(find_first(search_, "*.OUT", e), 0);
  EXPECT_EQ(find_first(search_, "*.XYZ", e), -1);
  EXPECT_EQ(find_next(search_, e), -1);
}

// Two searches are two values: one inside the walk of the other leaves it whole.
TEST_F(DirSearch, ANestedSearchLeavesTheOuterOneWhole) {
  put("1.OUT", "");
  put("2.OUT", "");
  put("9.FLO", "");
  std::vector<std::string> outer;
  find_entry e;
  for (int r = find_first(search_, "*.OUT", e); r == 0; r = find_next(search_, e)) {
    outer.push_back(e.name);
    dir_search inner;
    find_entry f;
    ASSERT_EQ(find_first(inner, "*.FLO", f), 0);
    EXPECT_EQ(f.name, "9.FLO");
    EXPECT_EQ(find_next(inner, f), -1);
  }
  // The listing may give the two files in either order.
  std::sort(outer.begin(), outer.end());
  EXPECT_EQ(outer, (std::vector<std::string>{"1.OUT", "2.OUT"}));
}

TEST_F(DirSearch, WalkIsASnapshotOfTheListing) {
  put("1.OUT", "");
  put("2.OUT", "");
  find_entry e;
  ASSERT_EQ(find_first(search_, "*.OUT", e), 0);
  put("3.OUT", "");
  // Starts at 1 for the match find_first already handed out; 2.OUT or 1.OUT makes it 2, and 3.OUT
  // came after the listing.
  int seen = 1;
  while (find_next(search_, e) == 0) ++seen;
  EXPECT_EQ(seen, 2);
}

TEST_F(DirSearch, CaseFreeDirectoryPart) {
  make_dir("Mail/Out.002");
  put("Mail/Out.002/00020003.OUT", "x");
  EXPECT_EQ(all("\\" + dir_.substr(1) + "\\MAIL\\OUT.002\\*.OUT").size(), 1u);
  EXPECT_EQ(all("mail\\out.002\\*.out").size(), 1u);
}

}  // namespace
}  // namespace zarn::platform
