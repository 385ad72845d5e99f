#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_truncate.h"
#include "platform/flag_file.h"
#include "platform/test_scratch.h"

namespace zarn::platform {
namespace {

using FileTest = testing::scratch_test;

TEST_F(FileTest, SyncHandsOverTheBufferedBytes) {
  file f;
  ASSERT_EQ(f.open("A.PKT", open_mode::write), 0);
  ASSERT_EQ(f.write_text("packed"), 0);
  EXPECT_EQ(get("A.PKT"), "");  // still in the buffer
  EXPECT_EQ(f.sync(), 0);
  EXPECT_EQ(get("A.PKT"), "packed");
  EXPECT_FALSE(f.error());
  EXPECT_EQ(f.close(), 0);
  EXPECT_EQ(f.sync(), -1);
  EXPECT_EQ(last_error(), EBADF);

  file device;  // nothing to make durable, and nothing to fail
  ASSERT_EQ(device.open("/dev/null", open_mode::write), 0);
  ASSERT_EQ(device.write_text("x"), 0);
  EXPECT_EQ(device.sync(), 0);
}

TEST_F(FileTest, SyncsDirectoriesAndFileSystems) {
  make_dir("Out");
  put("Out/A.PKT", "x");
  EXPECT_EQ(sync_directory("OUT\\A.PKT"), 0);
  EXPECT_EQ(sync_directory("OUT\\NEW.PKT"), 0);  // the entry of a file just deleted
  EXPECT_EQ(sync_directory("A.PKT"), 0);         // the working directory
  EXPECT_EQ(sync_file_system("out"), 0);
  EXPECT_EQ(sync_file_system("OUT\\"), 0);

  EXPECT_EQ(sync_directory("NONE\\A.PKT"), -1);
  EXPECT_EQ(last_error(), ENOENT);
  EXPECT_EQ(sync_file_system("none"), -1);
  EXPECT_EQ(last_error(), ENOENT);
  EXPECT_EQ(sync_file_system("OUT\\A.PKT"), -1);
  EXPECT_EQ(last_error(), ENOTDIR);
}

TEST_F(FileTest, MakesADirectoryWithTheModelsMode) {
  make_dir("Out");
  ASSERT_EQ(::chmod(path("Out").c_str(), 02750), 0);
  ASSERT_EQ(make_directory("OUT.002\\", "out\\"), 0);
  struct stat made {};
  ASSERT_EQ(::stat(path("OUT.002").c_str(), &made), 0);
  EXPECT_TRUE(S_ISDIR(made.st_mode));
  EXPECT_EQ(made.st_mode & 07777, 02750u);  // the umask takes nothing off
  // One there in any case is taken as it is.
  EXPECT_EQ(make_directory("out.002", "Out"), 0);
  ASSERT_EQ(make_directory("Out.002/00640001.pnt", "Out"), 0);
  EXPECT_TRUE(on_disk("OUT.002/00640001.pnt"));
  // A file where it would be, or no parent, and it cannot be made.
  put("Out.003", "a file");
  EXPECT_EQ(make_directory("Out.003", "Out"), -1);
  EXPECT_EQ(last_error(), ENOTDIR);
  EXPECT_EQ(make_directory("None/Out.004", "Out"), -1);
  EXPECT_EQ(last_error(), ENOENT);
}

// Files synced together: every one named must be a regular file under that name, and a
// missing one fails unless the caller says it may be missing.
TEST_F(FileTest, SyncsFilesTogetherAndRefusesALinkOrAMissingFile) {
  make_dir("Out");
  put("Out/A.PKT", "a");
  put("Out/B.FLO", "b");
  ASSERT_EQ(::symlink(path("Out/A.PKT").c_str(), path("Out/C.PKT").c_str()), 0);
  struct sync_case {
    const char* name;
    std::vector<std::string> files;
    bool skip_missing;
    int result;
    int error;
    std::string failed;
  };
  const sync_case cases[] = {
      {"regular files", {path("Out/A.PKT"), path("Out/B.FLO")}, false, 0, 0, ""},
      {"none", {}, false, 0, 0, ""},
      {"a link",
       {path("Out/A.PKT"), path("Out/C.PKT")},
       false,
       -1,
       ELOOP,
       path("Out/C.PKT")},
      {"missing", {path("Out/D.PKT")}, false, -1, ENOENT, path("Out/D.PKT")},
      {"missing, may be",
       {path("Out/D.PKT"), path("None/E.PKT"), path("Out/A.PKT")},
       true,
       0,
       0,
       ""},
  };
  for (const sync_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string failed;
    EXPECT_EQ(sync_files(c.files, failed, c.skip_missing), c.result);
    if (c.result < 0) {
      EXPECT_EQ(last_error(), c.error);
      EXPECT_EQ(failed, c.failed);
    }
  }
}

// Many files are synced side by side: all of them, or the first that fails is named.
TEST_F(FileTest, ManyFilesAreSyncedTogetherAndTheFirstFailureNamed) {
  make_dir("Out");
  std::vector<std::string> files;
  for (int i = 0; i < 100; ++i) {
    const std::string name = "Out/" + std::to_string(i) + ".PKT";
    put(name, "packet " + std::to_string(i));
    files.push_back(path(name));
  }
  std::string failed;
  EXPECT_EQ(sync_files(files, failed, false), 0);
  EXPECT_EQ(failed, "");
  files[61] = path("Out/NONE.PKT");
  files[87] = path("Out/ALSO.PKT");
  EXPECT_EQ(sync_files(files, failed, false), -1);
  EXPECT_EQ(last_error(), ENOENT);
  EXPECT_EQ(failed, path("Out/NONE.PKT"));
  EXPECT_EQ(sync_files(files, failed, true), 0);
}

// A text file's line ends are written as CR LF wherever they fall: in the middle of a
// write, at its start or end, on the last byte the buffer takes, or in a write larger
// than the buffer.
TEST_F(FileTest, TextLineEndsAreWrittenAsCrLfWhereverTheyFall) {
  const size_t buffer = file::WRITE_BUFFER_SIZE;
  const std::string line(buffer - 3, 'a');
  const std::vector<std::string> writes = {"one\ntwo\n", "\n",
                                           "three",      line + "\n",
                                           "\n\nfour",   std::string(3 * buffer, 'b'),
                                           "\n" + line,  "end\n"};
  std::string expected;
  file f;
  ASSERT_EQ(f.open("A.LOG", open_mode::write, file_type::text), 0);
  for (const std::string& w : writes) {
    ASSERT_EQ(f.write_text(w), 0);
    for (char c : w) {
      if (c == '\n') expected += '\r';
      expected += c;
    }
  }
  ASSERT_EQ(f.close(), 0);
  EXPECT_EQ(get("A.LOG"), expected);
}

// A message kept open from its read to its mark: read whole, taken over by a file, given
// up as a handle, written through it; the count of open handles follows.
TEST_F(FileTest, AKeptFileIsReadAgainAndWrittenThroughItsHandle) {
  put("1.MSG", "0123456789");
  const long before = handles_open();
  handle kept;
  char buf[16] = {};
  ASSERT_EQ(read_whole_into("1.msg", buf, sizeof buf, &kept), 10);
  ASSERT_TRUE(kept.is_open());
  EXPECT_EQ(handles_open(), before + 1);
  file f;
  f.adopt(std::move(kept), "1.MSG");
  EXPECT_FALSE(kept.is_open());
  EXPECT_EQ(handles_open(), before);
  char again[16] = {};
  EXPECT_EQ(f.read(again, sizeof again), 10);
  EXPECT_EQ(std::string(again, 10), "0123456789");
  EXPECT_EQ(f.host_name(), path("1.MSG"));
  handle mark = f.release();
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(handles_open(), before + 1);
  EXPECT_EQ(mark.write_at(2, "ab", 2), 0);
  EXPECT_EQ(mark.close(), 0);
  EXPECT_EQ(handles_open(), before);
  EXPECT_EQ(get("1.MSG"), "01ab456789");
  EXPECT_EQ(mark.write_at(0, "x", 1), -1);
  EXPECT_EQ(last_error(), EBADF);
}

// A file is opened where its name most likely is, and looked for anew only when nothing
// is there: the directory part in another case, a name changed behind our back, an
// exact-case name made beside a variant the index already holds.
TEST_F(FileTest, OpensWhereTheNameIsWhateverChangesBehindItsBack) {
  make_dir("msg");
  put("msg/7.MSG", "seven");
  struct step {
    const char* what;
    const char* disk_from;  // renamed on disk first ("" for none)
    const char* disk_to;
    const char* open_name;
    const char* opened;  // the host name it must open, under the scratch directory
  };
  const step steps[] = {
      {"directory part in another case", "", "", "MSG\\7.MSG", "msg/7.MSG"},
      {"again, from the directory-part cache", "", "", "Msg\\7.MSG", "msg/7.MSG"},
      {"the name changed its case", "msg/7.MSG", "msg/7.msg", "Msg\\7.MSG", "msg/7.msg"},
      {"an exact-case name made beside it", "msg/8.tmp", "msg/7.MSG", "Msg\\7.MSG",
       "msg/7.MSG"},
      {"the exact one gone again", "msg/7.MSG", "msg/9.tmp", "Msg\\7.MSG", "msg/7.msg"},
  };
  put("msg/8.tmp", "eight");
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    if (*s.disk_from) {
      ASSERT_EQ(::rename(path(s.disk_from).c_str(), path(s.disk_to).c_str()), 0);
    }
    for (open_mode mode : {open_mode::read, open_mode::update}) {
      file f;
      ASSERT_EQ(f.open(s.open_name, mode), 0) << error_text();
      EXPECT_EQ(f.host_name(), path(s.opened));
    }
    char buf[16];
    EXPECT_EQ(read_whole(s.open_name, buf, sizeof buf), long(get(s.opened).size()));
    EXPECT_TRUE(exists(s.open_name));
  }
  EXPECT_EQ(remove("MSG\\7.MSG"), 0);
  EXPECT_FALSE(on_disk("msg/7.msg"));
  EXPECT_FALSE(exists("MSG\\7.MSG"));
  EXPECT_EQ(remove("MSG\\7.MSG"), -1);
  EXPECT_EQ(last_error(), ENOENT);

  // A rename takes the source where it is, and a missing source is told before a
  // taken target.
  put("msg/10.msg", "ten");
  EXPECT_EQ(platform::rename("MSG\\10.MSG", "MSG\\11.MSG"), 0) << error_text();
  EXPECT_EQ(get("msg/11.MSG"), "ten");
  EXPECT_EQ(platform::rename("MSG\\10.MSG", "MSG\\12.MSG"), -1);
  EXPECT_EQ(last_error(), ENOENT);
  EXPECT_EQ(platform::rename("MSG\\10.MSG", "MSG\\11.msg"), -1);
  EXPECT_EQ(last_error(), ENOENT);
  EXPECT_EQ(platform::rename("MSG\\9.TMP", "MSG\\11.msg"), -1);
  EXPECT_EQ(last_error(), EEXIST);
}

// A whole read: as much as fits, the file's own length when it is shorter, and the
// errors an open would give.
TEST_F(FileTest, ReadWholeReadsAsMuchAsFits) {
  put("short.MSG", "0123456789");
  put("exact.MSG", std::string(16, 'x'));
  put("long.MSG", std::string(40, 'y'));
  make_dir("dir.MSG");
  struct read_case {
    const char* name;
    long result;  // -1: fails with `error`
    int error;
    const char* file;  // on disk, for the bytes read
  };
  const read_case cases[] = {
      {"SHORT.msg", 10, 0, "short.MSG"}, {"exact.MSG", 16, 0, "exact.MSG"},
      {"long.MSG", 16, 0, "long.MSG"},   {"dir.MSG", -1, EISDIR, ""},
      {"none.MSG", -1, ENOENT, ""},
  };
  for (const read_case& c : cases) {
    SCOPED_TRACE(c.name);
    char buf[16] = {};
    EXPECT_EQ(read_whole(c.name, buf, sizeof buf), c.result);
    if (c.result < 0) {
      EXPECT_EQ(last_error(), c.error);
    } else {
      EXPECT_EQ(std::string(buf, size_t(c.result)),
                get(c.file).substr(0, size_t(c.result)));
    }
  }
}

// What stands under an outbound file's name, and what regular_only makes of it.
struct planted {
  const char* what;
  int error;  // 0: taken
  const char* text;
};
const planted PLANTED[] = {
    {"regular", 0, ""},
    {"link", ELOOP, "Is a symbolic link"},
    {"dangling link", ELOOP, "Is a symbolic link"},
    {"fifo", EINVAL, "Not a regular file"},
};

class RegularOnly : public testing::scratch_test {
 protected:
  // Makes `what` under Out/00020003.FLO; the victim outside the outbound holds "keep".
  void plant(const std::string& what) {
    make_dir("Out");
    put("victim", "keep");
    std::string at = path("Out/00020003.FLO");
    int r = 0;
    if (what == "regular") put("Out/00020003.FLO", "old\r\n");
    if (what == "link") r = ::symlink(path("victim").c_str(), at.c_str());
    if (what == "dangling link") r = ::symlink(path("made").c_str(), at.c_str());
    if (what == "fifo") r = ::mkfifo(at.c_str(), 0600);
    ASSERT_EQ(r, 0) << what;
  }
  // Nothing outside the outbound was touched.
  void untouched() {
    EXPECT_EQ(get("victim"), "keep");
    EXPECT_FALSE(on_disk("made"));
  }
};

TEST_F(RegularOnly, OpenRefusesALinkOrASpecialFile) {
  const open_mode modes[] = {open_mode::read, open_mode::write, open_mode::append,
                             open_mode::update, open_mode::create_update};
  for (const planted& p : PLANTED) {
    for (open_mode mode : modes) {
      // The name as it lies on disk opens directly, another case through the lookup.
      for (const char* name : {"Out/00020003.FLO", "OUT\\00020003.flo"}) {
        SCOPED_TRACE(std::string(p.what) + " " + name + " mode " +
                     std::to_string(int(mode)));
        plant(p.what);
        file f;
        int r = f.open(name, mode, file_type::text, file_check::regular_only);
        if (p.error == 0) {
          EXPECT_EQ(r, 0);
          EXPECT_EQ(f.write_text(""), 0);
        } else {
          EXPECT_EQ(r, -1);
          EXPECT_EQ(last_error(), p.error);
          EXPECT_STREQ(error_text(), p.text);
          EXPECT_FALSE(f.is_open());
        }
        f.close();
        untouched();
        ::unlink(path("Out/00020003.FLO").c_str());
      }
    }
  }
}

TEST_F(RegularOnly, AMissingFileIsMadeAndAnErrorKeepsTheSystemsText) {
  make_dir("Out");
  file f;
  ASSERT_EQ(f.open("OUT\\00020003.FLO", open_mode::append, file_type::text,
                   file_check::regular_only),
            0);
  ASSERT_EQ(f.write_text("line\n"), 0);
  ASSERT_EQ(f.close(), 0);
  EXPECT_EQ(get("Out/00020003.FLO"), "line\r\n");
  EXPECT_EQ(
      f.open("OUT\\NONE.FLO", open_mode::read, file_type::text, file_check::regular_only),
      -1);
  EXPECT_EQ(last_error(), ENOENT);
  EXPECT_STREQ(error_text(), std::strerror(ENOENT));
}

TEST_F(RegularOnly, ByDefaultALinkIsFollowedAsBefore) {
  plant("link");
  file f;
  ASSERT_EQ(f.open("OUT\\00020003.FLO", open_mode::append), 0);
  ASSERT_EQ(f.write_text("+"), 0);
  ASSERT_EQ(f.close(), 0);
  EXPECT_EQ(get("victim"), "keep+");
}

TEST_F(RegularOnly, RenameRemoveAndTruncateRefuseALinkOrASpecialFile) {
  for (const planted& p : PLANTED) {
    SCOPED_TRACE(p.what);
    struct step {
      const char* name;
      int (*run)();
    };
    const step steps[] = {
        {"rename",
         [] {
           return rename("OUT\\00020003.FLO", "OUT\\00020003.CLO",
                         file_check::regular_only);
         }},
        {"remove", [] { return remove("OUT\\00020003.flo", file_check::regular_only); }},
        {"truncate",
         [] { return truncate_file("OUT\\00020003.FLO", 1, file_check::regular_only); }},
        {"stat",
         [] {
           file_status st;
           return stat("OUT\\00020003.FLO", st, file_check::regular_only);
         }},
        // A busy flag is read by whoever finds it: a FIFO there must not block the run.
        {"read flag",
         [] {
           std::string content;
           int64_t written = 0;
           return read_flag("OUT\\00020003.FLO", content, 64, written);
         }},
    };
    for (const step& s : steps) {
      SCOPED_TRACE(s.name);
      plant(p.what);
      int r = s.run();
      if (p.error == 0) {
        EXPECT_EQ(r, 0);
      } else {
        EXPECT_EQ(r, -1);
        EXPECT_EQ(last_error(), p.error);
        EXPECT_STREQ(error_text(), p.text);
        EXPECT_TRUE(on_disk("Out/00020003.FLO"));  // left where it was
        EXPECT_FALSE(on_disk("Out/00020003.CLO"));
      }
      untouched();
      ::unlink(path("Out/00020003.FLO").c_str());
      ::unlink(path("Out/00020003.CLO").c_str());
    }
  }
  // What a regular file becomes.
  plant("regular");
  ASSERT_EQ(truncate_file("OUT\\00020003.FLO", 2, file_check::regular_only), 0);
  EXPECT_EQ(get("Out/00020003.FLO"), "ol");
}

TEST_F(FileTest, AnErrorOfTheSystemReplacesTheLayersOwnText) {
  set_last_error(ELOOP, "Is a symbolic link");
  EXPECT_STREQ(error_text(), "Is a symbolic link");
  set_last_error(ELOOP);
  EXPECT_STREQ(error_text(), std::strerror(ELOOP));
}

}  // namespace
}  // namespace zarn::platform
