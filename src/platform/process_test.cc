/*
 * Checks the lookup order, what counts as a program, and the exit code of a run, using small shell
 * scripts laid out in a scratch directory that is also the working directory. Each test sets or
 * unsets PATH itself, so the fixture saves the variable beforehand and puts it back afterwards.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/test_scratch.h"

namespace zarn::platform {
namespace {

class ProcessTest : public testing::scratch_test {
 protected:
  void SetUp() override {
    scratch_test::SetUp();
    if (const char* p = std::getenv("PATH")) old_path_ = p;
  }
  void TearDown() override {
    if (old_path_)
      ::setenv("PATH", old_path_->c_str(), 1);
    else
      ::unsetenv("PATH");
    scratch_test::TearDown();
  }
  // An executable script that exits with `status`.
  void program(const std::string& rel, int status = 0) {
    put(rel, "#!/bin/sh\nexit " + std::to_string(status) + "\n");
    ::chmod(path(rel).c_str(), 0755);
  }

  // Stays without a value when PATH was unset, so that TearDown can tell unset from set but empty.
  std::optional<std::string> old_path_;
};

// Each place in turn holds the program; earlier places win, and in each place the
// exact name wins over its lower-case form.
TEST_F(ProcessTest, LooksInTheWorkingDirectoryThenPathThenItsOwnDirectory) {
  struct lookup_case {
    const char* name;
    std::vector<std::string> programs;  // where programs of that name lie
    const char* found;                  // relative to the scratch directory, or ""
  };
  // Directories are the outer loop of the search, so p2/arca beats own/ARCA although only the
  // latter matches exactly.
  const lookup_case cases[] = {
      {"ARCA", {"ARCA", "p1/ARCA", "own/ARCA"}, "ARCA"},
      {"ARCA", {"p2/ARCA", "own/ARCA"}, "p2/ARCA"},
      {"ARCA", {"p1/ARCA", "p2/ARCA"}, "p1/ARCA"},
      {"ARCA", {"own/ARCA"}, "own/ARCA"},
      {"ARCA", {"own/arca"}, "own/arca"},
      {"ARCA", {"own/ARCA", "own/arca"}, "own/ARCA"},
      {"ARCA", {"p2/arca", "own/ARCA"}, "p2/arca"},
      {"PKARC", {"own/ARCA"}, ""},
      {"zoo", {"own/ZOO"}, ""},  // a lower-case name is not tried in upper case
      {"", {"own/ARCA"}, ""},
  };
  for (const lookup_case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " found as " + c.found);
    std::filesystem::remove_all(path("p1"));
    std::filesystem::remove_all(path("p2"));
    std::filesystem::remove_all(path("own"));
    // The one program these cases put straight into the working directory; left over, it would win
    // every later ARCA lookup.
    std::filesystem::remove(path("ARCA"));
    for (const char* d : {"p1", "p2", "own"}) make_dir(d);
    for (const std::string& p : c.programs) program(p);
    detail::clear_index();
    ::setenv("PATH", (path("p1") + ":" + path("p2")).c_str(), 1);
    // An empty `found` must stay empty here, since path("") would give the scratch directory with
    // a slash.
    std::string want = *c.found ? path(c.found) : std::string{};
    EXPECT_EQ(find_program(c.name, path("own")), want);
  }
}

TEST_F(ProcessTest, OwnDirectoryIsTakenWithoutPathAndIsNotAPlaceWhenEmpty) {
  make_dir("own");
  program("own/ARCA", 3);
  ::unsetenv("PATH");
  EXPECT_EQ(find_program("ARCA", path("own")), path("own/ARCA"));
  // A trailing slash is not doubled, so the resulting path is the same string.
  EXPECT_EQ(find_program("ARCA", path("own") + "/"), path("own/ARCA"));
  EXPECT_EQ(find_program("ARCA", ""), "");
}

TEST_F(ProcessTest, OnlyExecutableFilesCount) {
  // A directory normally has execute permission, so only the regular-file test rules it out.
  make_dir("own/ARCA");  // a directory of that name
  make_dir("p1");
  put("p1/ARCA", "#!/bin/sh\n");  // not executable
  program("own/arca");
  ::setenv("PATH", path("p1").c_str(), 1);
  EXPECT_EQ(find_program("ARCA", path("own")), path("own/arca"));
}

TEST_F(ProcessTest, NameWithASeparatorIsAPathNotLookedUp) {
  make_dir("own/sub");
  program("own/sub/ARCA");
  ::unsetenv("PATH");
  // The path is relative to the working directory alone, so own/sub/ARCA is not considered even
  // though it exists.
  EXPECT_EQ(find_program("sub/ARCA", path("own")), "");
  make_dir("sub");
  program("sub/ARCA");
  EXPECT_EQ(find_program("sub/ARCA", path("own")), path("sub/ARCA"));
}

TEST_F(ProcessTest, RunsTheProgramFoundAndGivesItsExitCode) {
  program("ARCA", 7);
  ::setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(run_program("ARCA", {"a", "b"}), 7);
  EXPECT_EQ(run_program("PKARC", {}), -1);
}

}  // namespace
}  // namespace zarn::platform
