// The fault seam is open to the environment only in the test build of the program: the
// installed zarn runs as usual with ZARN_TEST_FAULT and ZARN_TEST_FAULT_COUNTS set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e.h"

namespace zarn::test {

namespace {

// One normal message for 1:2/3 packed by `binary` with `env`.
struct packed_run {
  run_result result;
  bool message_left = false;
  bool packet_made = false;
  bool counts_written = false;
};

packed_run pack_with(const std::string& binary, const std::vector<std::string>& env) {
  zarn_site site;
  site.dir.write("Msg/1.MSG", stored_message{}.bytes());
  std::vector<std::string> full = env;
  full.push_back("ZARN_TEST_FAULT_COUNTS=" + site.dir.at("counts"));
  packed_run r;
  r.result = run_program(binary, {"-iVelmo.Prm", "-mMsg", "-hOut", "-z1", "-q"},
                         site.dir.path(), full);
  r.message_left = site.dir.exists("Msg/1.MSG");
  r.packet_made = site.dir.exists("Out/00020003.OUT");
  r.counts_written = site.dir.exists("counts");
  return r;
}

}  // namespace

TEST(FaultSeam, TheInstalledProgramIgnoresTheEnvironment) {
  for (const char* plan : {"open:1:EIO", "any:1:KILL", "write:1:ENOSPC"}) {
    SCOPED_TRACE(plan);
    packed_run r = pack_with(ZARN_PLAIN_BINARY, {std::string("ZARN_TEST_FAULT=") + plan});
    EXPECT_EQ(r.result.status, 0) << r.result.out << r.result.err;
    EXPECT_TRUE(r.packet_made);
    EXPECT_FALSE(r.counts_written);
  }
}

TEST(FaultSeam, TheTestBuildTakesThePlanFromTheEnvironment) {
  packed_run killed = pack_with(zarn_binary(), {"ZARN_TEST_FAULT=any:1:KILL"});
  EXPECT_EQ(killed.result.status, -1);
  EXPECT_TRUE(killed.message_left);
  EXPECT_FALSE(killed.packet_made);

  packed_run clean = pack_with(zarn_binary(), {});
  EXPECT_EQ(clean.result.status, 0) << clean.result.out << clean.result.err;
  EXPECT_TRUE(clean.packet_made);
  EXPECT_TRUE(clean.counts_written);
}

}  // namespace zarn::test
