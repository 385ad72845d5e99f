#include "platform/path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/file.h"
#include "platform/test_scratch.h"

namespace zarn::platform {
namespace {

class PathTest : public testing::scratch_test {
 protected:
  // Sets a directory's modification time an hour back, so its listing is not racy.
  void age(const std::string& rel) {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, (dir_ + "/" + rel).c_str(), times, 0), 0);
  }
};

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
  put("ABC.OUT", "upper");
  EXPECT_EQ(host_path("ABC.OUT"), dir_ + "/ABC.OUT");
  EXPECT_EQ(host_path("abc.OUT"), dir_ + "/abc.OUT");
  // No exact entry: the first variant in byte order.
  EXPECT_EQ(host_path("Abc.out"), dir_ + "/ABC.OUT");
}

TEST_F(PathTest, LookupFindsEveryCaseVariant) {
  put("006d012d.OUT", "x");
  for (const char* name : {"006D012D.OUT", "006d012d.out", "006D012d.Out"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(exists(name));
    EXPECT_EQ(host_path(name), dir_ + "/006d012d.OUT");
  }
  EXPECT_FALSE(exists("006d012d.FLO"));
}

TEST_F(PathTest, IndexSeesFilesMadeBehindItsBack) {
  make_dir("out");
  age("out");
  EXPECT_FALSE(exists("OUT\\A.FLO"));
  put("out/a.flo", "");  // changes the directory's time stamp
  EXPECT_TRUE(exists("OUT\\A.FLO"));
  ASSERT_EQ(::unlink((dir_ + "/out/a.flo").c_str()), 0);
  EXPECT_FALSE(exists("OUT\\A.FLO"));
}

TEST_F(PathTest, IndexSeesAChangeInTheTickOfItsListing) {
  make_dir("out");  // just made: its listing is racy
  EXPECT_FALSE(exists("OUT\\B.FLO"));
  put("out/b.flo", "");
  EXPECT_TRUE(exists("OUT\\B.FLO"));
}

TEST_F(PathTest, OwnChangesKeepTheIndexWithoutRereading) {
  make_dir("out");
  for (int i = 0; i < 300; ++i) put("out/" + std::to_string(i) + ".pkt", "");
  age("out");
  EXPECT_TRUE(exists("out\\0.PKT"));
  long reads = detail::index_reads();
  for (int i = 0; i < 200; ++i) {
    std::string name = "out\\" + std::to_string(i) + ".PKT";
    std::string moved = "out\\" + std::to_string(i) + ".OUT";
    ASSERT_EQ(platform::rename(name, moved), 0) << name;
    file f;
    ASSERT_EQ(f.open("out\\" + std::to_string(i) + ".flo", open_mode::append), 0);
    ASSERT_EQ(f.close(), 0);
    ASSERT_TRUE(exists("out\\" + std::to_string(i) + ".FLO"));
    ASSERT_EQ(platform::remove("out\\" + std::to_string(i) + ".FLO"), 0);
  }
  // The directory part is written in its exact case: the scratch directory itself was
  // just made, so case-free lookups in it re-read it (racy) for a few milliseconds.
  // Our own changes re-time "out"; at most one listing follows from it.
  EXPECT_LE(detail::index_reads() - reads, 1);
  EXPECT_TRUE(on_disk("out/199.OUT"));
  EXPECT_FALSE(on_disk("out/199.pkt"));
  EXPECT_FALSE(on_disk("out/199.flo"));
  EXPECT_TRUE(exists("out\\250.pkt"));
  EXPECT_FALSE(exists("out\\150.pkt"));
}

TEST_F(PathTest, ManyLookupsOfMissingNamesReadTheDirectoryOnce) {
  make_dir("out");
  for (int i = 0; i < 100; ++i) put("out/" + std::to_string(i) + ".out", "");
  age("out");
  long reads = detail::index_reads();
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(exists("out\\X" + std::to_string(i)));
  EXPECT_EQ(detail::index_reads() - reads, 1);
}

// Once a directory is indexed, names are answered from the index, as the disk would
// answer them: an exact-case entry made behind its back wins, a removed one is gone, and
// a directory that was missing when first named is found once it is made.
TEST_F(PathTest, AWatchedIndexAnswersAsTheDiskDoes) {
  make_dir("Out");
  put("Out/abc.OUT", "");
  EXPECT_EQ(host_path("OUT\\ABC.OUT"), dir_ + "/Out/abc.OUT");
  put("Out/ABC.OUT", "");
  EXPECT_EQ(host_path("OUT\\ABC.OUT"), dir_ + "/Out/ABC.OUT");
  EXPECT_EQ(host_path("OUT\\Abc.out"), dir_ + "/Out/ABC.OUT");
  ASSERT_EQ(::unlink(path("Out/ABC.OUT").c_str()), 0);
  ASSERT_EQ(::unlink(path("Out/abc.OUT").c_str()), 0);
  EXPECT_FALSE(exists("OUT\\ABC.OUT"));
  EXPECT_EQ(host_path("OUT\\ABC.OUT"), dir_ + "/Out/ABC.OUT");

  EXPECT_FALSE(exists("NEW\\A.FLO"));
  make_dir("New");
  put("New/a.flo", "");
  EXPECT_TRUE(exists("NEW\\A.FLO"));
  EXPECT_EQ(host_path("new\\A.FLO"), dir_ + "/New/a.flo");
}

}  // namespace
}  // namespace zarn::platform
