#include "platform/dir_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file.h"
#include "platform/lookup_burst.h"
#include "platform/test_scratch.h"

namespace zarn::platform {
namespace {

class DirIndexTest : public testing::scratch_test {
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

TEST_F(DirIndexTest, FindsANameInAnyCase) {
  put("abc.OUT", "");
  put("ABC.OUT", "");
  put("Flow.FLO", "");
  make_dir("Sub");
  struct lookup {
    const char* comp;
    bool found;
    const char* name;
  };
  const lookup cases[] = {
      {"abc.OUT", true, "abc.OUT"},    // the exact case wins
      {"ABC.OUT", true, "ABC.OUT"},    //
      {"Abc.out", true, "ABC.OUT"},    // else the first variant in byte order
      {"FLOW.flo", true, "Flow.FLO"},  //
      {"sub", true, "Sub"},            // directories too
      {"..", true, ".."},              //
      {"none.OUT", false, "none.OUT"},
  };
  for (int round = 0; round < 2; ++round) {  // the second from the index
    for (const lookup& c : cases) {
      SCOPED_TRACE(c.comp);
      std::string name;
      EXPECT_EQ(detail::find_in(dir_, c.comp, name), c.found);
      EXPECT_EQ(name, c.name);
    }
  }
}

TEST_F(DirIndexTest, KeepsADirectoryPartUntilCleared) {
  EXPECT_EQ(detail::cached_dir_part("out/"), nullptr);
  make_dir("Out");
  EXPECT_EQ(host_path("OUT\\A.FLO"), dir_ + "/Out/A.FLO");
  const detail::dir_part* part = detail::cached_dir_part("OUT/");
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->host, dir_ + "/Out");
  EXPECT_EQ(part->parent, dir_);
  EXPECT_EQ(part->name, "Out");
  // A directory part that does not exist yet is not kept.
  EXPECT_EQ(host_path("NEW\\A.FLO"), dir_ + "/NEW/A.FLO");
  EXPECT_EQ(detail::cached_dir_part("NEW/"), nullptr);
  detail::clear_index();
  EXPECT_EQ(detail::cached_dir_part("OUT/"), nullptr);
}

TEST_F(DirIndexTest, IndexSeesFilesMadeBehindItsBack) {
  make_dir("out");
  age("out");
  EXPECT_FALSE(exists("OUT\\A.FLO"));
  put("out/a.flo", "");  // changes the directory's time stamp
  EXPECT_TRUE(exists("OUT\\A.FLO"));
  ASSERT_EQ(::unlink((dir_ + "/out/a.flo").c_str()), 0);
  EXPECT_FALSE(exists("OUT\\A.FLO"));
}

TEST_F(DirIndexTest, IndexSeesAChangeInTheTickOfItsListing) {
  make_dir("out");  // just made: its listing is racy
  EXPECT_FALSE(exists("OUT\\B.FLO"));
  put("out/b.flo", "");
  EXPECT_TRUE(exists("OUT\\B.FLO"));
}

TEST_F(DirIndexTest, OwnChangesKeepTheIndexWithoutRereading) {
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

// A burst reads the watch's news once: its own changes are seen at once, another
// program's by the lookups after it.
TEST_F(DirIndexTest, ABurstSeesItsOwnChangesAndOthersAfterIt) {
  make_dir("out");
  age("out");
  EXPECT_FALSE(exists("OUT\\A.FLO"));  // indexed and watched
  {
    lookup_burst burst;
    EXPECT_FALSE(exists("OUT\\B.FLO"));
    put("out/a.flo", "");  // behind its back
    file f;
    ASSERT_EQ(f.open("out\\b.flo", open_mode::append), 0);
    ASSERT_EQ(f.close(), 0);
    EXPECT_TRUE(exists("OUT\\B.FLO"));
    EXPECT_EQ(host_path("OUT\\B.FLO"), dir_ + "/out/b.flo");
    ASSERT_EQ(platform::remove("OUT\\B.FLO"), 0);
    EXPECT_FALSE(exists("OUT\\B.FLO"));
  }
  EXPECT_TRUE(exists("OUT\\A.FLO"));
  EXPECT_EQ(host_path("OUT\\A.FLO"), dir_ + "/out/a.flo");
}

TEST_F(DirIndexTest, ManyLookupsOfMissingNamesReadTheDirectoryOnce) {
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
TEST_F(DirIndexTest, AWatchedIndexAnswersAsTheDiskDoes) {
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
