/*
 * Checks how DOS-style paths turn into host paths, using real entries in a scratch directory.
 * Relative inputs are expected under dir_, so that must be the working directory. Entries are made
 * before the lookups because expected results carry their on-disk case.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/test_scratch.h"

namespace zarn::platform {
namespace {

using PathTest = testing::scratch_test;

TEST_F(PathTest, HostPathForms) {
  make_dir("Mail/Out");
  put("Mail/Out/00020003.OUT", "");
  std::string root = dir_.substr(1);  // the scratch dir without its leading slash
  const std::pair<std::string, std::string> cases[] = {
      {"", dir_},
      {"x.pkt", dir_ + "/x.pkt"},
      {"MAIL\\OUT\\00020003.out", dir_ + "/Mail/Out/00020003.OUT"},
      {"mail/out/", dir_ + "/Mail/Out/"},
      {"MAIL\\OUT\\", dir_ + "/Mail/Out/"},
      {"C:MAIL\\OUT", dir_ + "/Mail/Out"},
      {"C:\\" + root + "\\MAIL\\out\\00020003.out", dir_ + "/Mail/Out/00020003.OUT"},
      {"d:/" + root + "/mail/OUT", dir_ + "/Mail/Out"},
      {"\\" + root + "\\mail", dir_ + "/Mail"},
      {".\\mail\\.\\out", dir_ + "/Mail/Out"},
      // a missing component keeps its case, and so does everything after it
      {"mail\\NEW\\Mail\\out", dir_ + "/Mail/NEW/Mail/out"},
      {"MAIL\\OUT\\requests.upd", dir_ + "/Mail/Out/requests.upd"},
      {"C:\\", "/"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(host_path(in), want);
  }
}

TEST_F(PathTest, ExactCaseWinsOverVariants) {
  put("abc.OUT", "lower");
  // Needs a case-sensitive file system, or this would overwrite abc.OUT; 'A' (0x41) sorts before
  // 'a' (0x61).
  put("ABC.OUT", "upper");
  EXPECT_EQ(host_path("ABC.OUT"), dir_ + "/ABC.OUT");
  EXPECT_EQ(host_path("abc.OUT"), dir_ + "/abc.OUT");
  // No exact entry: the first variant in byte order.
  EXPECT_EQ(host_path("Abc.out"), dir_ + "/ABC.OUT");
}

TEST_F(PathTest, LookupFindsEveryCaseVariant) {
  put("006d012d.OUT", "x");
  // No spelling here equals the one on disk, so an exact match alone would fail.
  for (const char* name : {"006D012D.OUT", "006d012d.out", "006D012d.Out"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(exists(name));
    EXPECT_EQ(host_path(name), dir_ + "/006d012d.OUT");
  }
  EXPECT_FALSE(exists("006d012d.FLO"));
}

}  // namespace
}  // namespace zarn::platform
