// Mail sent exactly once: two runs never work on one outbound together, a message is
// never packed again while what it was packed into waits to be sent, and nothing but
// the very file that was packed is disposed of.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace zarn::test {

namespace {

const std::string LOCK = "Out/zarnrun.lock";

// A lock file that is there but cannot be opened or locked may be another run's (a
// root run's, left 0600, is closed to every other user): the run does nothing and ends
// with status 3, saying why. Only a hold path on a read-only file system, or one where
// no lock file is and none can be made, is worked on without the lock.
TEST(RunLockRefused, ALockFileThatCannotBeTakenEndsTheRunUntouched) {
  struct row {
    const char* name;
    bool planted;       // a lock file is there before the run
    bool link;          // ... a symbolic link to one outside
    const char* fault;  // ZARN_TEST_FAULT, or ""
    int status;
    const char* said;  // on the console, or "" for nothing of the lock
  };
  const row rows[] = {
      {"not ours to open", true, false, "lock:1:EACCES", 3,
       "\nCan't take the run lock Out\\zarnrun.lock: Permission denied - nothing "
       "done\n"},
      {"opened but not locked", true, false, "lock:2:EIO", 3,
       "\nCan't take the run lock Out\\zarnrun.lock: Input/output error - nothing "
       "done\n"},
      {"a symbolic link", true, true, "", 3,
       "\nCan't take the run lock Out\\zarnrun.lock: Is a symbolic link - nothing "
       "done\n"},
      {"read-only file system", true, false, "lock:1:EROFS", 0, ""},
      {"none there, none can be made", false, false, "lock:1:EACCES", 0, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    zarn_site s;
    s.message(1, 200, 3);
    if (r.link) {
      s.dir.write("elsewhere", "");
      ASSERT_EQ(::symlink(s.dir.at("elsewhere").c_str(), s.dir.at(LOCK).c_str()), 0);
    } else if (r.planted) {
      s.dir.write(LOCK, "");
    }
    s.dir.write("Route.Ctl", "");
    const std::map<std::string, std::string> before = s.dir.snapshot();
    std::vector<std::string> env = {"TZ=UTC0"};
    if (r.fault[0]) env.push_back(std::string("ZARN_TEST_FAULT=") + r.fault);
    run_result res = s.run_with({"-cRoute.Ctl"}, env);
    EXPECT_EQ(res.status, r.status) << res.out << res.err;
    if (r.status == 3) {
      EXPECT_TRUE(contains_text(res.out, r.said)) << res.out << res.err;
      EXPECT_EQ(s.dir.snapshot(), before) << res.out;
    } else {
      EXPECT_FALSE(contains_text(res.out + res.err, "zarnrun.lock"))
          << res.out << res.err;
      EXPECT_TRUE(s.dir.exists("Out/00c80003.OUT")) << res.out << res.err;
    }
  }
}

}  // namespace

}  // namespace zarn::test
