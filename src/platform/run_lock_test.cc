#include "platform/run_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/fault.h"
#include "platform/file.h"
#include "platform/test_scratch.h"

namespace zarn::platform {
namespace {

using RunLock = testing::scratch_test;
using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// A child process that takes the lock, says so through a pipe, then either lets go
// after `hold_ms` by exiting or (hold_ms < 0) waits to be killed.
pid_t holder(const std::string& path, int hold_ms) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    run_lock lock;
    char said = lock.acquire(path, 0) == 0 ? 'y' : 'n';
    if (::write(ready[1], &said, 1) != 1) ::_exit(2);
    if (hold_ms < 0)
      for (;;) ::pause();
    ::usleep(useconds_t(hold_ms) * 1000);
    ::_exit(0);
  }
  ::close(ready[1]);
  char said = 0;
  if (pid < 0 || ::read(ready[0], &said, 1) != 1 || said != 'y') pid = -1;
  ::close(ready[0]);
  return pid;
}

TEST_F(RunLock, OneHolderAtATimeAndTheFileStays) {
  run_lock a, b;
  ASSERT_EQ(a.acquire("OUT.LCK", 0), 0);
  EXPECT_TRUE(a.held());
  EXPECT_EQ(files(), std::set<std::string>{"OUT.LCK"});
  EXPECT_EQ(get("OUT.LCK"), "");
  // Another open of the same file, under another case, cannot have it.
  EXPECT_EQ(b.acquire("out.lck", 0), -1);
  EXPECT_EQ(last_error(), EWOULDBLOCK);
  EXPECT_FALSE(b.held());
  auto start = clock_type::now();
  EXPECT_EQ(b.acquire("out.lck", 1), -1);
  EXPECT_EQ(last_error(), EWOULDBLOCK);
  EXPECT_GE(seconds_since(start), 0.95);
  EXPECT_LT(seconds_since(start), 3.0);

  run_lock moved = std::move(a);
  EXPECT_FALSE(a.held());
  EXPECT_TRUE(moved.held());
  EXPECT_EQ(b.acquire("out.lck", 0), -1);
  moved.release();
  EXPECT_FALSE(moved.held());
  EXPECT_EQ(b.acquire("out.lck", 0), 0);
  b.release();
  EXPECT_EQ(files(), std::set<std::string>{"OUT.LCK"});  // never deleted
}

TEST_F(RunLock, WaitsForAnotherProcessToLetGo) {
  pid_t pid = holder("OUT.LCK", 300);
  ASSERT_GT(pid, 0);
  run_lock lock;
  EXPECT_EQ(lock.acquire("OUT.LCK", 0), -1);
  EXPECT_EQ(last_error(), EWOULDBLOCK);
  auto start = clock_type::now();
  EXPECT_EQ(lock.acquire("OUT.LCK", 10), 0);
  EXPECT_GE(seconds_since(start), 0.1);
  EXPECT_LT(seconds_since(start), 5.0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(RunLock, AKilledHolderLeavesItFree) {
  pid_t pid = holder("OUT.LCK", -1);
  ASSERT_GT(pid, 0);
  run_lock lock;
  EXPECT_EQ(lock.acquire("OUT.LCK", 0), -1);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(lock.acquire("OUT.LCK", 0), 0);
}

// A holder that deletes the file as it lets go: one who waited on the old file locks
// the name's new file, so two who come after it never both hold a lock.
TEST_F(RunLock, ReleaseAndRemoveLeavesNoFileAndNoSecondHolder) {
  // The waiter is forked before the lock is taken, so that it holds no copy of it.
  int go[2], ready[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(go[1]);
    ::close(ready[0]);
    char start = 0;
    if (::read(go[0], &start, 1) != 1) ::_exit(2);
    run_lock waiter;
    char said = waiter.acquire("OUT.LCK", 10) == 0 ? 'y' : 'n';
    if (::write(ready[1], &said, 1) != 1) ::_exit(2);
    for (;;) ::pause();
  }
  ASSERT_GT(pid, 0);
  ::close(go[0]);
  ::close(ready[1]);
  run_lock a;
  ASSERT_EQ(a.acquire("OUT.LCK", 0), 0);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  ::usleep(200 * 1000);  // the waiter has opened the old file by now, as a rule
  EXPECT_EQ(a.release_and_remove(), 0);
  EXPECT_FALSE(a.held());
  char said = 0;
  EXPECT_EQ(::read(ready[0], &said, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(said, 'y');
  EXPECT_EQ(files(), std::set<std::string>{"OUT.LCK"});  // the waiter's new file
  run_lock third;
  EXPECT_EQ(third.acquire("OUT.LCK", 0), -1);
  EXPECT_EQ(last_error(), EWOULDBLOCK);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_EQ(third.acquire("OUT.LCK", 0), 0);
  EXPECT_EQ(third.release_and_remove(), 0);
  EXPECT_EQ(files(), std::set<std::string>{});
}

TEST_F(RunLock, RefusesALinkASpecialFileOrADirectory) {
  put("victim", "keep");
  ASSERT_EQ(::symlink(path("victim").c_str(), path("LINK.LCK").c_str()), 0);
  ASSERT_EQ(::symlink(path("made").c_str(), path("DANGLE.LCK").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("FIFO.LCK").c_str(), 0600), 0);
  make_dir("DIR.LCK");
  const std::pair<const char*, int> cases[] = {
      {"LINK.LCK", ELOOP},
      {"dangle.lck", ELOOP},
      {"FIFO.LCK", EINVAL},
      {"DIR.LCK", EISDIR},
  };
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    run_lock lock;
    EXPECT_EQ(lock.acquire(name, 0), -1);
    EXPECT_EQ(last_error(), error);
    EXPECT_FALSE(lock.held());
  }
  EXPECT_EQ(get("victim"), "keep");
  EXPECT_FALSE(on_disk("made"));
}

// The lock's open and each try of the lock count as lock, apart from every other kind:
// a plan of the lock fails it, and a plan of any never reaches it.
TEST_F(RunLock, TheFaultSeamFailsItsOpenOrItsLockOnly) {
  struct row {
    fault_plan plan;
    int result;
    int error;
  };
  fault_plan first_open, first_try, any_first;
  first_open.op = first_try.op = fault_op::lock;
  first_open.nth = 1;
  first_open.error = EACCES;
  first_try.nth = 2;
  first_try.error = EIO;
  any_first.any = true;
  any_first.nth = 1;
  any_first.error = EIO;
  for (const row& r :
       {row{first_open, -1, EACCES}, row{first_try, -1, EIO}, row{any_first, 0, 0}}) {
    set_fault_plan(r.plan);
    run_lock lock;
    EXPECT_EQ(lock.acquire("OUT.LCK", 0), r.result);
    if (r.result != 0) {
      EXPECT_EQ(last_error(), r.error);
    }
    EXPECT_EQ(fault_calls(fault_op::none), 0);
  }
  set_fault_plan({});
}

}  // namespace
}  // namespace zarn::platform
