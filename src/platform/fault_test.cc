/*
 * Tests the fault seam from the text of a plan down to the file operations it makes fail. Plan
 * texts are parsed in a table first, then real operations run in a scratch directory with their
 * first counted call set to fail, and last come the joint count and the counts file. The plan and
 * its counts are shared by the whole process, so the tests that run operations set a plan first,
 * which also zeroes the counts, and the ones that arm a failure end with an empty plan.
 */
#include "platform/fault.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/dir_search.h"
#include "platform/file.h"
#include "platform/file_truncate.h"
#include "platform/test_scratch.h"

namespace zarn::platform {
namespace {

using FaultTest = testing::scratch_test;

TEST(FaultPlan, ReadsAsWritten) {
  struct reading {
    const char* text;
    bool ok;
    // Rows for rejected texts leave these defaults, which are not compared.
    fault_op op = fault_op::none;
    long nth = 0;
    int error = 0;
    bool any = false, kill = false;
  };
  // A kind reads as its place in the name list: "delete" is entry 4, which is fault_op::remove.
  // "any" is entry 0, so op stays none and the flag any is set; KILL leaves error at 0.
  const reading cases[] = {
      {"open:3:EIO", true, fault_op::open, 3, EIO, false, false},
      {"delete:1:EACCES", true, fault_op::remove, 1, EACCES, false, false},
      {"read:2:EIO", true, fault_op::read, 2, EIO, false, false},
      {"stat:9:ENOENT", true, fault_op::stat, 9, ENOENT, false, false},
      {"truncate:1:EROFS", true, fault_op::truncate, 1, EROFS, false, false},
      {"link:4:EEXIST", true, fault_op::link, 4, EEXIST, false, false},
      {"sync:12:ENOSPC", true, fault_op::sync, 12, ENOSPC, false, false},
      {"lock:2:EACCES", true, fault_op::lock, 2, EACCES, false, false},
      {"any:40:KILL", true, fault_op::none, 40, 0, true, true},
      {"remove:1:EIO", false},  // the kind is called delete
      {"sync:0:EIO", false},
      {"sync:x:EIO", false},
      {"sync::EIO", false},
      {"sync:1:EPERM", false},
      {"sync:1", false},
      {"", false},
  };
  for (const reading& c : cases) {
    SCOPED_TRACE(c.text);
    fault_plan plan;
    plan.nth = -5;  // left as it was when the text does not read
    ASSERT_EQ(parse_fault_plan(c.text, plan), c.ok);
    if (!c.ok) {
      // The parser fills a plan of its own and copies it out at the very end, so a late failure
      // such as the unknown EPERM still leaves -5 here.
      EXPECT_EQ(plan.nth, -5);
      continue;
    }
    EXPECT_EQ(plan.op, c.op);
    EXPECT_EQ(plan.nth, c.nth);
    EXPECT_EQ(plan.error, c.error);
    EXPECT_EQ(plan.any, c.any);
    EXPECT_EQ(plan.kill, c.kill);
  }
}

// Each kind: an operation that makes one call of it, failed on its first call; the
// second goes through.
TEST_F(FaultTest, EachKindFailsItsCall) {
  put("a.txt", "hello");
  make_dir("Out");
  struct kind_case {
    const char* name;
    fault_op op;
    // Runs twice per case, so it must leave the directory fit for another run and a.txt unchanged.
    int (*run)();
    int error;  // what last_error() then says
  };
  const kind_case cases[] = {
      {"open", fault_op::open, [] { return file().open("A.TXT", open_mode::read); },
       EACCES},
      {"read", fault_op::read,
       [] {
         file f;
         char buf[8];
         return f.open("a.txt", open_mode::read) == 0 && f.read(buf, 8) == 5 ? 0 : -1;
       },
       EACCES},
      {"write", fault_op::write,
       [] {
         // write_text only fills the buffer; the counted write comes with the flush. When that
         // fails the byte stays buffered, and the destructor's close writes it as call 2.
         file f;
         return f.open("w.txt", open_mode::write) == 0 && f.write_text("x") == 0
                    ? f.flush()
                    : -1;
       },
       EACCES},
      {"close", fault_op::close,
       [] {
         file f;
         return f.open("a.txt", open_mode::read) == 0 ? f.close() : -1;
       },
       EACCES},
      {"open of a whole read", fault_op::open,
       [] {
         // The other case of the name may take a second lookup, yet the open counts once.
         char buf[8];
         return read_whole("A.TXT", buf, sizeof buf) == 5 ? 0 : -1;
       },
       EACCES},
      {"read of a whole read", fault_op::read,
       [] {
         char buf[8];
         return read_whole("a.txt", buf, sizeof buf) == 5 ? 0 : -1;
       },
       EACCES},
      {"close of a whole read", fault_op::close,
       [] {
         // All five bytes arrive, but a failed close still turns the result into -1.
         char buf[8];
         return read_whole("a.txt", buf, sizeof buf) == 5 ? 0 : -1;
       },
       EACCES},
      {"rename", fault_op::rename,
       [] { return rename("a.txt", "b.txt") == 0 ? rename("b.txt", "a.txt") : -1; },
       EACCES},
      {"delete", fault_op::remove,
       [] {
         // A failed delete leaves d.txt behind; the second run opens it with truncation, so that
         // does no harm.
         file f;
         return f.open("d.txt", open_mode::write) == 0 && f.close() == 0 ? remove("d.txt")
                                                                         : -1;
       },
       EACCES},
      {"stat", fault_op::stat,
       [] {
         file_status st;
         return stat("A.TXT", st);
       },
       EACCES},
      {"stat of exists", fault_op::stat, [] { return exists("a.txt") ? 0 : -1; }, EACCES},
      {"stat of a size", fault_op::stat,
       [] {
         // The open's own fstat is not counted, which makes size() the first stat.
         file f;
         return f.open("a.txt", open_mode::read) == 0 && f.size() == 5 ? 0 : -1;
       },
       EACCES},
      {"stat of a seek from the end", fault_op::stat,
       [] {
         file f;
         return f.open("a.txt", open_mode::read) == 0 ? f.seek(0, seek_from::end) : -1;
       },
       EACCES},
      {"stat of a search", fault_op::stat,
       [] {
         dir_search s;
         find_entry e;
         return find_first(s, "A.TX?", e) == 0 && e.size == 5 ? 0 : -1;
       },
       ENOENT},  // the match it could not take is passed over
      {"stat of a one-name search", fault_op::stat,
       [] {
         dir_search s;
         find_entry e;
         return find_first(s, "A.TXT", e) == 0 && e.size == 5 ? 0 : -1;
       },
       ENOENT},
      {"truncate", fault_op::truncate, [] { return truncate_file("a.txt", 5); }, EACCES},
      {"sync", fault_op::sync,
       [] {
         file f;
         return f.open("a.txt", open_mode::update) == 0 ? f.sync() : -1;
       },
       EACCES},
      {"sync of a directory", fault_op::sync, [] { return sync_directory("Out\\A.PKT"); },
       EACCES},
      {"sync of a file system", fault_op::sync, [] { return sync_file_system("Out"); },
       EACCES},
  };
  for (const kind_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Zeroes the counts too, so call 1 falls in the first run; the plan stays set for the second,
    // whose calls have higher numbers.
    set_fault_plan({c.op, 1, EACCES});
    EXPECT_EQ(c.run(), -1);
    EXPECT_EQ(last_error(), c.error);
    EXPECT_GE(fault_calls(c.op), 1);  // a failed flush is tried again at the close
    EXPECT_EQ(c.run(), 0) << error_text();
    EXPECT_EQ(get("a.txt"), "hello");
  }
  set_fault_plan({});
}

TEST_F(FaultTest, AnyCountsEveryKindTogether) {
  put("a.txt", "hello");
  // Counting goes on under an empty plan; this just drops what came before.
  set_fault_plan({});
  file f;
  ASSERT_EQ(f.open("a.txt", open_mode::read), 0);  // open
  char buf[8];
  // Five bytes are a short read, taken as the end of the file, so no second read is counted.
  ASSERT_EQ(f.read(buf, sizeof buf), 5);  // read
  ASSERT_EQ(f.size(), 5);                 // stat
  ASSERT_EQ(f.close(), 0);                // close
  ASSERT_EQ(sync_directory("a.txt"), 0);  // sync
  EXPECT_EQ(fault_calls(fault_op::none), 5);
  for (fault_op op :
       {fault_op::open, fault_op::read, fault_op::stat, fault_op::close, fault_op::sync})
    EXPECT_EQ(fault_calls(op), 1);

  fault_plan third;
  third.any = true;
  third.nth = 3;
  third.error = EIO;
  set_fault_plan(third);
  ASSERT_EQ(f.open("a.txt", open_mode::read), 0);
  ASSERT_EQ(f.read(buf, sizeof buf), 5);
  // Open is call 1, read 2 and this stat 3; the close after it is call 4 and goes through.
  EXPECT_EQ(f.size(), -1);
  EXPECT_EQ(last_error(), EIO);
  EXPECT_EQ(f.close(), 0);
  set_fault_plan({});
}

TEST_F(FaultTest, TheCountsFileListsEveryKind) {
  put("a.txt", "hello");
  set_fault_plan({});
  EXPECT_TRUE(exists("a.txt"));
  EXPECT_EQ(truncate_file("a.txt", 2), 0);
  // Written through stdio, not the file class, so the writing adds nothing to the counts.
  ASSERT_EQ(write_fault_counts(path("counts").c_str()), 0);
  EXPECT_EQ(get("counts"),
            "any 2\nopen 0\nwrite 0\nrename 0\ndelete 0\nclose 0\nread 0\nstat 1\n"
            "truncate 1\nlink 0\nsync 0\nlock 0\n");
  // fopen does not make the missing directory, so the result is -1.
  EXPECT_EQ(write_fault_counts(path("none/counts").c_str()), -1);
}

}  // namespace
}  // namespace zarn::platform
