// Temporary packet names and the gathering of packets, on a scratch outbound directory.
#include "arcmail/archive_commands.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "outbound/test_context.h"
#include "platform/fault.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Works in a scratch directory with the relative hold path "Out\", so that a list of
// temporary paths stays short and gathering does not pack it.
class Gather : public context_test {
 protected:
  void SetUp() override {
    context_test::SetUp();
    make_dir("Out");
    // With this path an entry in the list takes 17 characters, 4 for the directory, 12 for the
    // name and a blank.
    ctx_.settings.hold_path = "Out\\";
    job_.target = {1, 2, 3};
    job_.flow_letter = flow_letter_of('C', 0);
    current_ = {1, 2, 3};
  }

  // Gathers the packets of current_ into `list`.
  int gather(std::string& list) {
    return gather_packets(ctx_, ob_, arc_, job_, current_, list);
  }

  // A new fixture is built for each test, so the name counter starts at 0 and takes its first
  // value from the clock unless the test sets it.
  arcmail_state arc_;
  archive_job job_;
  net_address current_;
};

std::string name_of(uint32_t n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08lx.pkt", static_cast<unsigned long>(n));
  return buf;
}

TEST_F(Gather, TemporaryNamesStartAtTheClockTimes32AndCountUp) {
  // The clock may tick during the call, so the first name is held between two readings instead of
  // compared with one. The shift by 5 leaves the low five bits zero, hence the remainder check.
  uint32_t before = uint32_t(uint64_t(std::time(nullptr)) << 5);
  std::string first = unique_pkt_name(ctx_, arc_, 1);
  uint32_t after = uint32_t(uint64_t(std::time(nullptr)) << 5);
  uint32_t n = arc_.temp_name_counter;
  EXPECT_GE(n, before);
  EXPECT_LE(n, after);
  EXPECT_EQ(n % 32, 0u);
  EXPECT_EQ(first, "Out\\" + name_of(n));
  EXPECT_EQ(unique_pkt_name(ctx_, arc_, 1), "Out\\" + name_of(n + 1));
  // One counter serves all zones: only the directory changes with the zone, and the number goes on
  // from the last name.
  EXPECT_EQ(unique_pkt_name(ctx_, arc_, 2), "Out.002\\" + name_of(n + 2));
}

TEST_F(Gather, ATakenTemporaryNameIsPassedOver) {
  put("Out/00020003.OUT", "packet");
  // A counter that is not 0 is counted up without a look at the clock, so the first name tried is
  // 0x1001, which is taken, and the next is 0x1002.
  arc_.temp_name_counter = 0x1000;
  // Left by an earlier run in the same second.
  put("Out/" + name_of(0x1001), "earlier");
  std::string list;
  EXPECT_EQ(gather(list), 1);
  EXPECT_EQ(list, "Out\\" + name_of(0x1002) + " ");
  EXPECT_FALSE(on_disk("Out/00020003.OUT"));
  EXPECT_TRUE(on_disk("Out/" + name_of(0x1002)));
  // The old file must keep its bytes: a rename over it would lose a packet left by another run.
  std::ifstream earlier(path("Out/" + name_of(0x1001)));
  std::string kept;
  earlier >> kept;
  EXPECT_EQ(kept, "earlier");
}

TEST_F(Gather, APacketThatCannotBeMovedStays) {
  put("Out/00020003.OUT", "packet");
  // Only EEXIST makes the move try another name. EACCES ends it at once, so one message is
  // expected and the packet is left out of the list.
  platform::set_fault_plan({platform::fault_op::rename, 1, EACCES});
  std::string list;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(gather(list), 0);
  platform::flush_console();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Can't rename: Permission denied\n");
  EXPECT_EQ(list, "");
  EXPECT_TRUE(on_disk("Out/00020003.OUT"));
}

TEST_F(Gather, WildcardsOfTheAddressArePatterns) {
  struct row {
    net_address current;
    std::set<std::string> moved;
  };
  // Three packets are the most that fit without packing: the third is checked at 4 + 16 + 34 + 30
  // = 84, a fourth would give 101, over the limit of 100, and start the archiver.
  const std::set<std::string> all = {"00020003.OUT", "00050006.OUT", "00640002.OUT"};
  // Our own net is 100, 0064 in a file name. "Ournet" and "all" nets widen the node to all, so the
  // node 1 given with "ournet" does not count. A node of "others" turns the net into "others" too,
  // so 100/others leaves our own net's packet where it is.
  const row rows[] = {
      {{1, 2, ADDR_ALL}, {"00020003.OUT"}},
      {{1, ADDR_OURNET, 1}, {"00640002.OUT"}},
      {{1, ADDR_OTHERS, 1}, {"00020003.OUT", "00050006.OUT"}},
      {{1, 100, ADDR_OTHERS}, {"00020003.OUT", "00050006.OUT"}},
      {{1, ADDR_ALL, ADDR_ALL}, all},
      {{1, 5, 6}, {"00050006.OUT"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.current.net) + "/" + std::to_string(r.current.node));
    for (const std::string& name : all) put("Out/" + name, name);
    // Set anew for each row, because gathering rewrites the address it is given when it widens a
    // group.
    current_ = r.current;
    std::string list;
    EXPECT_EQ(gather(list), int(r.moved.size()));
    for (const std::string& name : all)
      EXPECT_EQ(on_disk("Out/" + name), r.moved.count(name) == 0) << name;
    // Moved packets are still here under temporary names, and the others under their own. Both go,
    // so that the next row starts from the same three packets.
    for (auto& e : fs::directory_iterator(path("Out"))) fs::remove(e.path());
  }
}

}  // namespace
}  // namespace zarn
