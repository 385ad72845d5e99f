// Packets cut back to their last whole message.
#include "outbound/packet_repair.h"

#include <gtest/gtest.h>

#include <string>

#include "outbound/test_context.h"

namespace zarn {
namespace {

// The length 14 is given because the header holds NULs, at which a plain literal would end.
std::string message(const std::string& text) {
  std::string m("\x02\x00\x01\x00\x03\x00\x64\x00\x02\x00\x00\x00\x00\x00", 14);
  return m + "date" + '\0' + "to" + '\0' + "from" + '\0' + "subj" + '\0' + text + '\0';
}
// 58 bytes, all zero but the 2 at offset 18.
const std::string HEADER = std::string(18, '\0') + "\x02" + std::string(39, '\0');
const std::string END(2, '\0');

class PacketRepair : public context_test {
 protected:
  void SetUp() override {
    context_test::SetUp();
    make_dir("Out");
  }
};

TEST_F(PacketRepair, CutsBackToTheLastWholeMessage) {
  struct row {
    const char* name;
    std::string before, after;
    int result;
  };
  const std::string one = message("one"), two = message("two");
  // The cut at 30 falls inside the fourth string (14 + 5 + 3 + 5 = 27 bytes precede it). The cut
  // at 12 leaves 00 00 at the end of the file, which only the walk's end, 12 bytes earlier, shows
  // to be no terminator.
  const row rows[] = {
      {"whole", HEADER + one + END, HEADER + one + END, 0},
      {"killed in a text", HEADER + one + two.substr(0, 30), HEADER + one + END, 1},
      // a merge killed part way may stop on zero bytes inside a message header
      {"killed in a header", HEADER + one + two.substr(0, 12), HEADER + one + END, 1},
      {"terminator, then more", HEADER + one + END + two, HEADER + one + END, 1},
      {"header alone", HEADER, HEADER + END, 1},
      {"too short for a packet", "short", "short", 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Written afresh for each row, since a repair changes the file.
    put("Out/00020003.OUT", r.before);
    EXPECT_EQ(repair_packet("Out\\00020003.OUT"), r.result);
    EXPECT_EQ(get("Out/00020003.OUT"), r.after);
  }
}

}  // namespace
}  // namespace zarn
