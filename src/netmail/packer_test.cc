// The text copy's NUL rules, and packing when writes fail: no message disposed of that
// is not whole in a packet.
#include "netmail/packer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "netmail/message.h"
#include "netmail/scan.h"
#include "outbound/packet.h"
#include "outbound/packet_writer.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "platform/scratch_dir.h"

namespace zarn {
namespace {

using platform::testing::scratch_dir;

// Runs `rest` through a file, `read_open_message` and `put_body`, and returns the bytes that land
// in the target. The writer's file is opened directly, with no packet header, so the result is the
// copied text alone.
std::string copied(const std::string& rest) {
  scratch_dir dir;
  dir.write("from", rest);
  platform::file from;
  packet_writer writer;
  platform::file& to = writer.file;
  EXPECT_EQ(from.open(dir.at("from"), platform::open_mode::read), 0);
  EXPECT_EQ(to.open(dir.at("to"), platform::open_mode::write), 0);
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(read_open_message(from, bytes));
  EXPECT_EQ(put_body(writer, std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                              bytes.size())),
            0);
  // Closed before it is read back, since the file buffers its writes.
  EXPECT_EQ(to.close(), 0);
  return dir.read("to");
}

TEST(PutText, CopiesUpToTheFirstNulAndEndsInOne) {
  using namespace std::string_literals;
  // One short of 2048, so that a single further character, NUL or not, fills 2048 bytes exactly.
  const std::string full(2047, 'a');
  struct row {
    const char* what;
    std::string rest, expected;
  };
  // The `s` suffix keeps the NULs inside a literal; a plain one would end at its first NUL when
  // turned into a string. "three reads" is 2047 + 1 + 2047 + 1 + 3 = 4099 bytes.
  const row rows[] = {
      {"empty text", "", "\0"s},
      {"text without NUL", "Hi\r", "Hi\r\0"s},
      {"text with its NUL", "Hi\r\0"s, "Hi\r\0"s},
      {"padding after the NUL", "Hi\0\0\0junk\0"s, "Hi\0"s},
      {"only a NUL", "\0abc"s, "\0"s},
      {"2048 bytes ending in NUL", full + "\0"s, full + "\0"s},
      {"2048 bytes without NUL", full + "b", full + "b\0"s},
      {"NUL right after 2048 bytes", full + "b\0tail"s, full + "b\0"s},
      {"three reads", full + "b" + full + "c" + "xyz",
       full + "b" + full + "c" + "xyz\0"s},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(copied(r.rest), r.expected);
  }
}

TEST(PutText, StartsWhereTheSourceStands) {
  scratch_dir dir;
  // The length is given because of the NUL inside: 6 bytes of header, 4 of text, the NUL and 3 of
  // padding make 14.
  dir.write("from", std::string("HEADERtext\0pad", 14));
  platform::file from;
  packet_writer writer;
  platform::file& to = writer.file;
  ASSERT_EQ(from.open(dir.at("from"), platform::open_mode::read), 0);
  ASSERT_EQ(to.open(dir.at("to"), platform::open_mode::write), 0);
  char head[6];
  // Moves the read position past HEADER; what `read_open_message` delivers must begin there, at
  // "text".
  ASSERT_EQ(from.read(head, 6), 6);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(read_open_message(from, bytes));
  ASSERT_EQ(put_body(writer, std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                              bytes.size())),
            0);
  to.close();
  EXPECT_EQ(dir.read("to"), std::string("text\0", 5));
}

// --- packing under failing system calls -----------------------------------------

std::string message(uint16_t attribute, const std::string& subject,
                    const std::string& text) {
  msg_header h;
  // Copies no more than the field holds: a longer string is cut, with no NUL added.
  auto set = [](auto& field, const std::string& s) {
    for (size_t i = 0; i < s.size() && i < field.size(); ++i) field[i] = s[i];
  };
  set(h.from_user, "Sysop");
  set(h.to_user, "Someone");
  set(h.subject, subject);
  set(h.date_time, "01 Jan 26  12:00:00");
  // The origin matches the own address set in `run_packer`; destination 2/3 is what gives the
  // packet names their base, 00020003.
  h.orig_net = 100;
  h.orig_node = 1;
  h.dest_net = 2;
  h.dest_node = 3;
  h.attribute = attribute;
  auto b = h.encode();
  return std::string(b.begin(), b.end()) + text + std::string(1, '\0');
}

// The texts of the packed messages of a packet that is whole: header, messages, and
// the terminator as its last two bytes. `ok` false otherwise.
struct packet_texts {
  bool ok = false;
  std::vector<std::string> texts;
};

packet_texts read_packet(const std::string& b) {
  packet_texts p;
  // The smallest whole packet is a 58-byte header and the 2-byte terminator.
  if (b.size() < 60) return p;
  size_t pos = 58;
  while (pos + 2 <= b.size()) {
    int type = uint8_t(b[pos]) | uint8_t(b[pos + 1]) << 8;
    if (type == 0) {
      // A terminator with bytes after it does not make a whole packet: with no messages, `pos` is
      // 58 and the size must be exactly 60.
      p.ok = pos + 2 == b.size();
      return p;
    }
    if (type != 2) return p;
    // Skips the fixed part, type word included, to the first string.
    pos += 14;
    std::string text;
    // Date, to, from, subject and text, in the order `write_packed` puts them; `text` ends up
    // holding the last. A message cut short returns here with `ok` still false and is not counted.
    for (int i = 0; i < 5; ++i) {
      size_t end = b.find('\0', pos);
      if (end == std::string::npos) return p;
      text = b.substr(pos, end - pos);
      pos = end + 1;
    }
    p.texts.push_back(text);
  }
  return p;
}

// `text` must differ for each message: the test counts packed copies by it.
struct fixture_message {
  int number;
  uint16_t attribute;
  std::string text;
};

// One destination: normal, kill-sent, crash, normal again, a local attach.
const fixture_message MESSAGES[] = {
    {1, 0, "first"},
    {2, ATTR_KILL_SENT, "second"},
    {3, ATTR_CRASH, "third"},
    {4, 0, "fourth"},
    {5, ATTR_FILE_ATTACHED | ATTR_LOCAL, "fifth"},
    {6, ATTR_IN_TRANSIT, "sixth"},
};

void set_up(const scratch_dir& dir) {
  dir.write("files/A.TXT", "attached");
  for (const auto& m : MESSAGES) {
    // The attach names a real file, by a path that must hold no space, since `attach_files` splits
    // the subject at spaces.
    std::string subject =
        (m.attribute & ATTR_FILE_ATTACHED) ? dir.at("files/A.TXT") : "Hi";
    dir.write("msg/" + std::to_string(m.number) + ".MSG",
              message(m.attribute, subject, m.text));
  }
  dir.mkdir("out");
}

void run_packer(const scratch_dir& dir, bool keep) {
  run_context ctx;
  // The packer appends the number and ".MSG" straight to this path, so it must end in a separator.
  ctx.settings.message_path = dir.at("msg") + "\\";
  ctx.settings.hold_path = dir.at("out") + "\\";
  ctx.settings.zone = 1;
  ctx.settings.keep_messages = keep;
  ctx.own.entries[0] = {1, 100, 1};
  ctx.own.count = 1;
  outbound_state ob;
  dest_queue queue;
  if (scan_mail_area(ctx, queue)) pack_messages(ctx, ob, queue);
}

TEST(PackMessages, EveryFailureLeavesEachMessageStoredOrWholeInAPacket) {
  const platform::fault_op ops[] = {platform::fault_op::open, platform::fault_op::write,
                                    platform::fault_op::close,
                                    platform::fault_op::remove};
  for (bool keep : {false, true}) {
    for (auto op : ops) {
      // The calls of a clean run bound the points at which this kind can fail.
      long calls;
      {
        scratch_dir dir;
        set_up(dir);
        platform::set_fault_plan({});
        run_packer(dir, keep);
        calls = platform::fault_calls(op);
      }
      for (long nth = 1; nth <= calls; ++nth) {
        SCOPED_TRACE("keep " + std::to_string(keep) + " op " + std::to_string(int(op)) +
                     " call " + std::to_string(nth));
        scratch_dir dir;
        set_up(dir);
        // Set only after the fixture is written, so that the failure cannot hit `set_up`, and
        // cleared again before the results are read.
        platform::set_fault_plan({op, nth, EIO});
        run_packer(dir, keep);
        platform::set_fault_plan({});

        std::map<std::string, int> packed;
        // Copies are summed over the packets, because a message without crash or hold goes into
        // whichever packet was taken last, and a failure may change which one that is.
        for (const char* name : {"00020003.OUT", "00020003.CUT", "00020003.DUT"}) {
          std::string path = std::string("out/") + name;
          if (!dir.exists(path)) continue;
          packet_texts p = read_packet(dir.read(path));
          EXPECT_TRUE(p.ok) << name;
          for (const auto& t : p.texts) ++packed[t];
        }
        std::string listed = dir.read("out/00020003.PMS");
        for (const auto& m : MESSAGES) {
          SCOPED_TRACE(m.text);
          std::string rel = "msg/" + std::to_string(m.number) + ".MSG";
          std::string stored = dir.read(rel);
          // Byte 186 is the low byte of the stored attribute. A missing file, one cut down to its
          // header or one marked sent counts as disposed of.
          bool unchanged = dir.exists(rel) && stored.size() > MSG_HEADER_SIZE &&
                           !(uint8_t(stored[186]) & ATTR_SENT);
          // A plain substring search, which works while the numbers have one digit: "1.MSG" would
          // also be found in "11.MSG".
          bool listed_here =
              listed.find(std::to_string(m.number) + ".MSG") != std::string::npos;
          // Holds for messages still stored too: one may be whole in a packet while its disposal
          // failed, but never there twice.
          EXPECT_LE(packed[m.text], 1);
          // A listed message counts as disposed of even when its stored file is unchanged, as with
          // `keep`.
          if (!unchanged || listed_here) {
            EXPECT_EQ(packed[m.text], 1) << "disposed of without being packed";
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace zarn
