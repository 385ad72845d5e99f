// Whether an ARC bundle holds a file whole.
#include "arcmail/arc_archive.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/test_scratch.h"

namespace zarn {
namespace {

// One stored entry (method 2) of an ARC archive, as arc writes it.
std::string entry(const std::string& name, const std::string& bytes, uint16_t crc) {
  // The length is passed because the header is binary. The reader sees a mark byte 0x1a, then the
  // method.
  std::string h("\x1a\x02", 2);
  std::string n = name;
  // The name field has a fixed 13 bytes: "6596a520.pkt" takes 12 and leaves one zero as its end.
  n.resize(13, '\0');
  auto le32 = [](uint32_t v) {
    return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff),
                       char(v >> 24)};
  };
  // Both sizes are the same because a stored entry is not compressed. The header comes to 2 + 13 +
  // 4 + 4 + 2 + 4 = 29 bytes, which the cut rows below count on.
  h += n + le32(uint32_t(bytes.size())) + std::string(4, '\0') +
       std::string{char(crc & 0xff), char(crc >> 8)} + le32(uint32_t(bytes.size()));
  return h + bytes;
}

// Without the explicit length the string would stop at its zero byte and hold only the mark.
const std::string END("\x1a\x00", 2);

class ArcArchive : public platform::testing::scratch_test {};

// 0xBB3D is the published check value of this CRC over the nine digits, so a wrong polynomial,
// start value or bit order shows here.
TEST_F(ArcArchive, TheCrcIsArcs) {
  const std::string check = "123456789";
  EXPECT_EQ(arc_crc(reinterpret_cast<const uint8_t*>(check.data()), check.size()),
            0xBB3D);
}

TEST_F(ArcArchive, HoldsAFileOnlyWholeUnderItsName) {
  const std::string packet = "packet bytes \x01\x02\x03";
  const uint16_t crc =
      arc_crc(reinterpret_cast<const uint8_t*>(packet.data()), packet.size());
  put("6596a520.pkt", packet);
  struct row {
    const char* name;
    std::string archive;
    bool holds;
  };
  // Each failing entry differs from the packet in one respect, so no other check can hide the one
  // under test. The packet has 16 bytes: a cut at 20 falls inside the 29-byte header, and a cut at
  // 35 leaves 6 bytes of data. A matching entry is not enough when garbage follows it, while a
  // file that ends right after an entry is accepted.
  const row rows[] = {
      {"the entry, after another",
       entry("OTHER.PKT", "x", 0) + entry("6596A520.PKT", packet, crc) + END, true},
      {"no entry of its name", entry("OTHER.PKT", packet, crc) + END, false},
      {"another size", entry("6596a520.pkt", packet + "!", crc) + END, false},
      {"another crc", entry("6596a520.pkt", packet, uint16_t(crc + 1)) + END, false},
      {"header cut short", entry("6596a520.pkt", packet, crc).substr(0, 20), false},
      {"bytes cut short", entry("6596a520.pkt", packet, crc).substr(0, 35), false},
      {"followed by garbage", entry("6596a520.pkt", packet, crc) + "garbage", false},
      {"the last entry, no end mark", entry("6596a520.pkt", packet, crc), true},
      {"not an archive", "PK\x03\x04 a zip", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    put("BUNDLE.MO1", r.archive);
    EXPECT_EQ(arc_holds_file(path("BUNDLE.MO1"), path("6596a520.pkt")), r.holds);
  }
  EXPECT_FALSE(arc_holds_file(path("MISSING.MO1"), path("6596a520.pkt")));
}

}  // namespace
}  // namespace zarn
