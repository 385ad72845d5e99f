// Packet files: creation byte for byte, appending, broken packets, merging.
#include "outbound/packet.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "outbound/naming.h"
#include "outbound/packet_merge.h"
#include "outbound/packet_writer.h"
#include "outbound/test_context.h"
#include "platform/fault.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Each byte goes through uint8_t so that one above 0x7f is not sign-extended into the other. The
// result is signed: ff ff reads as -1.
int get16(const std::string& b, size_t at) {
  return static_cast<int16_t>(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8));
}

// A packed message as the packer writes it.
std::string packed(int16_t orig_node, int16_t dest_node, const std::string& text) {
  // The fields not set here keep the struct's defaults, the message type among them, which must
  // come out as 2 for the merge and repair tests to count this as a whole message.
  packed_msg_header h;
  h.orig_node = orig_node;
  h.dest_node = dest_node;
  h.orig_net = 100;
  h.dest_net = 2;
  auto b = h.encode();
  std::string out(b.begin(), b.end());
  // These four strings and the text make the five NULs that end a message. With the 14-byte header
  // they take 54 bytes before the text, so a text of "A\r" gives 57 in all.
  for (const char* s : {"01 Jan 26  12:00:00", "Someone", "Sysop", "Hello"}) {
    out += s;
    out += '\0';
  }
  out += text;
  out += '\0';
  return out;
}

// A 58-byte header that tells packets apart by its first byte.
std::string header(char tag) {
  std::string h(PKT_HEADER_SIZE, '\0');
  // The tag also keeps a packet from looking like one with a header of zeros, though byte 18 would
  // do so too.
  h[0] = tag;
  h[18] = 2;
  return h;
}

// Built by count, since a literal of NULs would give a string of length 0.
const std::string TERM(2, '\0');

// Packets are dated in UTC.
class PacketTest : public context_test {
 protected:
  void SetUp() override {
    context_test::SetUp();
    ctx_.settings.hold_path = dir_ + "/";
    const char* tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    // Copied, because the pointer from getenv may not outlive the setenv below.
    if (had_tz_) old_tz_ = tz;
    setenv("TZ", "UTC0", 1);
    // Makes the C library take up the new TZ before a test asks for local time.
    tzset();
  }
  void TearDown() override {
    // A packet a test left open is closed before its directory goes.
    packet_.file.close();
    context_test::TearDown();
    // A variable that was not set is removed again, not left empty, as the two can mean different
    // zones.
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  // One writer for the whole test, so a test that opens several packets in turn must close each
  // unless it means to check what a second open does.
  packet_writer packet_;
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST(PacketHeaders, EncodeLittleEndianAtTheirOffsets) {
  pkt_header h;
  // The two bytes differ, so a swapped order shows: 0x0102 must come out as 02 01.
  h.orig_node = 0x0102;
  h.dest_node = -1;
  h.year = 126;
  h.month = 2;
  h.day = 5;
  h.hour = 14;
  h.minute = 7;
  h.second = 9;
  h.orig_net = 0x0304;
  h.dest_net = -2;
  h.password = {'A', 'B', 'C', 0, 0, 0, 0, 0};
  h.orig_zone = 2;
  h.dest_zone = 0x0a0b;
  h.orig_point = 7;
  h.dest_point = 0xfffe;
  auto b = h.encode();
  // clang-format off
  const uint8_t expected[PKT_HEADER_SIZE] = {
      0x02, 0x01, 0xff, 0xff, 126, 0, 2, 0, 5, 0, 14, 0, 7, 0, 9, 0, 0, 0, 2, 0,
      0x04, 0x03, 0xfe, 0xff, 5, 0, 'A', 'B', 'C', 0, 0, 0, 0, 0,
      2, 0, 0x0b, 0x0a,  // zones at 34 and 36
      0, 0,              // aux net
      0, 1,              // the capability word byte-swapped
      0, 0,              // product code high and revision
      1, 0,              // the capability word: type 2+
      2, 0, 0x0b, 0x0a,  // the zones again at 46 and 48
      7, 0, 0xfe, 0xff,  // the points
      0, 0, 0, 0,
  };
  // clang-format on
  for (size_t i = 0; i < PKT_HEADER_SIZE; ++i) {
    // Names the offset that differs when an expectation fails.
    SCOPED_TRACE(i);
    EXPECT_EQ(b[i], expected[i]);
  }

  packed_msg_header m;
  m.orig_node = 1;
  m.dest_node = 0x0203;
  m.orig_net = -1;
  m.dest_net = 0x0405;
  // Goes to offsets 10 and 11 as 97 fa, after the type and the four addresses of two bytes each.
  m.attribute = 0xfa97;
  auto mb = m.encode();
  const uint8_t mexpected[PACKED_MSG_HEADER_SIZE] = {2,    0, 1, 0,    3,    2, 0xff,
                                                     0xff, 5, 4, 0x97, 0xfa, 0, 0};
  for (size_t i = 0; i < PACKED_MSG_HEADER_SIZE; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(mb[i], mexpected[i]);
  }
}

// The headers Zarn writes (type 2, and type 2+ with its capability word and the word's
// byte-swapped copy) and what a power cut or another writer may leave instead.
TEST(PacketHeaders, WrittenHeadersAreToldFromOthers) {
  // Encodes a proper header first and then overwrites single bytes, so each refused row that
  // patches a byte differs from an accepted header in that byte alone.
  auto with = [](uint16_t capability,
                 std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
    pkt_header h;
    h.capability = capability;
    std::array<uint8_t, PKT_HEADER_SIZE> b = h.encode();
    for (auto [at, value] : bytes) b[at] = value;
    return b;
  };
  // A type 2+ header has its swapped copy, 00 01, at offsets 40 and 41. Zeroing byte 41 leaves no
  // copy; setting byte 40 to 1 makes it 01 01, which does not match either.
  const struct {
    const char* name;
    std::array<uint8_t, PKT_HEADER_SIZE> bytes;
    bool written;
  } rows[] = {
      {"type 2", with(0, {}), true},
      {"type 2+", with(PKT_CAPABILITY_2PLUS, {}), true},
      {"all zeros", std::array<uint8_t, PKT_HEADER_SIZE>{}, false},
      {"another packet type", with(PKT_CAPABILITY_2PLUS, {{18, 3}}), false},
      {"2+ without the copy", with(PKT_CAPABILITY_2PLUS, {{41, 0}}), false},
      {"a copy that does not match", with(PKT_CAPABILITY_2PLUS, {{40, 0x01}}), false},
      {"a capability word without 2+", with(0x0002, {}), false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(is_written_header(r.bytes.data()), r.written) << r.name;
}

TEST_F(PacketTest, CreatesHeaderThenAppendsMessageAndTerminator) {
  // Taken on both sides of the creation, as the clock may pass into another second while the
  // packet is being made.
  time_t before = time(nullptr);
  int rc = 0;
  std::string out = stdout_of([&] {
    rc = open_packet(ctx_, ob_, packet_, {1, 2, 3}, flavour::normal, true);
  });
  time_t after = time(nullptr);
  ASSERT_EQ(rc, 0);
  // The run of spaces stands where a packet that already existed would show " (APPEND)".
  EXPECT_EQ(out, " ... To: 1:2/3 (NORM)          ");
  ASSERT_TRUE(packet_.is_open());

  // The header is on disk as soon as the packet is created, ended by its terminator.
  std::string h = get("00020003.OUT");
  ASSERT_EQ(h.size(), PKT_HEADER_SIZE + 2);
  EXPECT_EQ(h.substr(PKT_HEADER_SIZE), TERM);
  // Keeps the header alone. It holds the time of creation, so the last comparison uses these bytes
  // and does not build its own.
  h.resize(PKT_HEADER_SIZE);
  EXPECT_EQ(get16(h, 0), 1);                         // orig node
  EXPECT_EQ(get16(h, 2), 3);                         // dest node
  EXPECT_EQ(get16(h, 16), 0);                        // baud
  EXPECT_EQ(get16(h, 18), 2);                        // type
  EXPECT_EQ(get16(h, 20), 100);                      // orig net
  EXPECT_EQ(get16(h, 22), 2);                        // dest net
  EXPECT_EQ(uint8_t(h[24]), 5);                      // product code
  // Offset 25 is the serial number and 26 to 33 are the eight password bytes.
  EXPECT_EQ(h.substr(25, 9), std::string(9, '\0'));  // serial number, no password
  // Type 2+: zones, points, the capability word and its byte-swapped copy.
  EXPECT_EQ(get16(h, 34), 1);  // orig zone
  EXPECT_EQ(get16(h, 36), 1);  // dest zone
  EXPECT_EQ(get16(h, 38), 0);  // aux net
  // Bytes 00 01, read low byte first, give 0x0100. The word itself at 44 is stored 01 00 and gives
  // 1.
  EXPECT_EQ(get16(h, 40), 0x0100);
  EXPECT_EQ(get16(h, 42), 0);
  EXPECT_EQ(get16(h, 44), 0x0001);
  EXPECT_EQ(get16(h, 46), 1);
  EXPECT_EQ(get16(h, 48), 1);
  EXPECT_EQ(get16(h, 50), 0);  // orig point
  EXPECT_EQ(get16(h, 52), 0);  // dest point
  EXPECT_EQ(h.substr(54), std::string(4, '\0'));

  // The creation time, local time under TZ=UTC0.
  bool matched = false;
  // Tries every second from `before` to `after`; one of them must agree in all six fields.
  // gmtime_r serves for local time because SetUp set the zone to UTC. The month is stored as
  // tm_mon has it, from 0.
  for (time_t t = before; t <= after && !matched; ++t) {
    struct tm tm {};
    gmtime_r(&t, &tm);
    // The year itself, as FTS-0001 defines it.
    matched = get16(h, 4) == tm.tm_year + 1900 && get16(h, 6) == tm.tm_mon &&
              get16(h, 8) == tm.tm_mday && get16(h, 10) == tm.tm_hour &&
              get16(h, 12) == tm.tm_min && get16(h, 14) == tm.tm_sec;
  }
  EXPECT_TRUE(matched) << "year " << get16(h, 4) << " month " << get16(h, 6) << " day "
                       << get16(h, 8) << " " << get16(h, 10) << ":" << get16(h, 12) << ":"
                       << get16(h, 14);

  std::string msg = packed(1, 3, "Text\r");
  // The open packet is positioned on its terminator, so this write replaces it and close_packet
  // puts a new one after the message.
  ASSERT_EQ(packet_.file.write(msg.data(), msg.size()), long(msg.size()));
  ASSERT_EQ(close_packet(packet_), 0);
  EXPECT_FALSE(packet_.is_open());
  EXPECT_EQ(get("00020003.OUT"), h + msg + TERM);
}

TEST_F(PacketTest, FlavourWordsAndExtensions) {
  struct row {
    char flavour;
    bool report;
    const char *name, *printed;
  };
  // The name is net and node in four hex digits each, and the extension's first letter follows the
  // flavour: O, C, H or D. The D row prints no flavour word. The last row has node -1, which
  // becomes ffff.
  const row rows[] = {
      {'O', true, "00020003.OUT", " ... To: 1:2/3 (NORM)          "},
      {'C', true, "00020003.CUT", " ... To: 1:2/3 (CM)          "},
      {'H', true, "00020003.HUT", " ... To: 1:2/3 (HOLD)          "},
      {'D', true, "00020003.DUT", " ... To: 1:2/3          "},
      {'C', false, "0002ffff.CUT", "          "},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The row that is opened without a report is also the one for node -1.
    int16_t node = r.report ? 3 : -1;
    std::string out = stdout_of([&] {
      open_packet(ctx_, ob_, packet_, {1, 2, node}, flavour(r.flavour), r.report);
    });
    EXPECT_EQ(out, r.printed);
    ASSERT_EQ(close_packet(packet_), 0);
    // Compares the file with its own first 58 bytes and a terminator, which checks its length and
    // its end, not what the header holds.
    EXPECT_EQ(get(r.name), get(r.name).substr(0, PKT_HEADER_SIZE) + TERM);
  }
}

TEST_F(PacketTest, OtherZoneGoesToItsDirectory) {
  // Zone 2 is kept beside the hold directory, in one with the zone as its extension. The test
  // makes it first, because opening a packet does not, and removes it itself, because it lies
  // outside `dir_`.
  fs::create_directory(dir_ + ".002");
  ASSERT_EQ(open_packet(ctx_, ob_, packet_, {2, 2, 3}, flavour::normal, false), 0);
  ASSERT_EQ(close_packet(packet_), 0);
  // With an error code a missing file makes the size check fail instead of throwing out of the
  // test.
  std::error_code ec;
  EXPECT_EQ(fs::file_size(dir_ + ".002/00020003.OUT", ec), PKT_HEADER_SIZE + 2);
  fs::remove_all(dir_ + ".002", ec);
}

TEST_F(PacketTest, ReopenAndCloseLeavesPacketAsItWas) {
  // The tag T is not what a header made by open_packet would begin with here, so it shows whether
  // the old header was kept.
  std::string before = header('T') + packed(1, 3, "One\r") + TERM;
  put("00020003.OUT", before);
  std::string out = stdout_of([&] {
    ASSERT_EQ(open_packet(ctx_, ob_, packet_, {1, 2, 3}, flavour::normal, true), 0);
  });
  EXPECT_EQ(out, " ... To: 1:2/3 (NORM) (APPEND)");
  ASSERT_EQ(close_packet(packet_), 0);
  EXPECT_EQ(get("00020003.OUT"), before);

  // The next message overwrites the terminator; the header is never rewritten.
  stdout_of([&] {
    ASSERT_EQ(open_packet(ctx_, ob_, packet_, {1, 2, 3}, flavour::normal, false), 0);
  });
  // Nothing was written between the first open and close, so the terminator was replaced by
  // itself. This time the message takes its place.
  std::string msg = packed(1, 3, "Two\r");
  packet_.file.write(msg.data(), msg.size());
  ASSERT_EQ(close_packet(packet_), 0);
  EXPECT_EQ(get("00020003.OUT"), header('T') + packed(1, 3, "One\r") + msg + TERM);
}

TEST_F(PacketTest, ExistingCaseVariantIsTheSamePacket) {
  std::string before = header('T') + TERM;
  // Only the case of the extension differs from the name open_packet builds.
  put("00020003.out", before);
  stdout_of([&] {
    ASSERT_EQ(open_packet(ctx_, ob_, packet_, {1, 2, 3}, flavour::normal, false), 0);
  });
  ASSERT_EQ(close_packet(packet_), 0);
  EXPECT_EQ(get("00020003.out"), before);
  // On a case-sensitive file system a second file here would split the node's mail between two
  // packets.
  EXPECT_FALSE(on_disk("00020003.OUT"));
}

TEST_F(PacketTest, ShortFileIsNotAPacketAndStaysAsItIs) {
  // 57 bytes is one short of a header, the longest file that must still be refused.
  for (const std::string& bytes :
       {std::string(), std::string("x"), std::string(57, 'y')}) {
    SCOPED_TRACE(bytes.size());
    put("00020003.OUT", bytes);
    int rc = 0;
    std::string out = stdout_of([&] {
      rc = open_packet(ctx_, ob_, packet_, {1, 2, 3}, flavour::normal, true);
    });
    EXPECT_EQ(rc, -1);
    EXPECT_FALSE(packet_.is_open());
    // An unusable packet is refused without ending the run, unlike a packet that cannot be
    // created.
    EXPECT_FALSE(ctx_.stopped);
    EXPECT_EQ(
        out, " ... To: 1:2/3 (NORM) (APPEND)\nNot a packet: " + dir_ + "/00020003.OUT\n");
    EXPECT_EQ(get("00020003.OUT"), bytes);
  }
}

TEST_F(PacketTest, PacketWithoutTerminatorIsCutToItsLastWholeMessage) {
  const std::string h = header('T');
  const std::string one = packed(1, 3, "One\r");
  const std::string two = packed(1, 3, "Two\r");
  struct row {
    const char* what;
    std::string on_disk, repaired;
  };
  // The walk must stop in each place a packet can break off or go wrong. The bare header ends in
  // zeros, yet at 58 bytes it has no room for a terminator. The message without a terminator ends
  // in 0d 00, of which only the last byte is zero. Junk behind a terminator is dropped together
  // with it.
  const row rows[] = {
      {"header alone", h, h},
      {"header and one byte", h + "\x02", h},
      {"header and a partial packed header", h + two.substr(0, 9), h},
      {"whole message, no terminator", h + one, h + one},
      {"partial second message", h + one + two.substr(0, two.size() - 3), h + one},
      {"junk after the terminator", h + one + TERM + "\x07\x07", h + one},
      {"message type that is not 2", h + one + "\x03\x00\x01\x01", h + one},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    put("00020003.OUT", r.on_disk);
    int rc = 0;
    std::string out = stdout_of([&] {
      rc = open_packet(ctx_, ob_, packet_, {1, 2, 3}, flavour::normal, true);
    });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(out, " ... To: 1:2/3 (NORM) (APPEND)\nRepaired packet " + dir_ +
                       "/00020003.OUT\n");
    // Written without a seek: the open must have left the position at the end of the last whole
    // message.
    std::string msg = packed(1, 3, "New\r");
    packet_.file.write(msg.data(), msg.size());
    ASSERT_EQ(close_packet(packet_), 0);
    EXPECT_EQ(get("00020003.OUT"), r.repaired + msg + TERM);
  }
}

TEST_F(PacketTest, UnopenablePacketLeavesNoneOpen) {
  put("00020003.OUT", header('T') + TERM);
  // The packet is there and whole; only opening it fails, so the name has already been found and
  // "(APPEND)" printed.
  platform::set_fault_plan({platform::fault_op::open,
                            platform::fault_calls(platform::fault_op::open) + 1, EACCES});
  int rc = 0;
  std::string out = stdout_of([&] {
    rc = open_packet(ctx_, ob_, packet_, {1, 2, 3}, flavour::normal, true);
  });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(out, " ... To: 1:2/3 (NORM) (APPEND)");
  EXPECT_FALSE(packet_.is_open());
  EXPECT_FALSE(ctx_.stopped);
  // A failed open must not end in the packet being created anew over the old one.
  EXPECT_EQ(get("00020003.OUT"), header('T') + TERM);
}

// Only close_packet writes the terminator. The packet left open here ends right after its message,
// its first terminator overwritten, which is the state that the next open of it repairs.
TEST_F(PacketTest, OpeningAnotherClosesTheOpenOneWithoutTerminator) {
  stdout_of([&] {
    ASSERT_EQ(open_packet(ctx_, ob_, packet_, {1, 2, 3}, flavour::normal, false), 0);
  });
  // Kept for its header, whose time of creation the test cannot foretell.
  std::string first = get("00020003.OUT");
  std::string msg = packed(1, 3, "One\r");
  packet_.file.write(msg.data(), msg.size());
  stdout_of([&] {
    ASSERT_EQ(open_packet(ctx_, ob_, packet_, {1, 2, 3}, flavour::crash, false), 0);
  });
  // The first 58 bytes leave out the terminator that the packet had when it was created.
  EXPECT_EQ(get("00020003.OUT"), first.substr(0, PKT_HEADER_SIZE) + msg);
  ASSERT_EQ(close_packet(packet_), 0);
}

TEST_F(PacketTest, MissingZoneDirectoryEndsTheRun) {
  int rc = 0;
  std::string out = stdout_of([&] {
    rc = open_packet(ctx_, ob_, packet_, {5, 2, 3}, flavour::normal, true);
  });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(out, " ... To: 5:2/3 (NORM)\nCan't create OUT file\n");
  EXPECT_TRUE(ctx_.stopped);
  // The status is 1 here, against 2 for a path that is too long.
  EXPECT_EQ(ctx_.exit_status, 1);
  EXPECT_EQ(ctx_.totals.failures, 1);
  EXPECT_FALSE(packet_.is_open());
  // The missing directory is not made on the way to the failure.
  EXPECT_FALSE(fs::exists(dir_ + ".005"));
}

TEST_F(PacketTest, APathThatDoesNotFitEndsTheRunWithTheFailureStatus) {
  // The hold path is long enough that the packet's name takes it past 79 characters.
  ctx_.settings.hold_path = std::string(70, 'h') + "\\";
  int rc = 0;
  std::string out = stdout_of([&] {
    rc = open_packet(ctx_, ob_, packet_, {1, 2, 3}, flavour::normal, false);
  });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(out, "\nPath too long: " + ctx_.settings.hold_path +
                     "00020003.OUT\n\nCan't create OUT file\n");
  EXPECT_TRUE(ctx_.stopped);
  EXPECT_EQ(ctx_.exit_status, 2);
  // Two messages are printed on this path, so the count is not tied to one failure.
  EXPECT_GE(ctx_.totals.failures, 1);
  EXPECT_FALSE(packet_.is_open());
}

TEST_F(PacketTest, NewPacketTakesItsNameOnlyWithItsWholeHeader) {
  // A temporary file left by a run stopped while creating the packet is taken again.
  put("00020003.OUT.$$$", "left");
  std::string out = stdout_of([&] {
    ASSERT_EQ(open_packet(ctx_, ob_, packet_, {1, 2, 3}, flavour::normal, false), 0);
  });
  EXPECT_EQ(out, "          ");
  // The 60 bytes of a header and its terminator: nothing of the old temporary file's content
  // remains in front of or behind them.
  EXPECT_EQ(get("00020003.OUT").size(), PKT_HEADER_SIZE + 2);
  // The temporary file became the packet by a rename, so no second file stays behind.
  EXPECT_FALSE(on_disk("00020003.OUT.$$$"));
  std::string msg = packed(1, 3, "One\r");
  packet_.file.write(msg.data(), msg.size());
  ASSERT_EQ(close_packet(packet_), 0);
  EXPECT_EQ(get("00020003.OUT").substr(PKT_HEADER_SIZE), msg + TERM);
}

TEST_F(PacketTest, FailedCreationLeavesNoShortPacket) {
  struct row {
    platform::fault_op op;
    long nth;
  };
  // The temporary file's open, the header's write, its close, the rename, the reopen.
  const row rows[] = {
      {platform::fault_op::open, 1},  {platform::fault_op::write, 1},
      {platform::fault_op::close, 1}, {platform::fault_op::rename, 1},
      {platform::fault_op::open, 2},
  };
  // Each row fails one step of the creation, in the order in which the steps run.
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(int(r.op)) + " call " + std::to_string(r.nth));
    // The previous row's failure set this flag, which would otherwise satisfy the check below by
    // itself.
    ctx_.stopped = false;
    // The packet has to be absent at the start, or open_packet would append to it and create
    // nothing.
    fs::remove(path("00020003.OUT"));
    platform::set_fault_plan({r.op, r.nth, EIO});
    int rc = 0;
    std::string out = stdout_of([&] {
      rc = open_packet(ctx_, ob_, packet_, {1, 2, 3}, flavour::normal, true);
    });
    // Cleared before the checks, so that they do not run into a fault themselves.
    platform::set_fault_plan({});
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(ctx_.stopped);
    EXPECT_FALSE(packet_.is_open());
    // Only the last 23 characters, the length of this message, are compared; what was printed
    // before them is left open.
    EXPECT_EQ(out.substr(out.size() - 23), "\nCan't create OUT file\n");
    EXPECT_FALSE(on_disk("00020003.OUT.$$$"));
    // This holds for the last row too, where the rename has already given the packet its name: it
    // is taken away again when the reopen fails.
    EXPECT_FALSE(on_disk("00020003.OUT"));
  }
}

TEST_F(PacketTest, PasswordBytes) {
  // The third entry repeats the first one's address with another password, and the second is
  // longer than the eight bytes a header has for it.
  ob_.passwords.entries = {
      {1, 2, 3, "ABC"}, {1, 2, 4, "ABCDEFGHIJ"}, {1, 2, 3, "LATER"}, {1, 100, 0, "HOST"}};
  struct row {
    int16_t zone, net, node;
    const char* name;
    std::string password;
  };
  // Net 100 is 0x64, hence 0064 in the name. The last row needs another flavour: 00640000.OUT
  // exists by then with HOST in its header, and reopening a packet does not rewrite that.
  const row rows[] = {
      {1, 2, 3, "00020003.OUT", std::string("ABC\0\0\0\0\0", 8)},  // first entry wins
      {1, 2, 4, "00020004.OUT", "ABCDEFGH"},                       // cut at 8
      {1, 2, 5, "00020005.OUT", std::string(8, '\0')},             // none
      {1, 100, 0, "00640000.OUT", std::string("HOST\0\0\0\0", 8)},
      {0, 100, 0, "00640000.HUT", std::string(8, '\0')},  // zone compared as given
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Character 9 of the name is the first letter of its extension, which is also the flavour's
    // value.
    const flavour kind = flavour(r.name[9]);
    stdout_of([&] {
      ASSERT_EQ(open_packet(ctx_, ob_, packet_, {r.zone, r.net, r.node}, kind, false), 0);
    });
    ASSERT_EQ(close_packet(packet_), 0);
    EXPECT_EQ(get(r.name).substr(26, 8), r.password);
  }
}

TEST_F(PacketTest, MergeAppendsSourceMessagesAndDeletesSource) {
  // The empty text makes `c` end in two zeros, the NULs of its subject and of its text. They look
  // like a terminator and must be copied as part of the message.
  const std::string a = packed(1, 3, "A\r"), b = packed(5, 6, "B\r"),
                    c = packed(7, 8, "");
  put("00020000.OUT", header('T') + a + TERM);
  put("00020003.OUT", header('S') + b + c + TERM);
  ASSERT_EQ(merge_packet(ctx_, ob_.notes, path("00020003.OUT"), path("00020000.OUT")), 0);
  // The source's header is skipped and its terminator becomes the target's, whose old one was
  // overwritten.
  EXPECT_EQ(get("00020000.OUT"), header('T') + a + b + c + TERM);
  EXPECT_FALSE(on_disk("00020003.OUT"));
}

TEST_F(PacketTest, MergeOfEmptySourceLeavesTargetAndDeletesSource) {
  const std::string target = header('T') + packed(1, 3, "A\r") + TERM;
  put("00020000.OUT", target);
  // The two sources take different paths. The one of 60 bytes is whole, so its terminator is
  // copied over. The one of 58 bytes has none, so no bytes are copied and the merge writes a
  // terminator of its own.
  for (const std::string& source : {header('S') + TERM, header('S')}) {
    SCOPED_TRACE(source.size());
    put("00020003.OUT", source);
    // Takes in the repair message that the source without a terminator causes.
    stdout_of([&] {
      ASSERT_EQ(merge_packet(ctx_, ob_.notes, path("00020003.OUT"), path("00020000.OUT")),
                0);
    });
    EXPECT_EQ(get("00020000.OUT"), target);
    EXPECT_FALSE(on_disk("00020003.OUT"));
  }
}

TEST_F(PacketTest, MergeRepairsBrokenEnds) {
  const std::string a = packed(1, 3, "A\r"), b = packed(5, 6, "B\r");
  // The target keeps 58 + 57 = 115 bytes and loses the 20 of its partial message before anything
  // is appended at 115.
  put("00020000.OUT", header('T') + a + b.substr(0, 20));
  // Of this source exactly the 57 bytes of `b` are copied; the five that follow are the start of a
  // message that was never finished.
  put("00020003.OUT", header('S') + b + a.substr(0, 5));
  std::string out = stdout_of([&] {
    ASSERT_EQ(merge_packet(ctx_, ob_.notes, path("00020003.OUT"), path("00020000.OUT")),
              0);
  });
  EXPECT_EQ(get("00020000.OUT"), header('T') + a + b + TERM);
  EXPECT_FALSE(on_disk("00020003.OUT"));
  // The source is reported first because merge_packet opens it first.
  EXPECT_EQ(out, "\nRepaired packet " + path("00020003.OUT") + "\n\nRepaired packet " +
                     path("00020000.OUT") + "\n");
}

TEST_F(PacketTest, FailedMergeKeepsSourceAndRestoresTarget) {
  const std::string target = header('T') + packed(1, 3, "A\r") + TERM;
  const std::string source = header('S') + packed(5, 6, "B\r") + TERM;
  put("00020000.OUT", target);
  put("00020003.OUT", source);
  // The fault has to strike one write and let later ones through, since restoring the target
  // writes its terminator again.
  platform::set_fault_plan({platform::fault_op::write,
                            platform::fault_calls(platform::fault_op::write) + 1,
                            ENOSPC});
  testing::internal::CaptureStderr();
  int rc = merge_packet(ctx_, ob_.notes, path("00020003.OUT"), path("00020000.OUT"));
  platform::flush_console();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, -1);
  // The target is named, not the source, because reading the source did not fail.
  EXPECT_NE(err.find(path("00020000.OUT") + ": "), std::string::npos) << err;
  EXPECT_EQ(get("00020000.OUT"), target);
  EXPECT_EQ(get("00020003.OUT"), source);
}

// The source copied whole but not deleted: the target goes back to what it was, so that
// the next merge does not put the source's messages in it a second time.
TEST_F(PacketTest, MergeWhoseSourceCannotBeDeletedRestoresTarget) {
  const std::string target = header('T') + packed(1, 3, "A\r") + TERM;
  const std::string source = header('S') + packed(5, 6, "B\r") + TERM;
  put("00020000.OUT", target);
  put("00020003.OUT", source);
  // By the time the source is removed the target has been synced and closed with the new messages
  // in it, so it has to be opened again and cut back.
  platform::set_fault_plan({platform::fault_op::remove,
                            platform::fault_calls(platform::fault_op::remove) + 1, EIO});
  testing::internal::CaptureStderr();
  int rc = merge_packet(ctx_, ob_.notes, path("00020003.OUT"), path("00020000.OUT"));
  platform::flush_console();
  std::string err = testing::internal::GetCapturedStderr();
  platform::set_fault_plan({});
  EXPECT_EQ(rc, -1);
  // Here the source is the file that could not be handled, so the message names it.
  EXPECT_NE(err.find(path("00020003.OUT") + ": "), std::string::npos) << err;
  EXPECT_EQ(get("00020000.OUT"), target);
  EXPECT_EQ(get("00020003.OUT"), source);
}

TEST_F(PacketTest, MergeRefusals) {
  const std::string target = header('T') + TERM;
  struct row {
    const char* what;
    std::string source;  // empty: no source file
    bool target_exists;
    std::string out_has, err_has;
  };
  // The first two failures come from the system and go to standard error; the third is found by
  // looking at the size and is told on standard output. With the target missing, the source has
  // already been opened and must still survive.
  const row rows[] = {
      {"source missing", "", true, "", "00020003.OUT: "},
      {"target missing", header('S') + TERM, false, "", "00020000.OUT: "},
      {"source too short", std::string(57, 'x'), true, "\nNot a packet: ", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Both files go first, so that a row does not find what the one before it left.
    fs::remove(path("00020003.OUT"));
    fs::remove(path("00020000.OUT"));
    if (!r.source.empty()) put("00020003.OUT", r.source);
    if (r.target_exists) put("00020000.OUT", target);
    testing::internal::CaptureStderr();
    int rc = 0;
    std::string out = stdout_of([&] {
      rc = merge_packet(ctx_, ob_.notes, path("00020003.OUT"), path("00020000.OUT"));
    });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, -1);
    EXPECT_NE(out.find(r.out_has), std::string::npos) << out;
    EXPECT_NE(err.find(r.err_has), std::string::npos) << err;
    if (!r.source.empty()) {
      EXPECT_EQ(get("00020003.OUT"), r.source);
    }
    if (r.target_exists) {
      EXPECT_EQ(get("00020000.OUT"), target);
    }
    // Merging opens an existing target only; it must not create a missing one.
    EXPECT_EQ(on_disk("00020000.OUT"), r.target_exists);
  }
}

TEST_F(PacketTest, MergeIntoItselfIsRefused) {
  const std::string p = header('T') + packed(1, 3, "A\r") + TERM;
  put("00020000.OUT", p);
  std::string out = stdout_of([&] {
    // The two names differ in case only. The check compares the host paths they lead to, where
    // both come out as the one file on disk.
    EXPECT_EQ(merge_packet(ctx_, ob_.notes, path("00020000.OUT"), path("00020000.out")),
              -1);
  });
  EXPECT_EQ(out, "\nCan't merge " + path("00020000.OUT") + " into itself\n");
  // The refusal comes before either file is opened, so the packet keeps every byte.
  EXPECT_EQ(get("00020000.OUT"), p);
}

}  // namespace
}  // namespace zarn
