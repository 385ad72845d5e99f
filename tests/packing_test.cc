// Netmail packing end to end: which messages leave and for where, the packet bytes,
// the flavour of each message's packet, appending, attaches, the text copy and the
// disposal of packed messages.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "netmail/message.h"
#include "support/e2e.h"

namespace zarn::test {

namespace {

using namespace std::string_literals;

// A bit the stored format gives no meaning.
constexpr int NO_MEANING = 0x0400;

// Our system 1:100/1 (and 1:150/1 as a second address), zone 1, messages in Msg/, the
// outbound in Out/ (Out.002/ for zone 2), an empty route file. The program runs in
// the scratch directory itself.
struct site {
  // Root of one test's files and the working directory of each run. The relative names handed to
  // the program (Msg, Out, Zarn.Prm) resolve only because run() starts it here, so a test that
  // needs a clean state makes a new site.
  scratch_dir dir;

  // The names made here must match the arguments in run(). Message files and any further control
  // files are added by the test before it calls run().
  site() {
    // The order of the addresses counts: 1:100/1 comes first and is the origin that header_at()
    // expects in each new packet, while 1:150/1 serves only as a further address of ours.
    dir.write("Zarn.Prm", param_file_v16({{1, 100, 1}, {1, 150, 1}}));
    dir.mkdir("Msg");
    dir.mkdir("Out");
    dir.write("Route.Ctl", "");
  }

  // Takes the file name as it stands, for the tests whose point is an odd name such as 05.MSG or
  // 12A.MSG. It is const because it changes the disk and not the struct.
  void message(const std::string& name, const stored_message& m) const {
    dir.write("Msg/" + name, m.bytes());
  }
  // The number is written without leading zeros, so 4 becomes Msg/4.MSG, the form under which the
  // packer opens a message.
  void message(int number, const stored_message& m) const {
    message(std::to_string(number) + ".MSG", m);
  }
  // The whole file, header and text. Tests take it before a run and compare it afterwards, which
  // shows changes outside the attribute as well.
  std::string stored(int number) const {
    return dir.read("Msg/" + std::to_string(number) + ".MSG");
  }

  // The extra switches go after the standard ones, so a test can pass -z0 and have it stand
  // against the -z1 before it. `tz` is a whole NAME=value entry for the environment; the failure
  // tests use that slot for ZARN_TEST_FAULT, and such a run is then given no TZ here.
  run_result run(const std::vector<std::string>& extra = {},
                 const std::string& tz = "TZ=UTC0") {
    std::vector<std::string> args{"-iZarn.Prm", "-mMsg", "-hOut", "-z1", "-cRoute.Ctl"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The clock is read just before the start and just after the end. Packet headers hold whole
    // seconds, so the creation time of a new packet is one of the seconds from `before` to
    // `after`, both included.
    before = std::time(nullptr);
    run_result r = run_zarn(args, dir.path(), {tz});
    after = std::time(nullptr);
    return r;
  }

  // The working directory as the program sees it.
  std::string cwd() const { return std::filesystem::canonical(dir.path()).string(); }

  // Overwritten by each run, so expect_new_packet() can date only packets created by the latest
  // one. They start at 0, and a check made before any run would match no real header.
  time_t before = 0, after = 0;  // the run lay between these
};

// The 58 header bytes of a packet from 1:100/1 to a node of zone 1 created at `t`
// (local time `west_hours` west of UTC).
std::string header_at(int dest_net, int dest_node, time_t t, int west_hours,
                      const std::string& password = "") {
  // Shifting the time and then splitting it as UTC gives the wall clock of the other zone without
  // touching the test's own TZ. With 5 hours west, 18000 seconds come off and 12:00:00 UTC is
  // written as 07:00:00.
  time_t local = t - time_t(west_hours) * 3600;
  std::tm tm{};
  gmtime_r(&local, &tm);
  // The year is passed in full, so 1900 is added, but the month stays as struct tm counts it, from
  // 0: December goes in as 11.
  return zarn_packet_header(
      {1, 100, 1, 0}, {1, dest_net, dest_node, 0},
      {tm.tm_year + 1900, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec},
      password);
}

// Checks a packet created by the run of `s` byte for byte: a fresh header dated within
// the run, then exactly `messages` and the terminator.
void expect_new_packet(const site& s, const std::string& rel, int dest_net, int dest_node,
                       const std::vector<packed_message>& messages, int west_hours = 0,
                       const std::string& password = "") {
  // Names the packet in each failure below, since one test may check several packets through this
  // function.
  SCOPED_TRACE(rel);
  std::string bytes = s.dir.read(rel);
  // Needed before the substr(58) further down, which throws on a shorter string. A failed ASSERT
  // leaves only this helper; the calling test goes on with its next statement.
  ASSERT_GE(bytes.size(), 58u) << "no packet";
  std::string header = bytes.substr(0, 58);
  bool dated_in_run = false;
  // Builds the expected header for each second of the run and stops at the first match. A run from
  // second 10 to second 12 allows three headers. All 58 bytes are compared, so a wrong address or
  // password also ends in the message about the date.
  for (time_t t = s.before; t <= s.after && !dated_in_run; ++t)
    dated_in_run = header == header_at(dest_net, dest_node, t, west_hours, password);
  EXPECT_TRUE(dated_in_run) << "header not as created during the run";
  std::string body;
  for (const auto& m : messages) body += m.bytes();
  // The rest of the file must be equal, not merely contain the messages: a missing or additional
  // message, another order or bytes after the terminator all fail here.
  EXPECT_EQ(bytes.substr(58), body + PACKET_END);
}

// The texts of the messages of a packet, in packet order; "<broken>" at the end when it
// does not read through to its terminator.
std::vector<std::string> packet_texts(const std::string& bytes) {
  // Messages read before the damage stay in the list, and the marker follows them. A damaged
  // packet therefore never equals a list of expected texts, even if all of its texts could be
  // read.
  parsed_packet p = parse_packet(bytes);
  std::vector<std::string> texts;
  for (const auto& m : p.messages) texts.push_back(m.text);
  if (!p.ok) texts.push_back("<broken>");
  return texts;
}

// The stored message as it must look once marked sent: the same bytes with the Sent bit.
std::string marked_sent(std::string bytes) {
  // Byte 186 is the low byte of the attribute word in the 190-byte message header, and the Sent
  // bit lies in it. The cast keeps a byte of 0x80 or more from being sign-extended before the OR.
  // The string must reach past offset 186.
  bytes[186] = char(uint8_t(bytes[186]) | ATTR_SENT);
  return bytes;
}

// The *.MSG names of a directory in the order the system lists them.
std::vector<std::string> directory_order(const std::string& path) {
  // Deliberately left unsorted: the order in which the packer meets the destinations comes from
  // the directory, and the test of that order has to see the same sequence.
  std::vector<std::string> names;
  DIR* d = opendir(path.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // The length test keeps out a bare ".MSG" and also makes the subtraction valid for short names
    // such as "." and "..". The comparison is case-sensitive, which suits the names the tests
    // write.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".MSG") names.push_back(name);
  }
  closedir(d);
  return names;
}

// The destinations in the order the console shows them (" ... To: z:n/n").
std::vector<std::string> destinations_shown(const std::string& out) {
  // One destination can be shown several times in a row when its packet is closed and another
  // opened, so adjacent repeats count as one.
  std::vector<std::string> shown;
  const std::string key = " ... To: ";
  // `pos` is moved past the key inside the loop, so the next search starts behind the hit just
  // handled and the loop advances.
  for (size_t pos = out.find(key); pos != std::string::npos; pos = out.find(key, pos)) {
    pos += key.size();
    // The address ends at the first blank or line end: " ... To: 1:2/3 (NORM)" yields "1:2/3".
    // With none of these left, the length becomes huge and substr cuts it to the end of the
    // output.
    std::string address = out.substr(pos, out.find_first_of(" \n\r", pos) - pos);
    // Only the last entry is compared. If the packer came back to a destination after another one,
    // the list would hold it twice and differ from the expected order.
    if (shown.empty() || shown.back() != address) shown.push_back(address);
  }
  return shown;
}

}  // namespace

// --- the packet bytes -------------------------------------------------------------

TEST(PackingPacketBytes, NewPacketHoldsHeaderMessagesAndTerminator) {
  // Two messages for 2/3 share one packet: one passing through from another system, and one with
  // the default fields. The run uses a zone other than UTC so that a header dated in UTC would not
  // match.
  site s;
  // Written in lower case here and expected as SECRET in the packet, so the test also fixes the
  // change to upper case.
  s.dir.write("Pre.Ctl", "password 1:2/3 secret\r\n");
  stored_message transit;  // from 300/7 to 2/3
  transit.orig_net = 300;
  transit.orig_node = 7;
  transit.from = "Far Away";
  transit.to = "Near By";
  transit.subject = "Passing";
  transit.date = "24 Dec 26  08:15:00";
  transit.text = "\x01INTL 1:2/3 1:300/7\rThrough here\r";
  // The In Transit bit has two effects checked below: it is missing from the packed attribute,
  // leaving only Private, and it makes the packer delete the message file instead of marking it.
  transit.attribute = ATTR_PRIVATE | ATTR_IN_TRANSIT;
  s.message(1, transit);
  stored_message plain;
  s.message(2, plain);

  run_result res = s.run({"-pPre.Ctl"}, "TZ=EST5");
  EXPECT_EQ(res.status, 0) << res.out << res.err;
  // Local time of a zone five hours west; the password as written by the prescan file.
  std::string bytes = s.dir.read("Out/00020003.OUT");
  // In transit is not packed; the strings as stored.
  packed_message first;
  // The packed message keeps its far origin 300/7, although the packet header around it names our
  // 1:100/1 as the sender.
  first.orig_net = 300;
  first.orig_node = 7;
  first.attribute = ATTR_PRIVATE;
  first.date = transit.date;
  first.to = transit.to;
  first.from = transit.from;
  first.subject = transit.subject;
  first.text = transit.text;
  expect_new_packet(s, "Out/00020003.OUT", 2, 3, {first, packed_message{}}, 5, "SECRET");
  // The packed header field by field: origin node, destination node, origin net,
  // destination net, attribute, cost.
  ASSERT_GE(bytes.size(), 72u);
  // Each field is two bytes, low byte first: net 300 is 0x012c and appears as 2c 01. The leading
  // 02 00 opens a packed message. The `s` suffix is required, as a plain C string would end at the
  // first NUL.
  EXPECT_EQ(bytes.substr(58, 14),
            "\x02\x00\x07\x00\x03\x00\x2c\x01\x02\x00\x01\x00\x00\x00"s);
  // The password field is 8 bytes at offset 26, filled up with NULs: six letters and two NULs
  // here.
  EXPECT_EQ(bytes.substr(26, 8), "SECRET\0\0"s);
  // The destination is printed once and the second number follows on the same line, because the
  // packet stays open between the two messages.
  EXPECT_TRUE(contains_text(res.out, "\r1     ... To: 1:2/3 (NORM)          \r2    \n"))
      << res.out;
  EXPECT_FALSE(s.dir.exists("Msg/1.MSG"));  // in transit: deleted once packed
}

// Runs each row twice, without and with -k, on a new site each time. The packet must be the same
// both times; -k changes only what becomes of a message that would otherwise be deleted.
TEST(PackingPacketBytes, AttributeMaskAndDisposal) {
  enum disposal { marked, deleted };
  struct row {
    int attribute;
    std::string packet;
    int packed_attribute;
    disposal end;
  };
  // The attribute picks the packet's extension: Crash gives CUT, Hold gives HUT, a file attach
  // gives DUT and the rest OUT. The packed attribute is the stored one under the mask 0xFA97:
  // 0x75A5 & 0xFA97 = 0x7085, which drops Local and In Transit among others. Kill Sent, In Transit
  // and Is Return Receipt lead to deletion, the others to the Sent mark.
  const row rows[] = {
      {0, "00020003.OUT", 0, marked},
      {ATTR_PRIVATE | ATTR_RECEIVED, "00020003.OUT", ATTR_PRIVATE | ATTR_RECEIVED,
       marked},
      {ATTR_LOCAL, "00020003.OUT", 0, marked},
      {NO_MEANING, "00020003.OUT", 0, marked},
      {ATTR_RETURN_RECEIPT_REQUEST | ATTR_AUDIT_REQUEST, "00020003.OUT",
       ATTR_RETURN_RECEIPT_REQUEST | ATTR_AUDIT_REQUEST, marked},
      {ATTR_CRASH, "00020003.CUT", ATTR_CRASH, marked},
      {ATTR_HOLD | ATTR_LOCAL, "00020003.HUT", ATTR_HOLD, marked},
      {ATTR_FILE_ATTACHED, "00020003.DUT", ATTR_FILE_ATTACHED, marked},
      {ATTR_KILL_SENT, "00020003.OUT", ATTR_KILL_SENT, deleted},
      {ATTR_IN_TRANSIT, "00020003.OUT", 0, deleted},
      {ATTR_IS_RETURN_RECEIPT, "00020003.OUT", ATTR_IS_RETURN_RECEIPT, deleted},
      {ATTR_KILL_SENT | ATTR_LOCAL | ATTR_PRIVATE | ATTR_CRASH, "00020003.CUT",
       ATTR_KILL_SENT | ATTR_PRIVATE | ATTR_CRASH, deleted},
      // Every bit that leaves the flavour and the route alone.
      {0x75A5, "00020003.OUT", 0x7085, deleted},
  };
  for (bool keep : {false, true}) {
    for (const row& r : rows) {
      SCOPED_TRACE((keep ? "-k, attribute " : "attribute ") +
                   std::to_string(r.attribute));
      site s;
      stored_message m;
      m.attribute = r.attribute;
      s.message(4, m);
      std::string before = s.stored(4);
      run_result res =
          s.run(keep ? std::vector<std::string>{"-k"} : std::vector<std::string>{});
      EXPECT_EQ(res.status, 0) << res.out << res.err;
      packed_message p;
      p.attribute = r.packed_attribute;
      expect_new_packet(s, "Out/" + r.packet, 2, 3, {p});

      std::vector<std::string> out_files{r.packet};
      // This branch comes first because marking does not depend on -k: a message that is only
      // marked must not appear in the .PMS list.
      if (r.end == marked) {
        EXPECT_EQ(s.stored(4), marked_sent(before));
      } else if (keep) {
        EXPECT_EQ(s.stored(4), before);  // listed, not touched
        EXPECT_EQ(s.dir.read("Out/00020003.PMS"), "4.MSG\r\n");
        out_files.push_back("00020003.PMS");
      } else {
        EXPECT_FALSE(s.dir.exists("Msg/4.MSG"));
      }
      std::sort(out_files.begin(), out_files.end());
      // The full listing is compared, so a .PMS file written without -k, or for a marked message,
      // fails the row.
      EXPECT_EQ(s.dir.list("Out"), out_files);
    }
  }
}

TEST(PackingPacketBytes, StringsStayWithinTheirFields) {
  // Header fields without their NUL: a name of 36, a subject of 72, a date of 20 bytes.
  site s;
  // No string here leaves room for its NUL in the field: 40 bytes for a field of 36, and 36, 72
  // and 20 for fields of just that size. The packed strings must stop at 35, 35, 71 and 19
  // characters instead of running on into the next field.
  stored_message full;
  full.from = std::string(40, 'F');
  full.to = std::string(36, 'T');
  full.subject = std::string(72, 'S');
  full.date = std::string(20, 'D');
  s.message(1, full);
  stored_message fits;  // one character less each, NUL included: taken whole
  fits.from = std::string(35, 'f');
  fits.to = std::string(35, 't');
  fits.subject = std::string(71, 's');
  fits.date = std::string(19, 'd');
  s.message(2, fits);
  stored_message empty;
  // Empty strings must arrive empty, without taking over anything from the full-length messages
  // packed before them in the same run.
  empty.from = empty.to = empty.subject = empty.date = "";
  s.message(3, empty);

  run_result res = s.run();
  EXPECT_EQ(res.status, 0) << res.out << res.err;
  packed_message p1, p2, p3;
  p1.from = std::string(35, 'F');
  p1.to = std::string(35, 'T');
  p1.subject = std::string(71, 'S');
  p1.date = std::string(19, 'D');
  p2.from = fits.from;
  p2.to = fits.to;
  p2.subject = fits.subject;
  p2.date = fits.date;
  p3.from = p3.to = p3.subject = p3.date = "";
  expect_new_packet(s, "Out/00020003.OUT", 2, 3, {p1, p2, p3});
}

// Packs all the rows in one run and one packet. A text copied too short or too long would shift
// the messages after it, so the comparison of the whole packet covers the boundaries between them
// too.
TEST(PackingPacketBytes, TextIsCopiedToItsFirstNulAndEndsInOne) {
  // One byte short of 2048, so that with a NUL or one more letter the text fills 2048 bytes
  // exactly. The longer rows go on past that: 5000 is 2048 + 2048 + 904, and 4200 puts the NUL 104
  // bytes into the third block.
  const std::string a2047(2047, 'a');
  struct row {
    const char* what;
    std::string text;  // the bytes after the 190-byte header
    std::string packed;
  };
  const row rows[] = {
      {"no text at all", "", ""},
      {"text without NUL", "Hi\r", "Hi\r"},
      {"text with its NUL", "Hi\r\0"s, "Hi\r"},
      {"padding after the NUL", "Hi\r\0\0\0\x02\0\0junk"s, "Hi\r"},
      {"only a NUL, then more", "\0abc\0"s, ""},
      {"2048 bytes ending in NUL", a2047 + "\0"s, a2047},
      {"2048 bytes without NUL", a2047 + "b", a2047 + "b"},
      {"NUL after the first read", a2047 + "b\0tail"s, a2047 + "b"},
      {"three reads without NUL", std::string(5000, 'c'), std::string(5000, 'c')},
      {"NUL in the third read", std::string(4200, 'd') + "\0\0pad"s,
       std::string(4200, 'd')},
  };
  site s;
  std::vector<packed_message> expected;
  int number = 1;
  for (const row& r : rows) {
    stored_message m;
    // With the text cleared, bytes() gives the bare 190-byte header. The row's bytes are then
    // appended untouched, so the row alone decides whether there is a NUL and what comes after it.
    m.text.clear();
    // The row's name travels as the subject and so identifies the message inside the packet bytes
    // when the comparison fails.
    m.subject = r.what;
    std::vector<uint8_t> bytes = m.bytes();
    bytes.insert(bytes.end(), r.text.begin(), r.text.end());
    s.dir.write("Msg/" + std::to_string(number++) + ".MSG", bytes);
    packed_message p;
    p.subject = r.what;
    p.text = r.packed;
    expected.push_back(p);
  }
  run_result res = s.run();
  EXPECT_EQ(res.status, 0) << res.out << res.err;
  expect_new_packet(s, "Out/00020003.OUT", 2, 3, expected);
  // Marked sent, the text as it was.
  number = 1;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::string stored = s.stored(number++);
    ASSERT_GE(stored.size(), 190u);
    // Padding and junk behind the NUL are left out of the packet but must survive in the stored
    // file, since marking changes only the attribute.
    EXPECT_EQ(stored.substr(190), r.text);
    EXPECT_TRUE(uint8_t(stored[186]) & ATTR_SENT);
  }
}

// --- the scan -----------------------------------------------------------------------

TEST(PackingScan, FileNamesAndSizesThatAreSkipped) {
  site s;
  stored_message m;
  // Copies `m` before setting the text, so the shared message keeps its defaults for the next
  // call.
  auto with_text = [&](const std::string& text) {
    stored_message x = m;
    x.text = text;
    return x;
  };
  s.message("3.MSG", with_text("three"));
  s.message("32767.MSG", with_text("largest"));
  // A bare header is a message with no text; one byte less is no message.
  s.dir.write("Msg/5.MSG", with_text("").bytes());
  // 189 bytes, one below the header size. The file has a valid number, so its size is the only
  // reason for skipping it.
  std::vector<uint8_t> short_one = with_text("").bytes();
  short_one.pop_back();
  s.dir.write("Msg/4.MSG", short_one);
  // Numbers that are 0, negative or beyond 16 bits; 65539 would wrap to 3.
  const std::vector<std::string> skipped{"0.MSG",     "ABC.MSG",   "-6.MSG",
                                         "32768.MSG", "65539.MSG", "99999.MSG"};
  for (const auto& name : skipped) s.message(name, with_text("skipped " + name));
  // Taken before the run. The skipped files must be byte for byte the same afterwards, which also
  // shows that none was marked sent or deleted.
  std::map<std::string, std::string> untouched;
  for (const auto& name : skipped) untouched[name] = s.dir.read("Msg/" + name);
  untouched["4.MSG"] = s.dir.read("Msg/4.MSG");

  run_result res = s.run();
  EXPECT_EQ(res.status, 0) << res.out << res.err;
  EXPECT_TRUE(contains_text(res.out, "Scanning mail area...\n")) << res.out;
  std::vector<std::string> texts = packet_texts(s.dir.read("Out/00020003.OUT"));
  // Ascending by number: 3, then 5 with its empty text, then 32767. The empty string is the bare
  // header of 5.MSG, which does count as a message.
  EXPECT_EQ(texts, (std::vector<std::string>{"three", "", "largest"}));
  EXPECT_EQ(s.dir.list("Out"), std::vector<std::string>{"00020003.OUT"});
  for (const auto& [name, bytes] : untouched) {
    SCOPED_TRACE(name);
    EXPECT_EQ(s.dir.read("Msg/" + name), bytes);
  }
  // Skipped silently.
  EXPECT_FALSE(contains_text(res.out + res.err, "Can't")) << res.out << res.err;
}

TEST(PackingScan, LeadingNumberOfTheNameIsTheMessageNumber) {
  // 12A.MSG is message 12: the packer looks for 12.MSG.
  site s;
  stored_message m;
  s.message("12A.MSG", m);
  run_result res = s.run();
  // The scan queues number 12 from the leading digits, and the failure comes only when the packer
  // opens the file. It is reported through the exit status, and no packet is left for the
  // destination.
  EXPECT_EQ(res.status, 2) << res.out << res.err;
  EXPECT_TRUE(contains_text(res.out, "\r12   \nCan't open ")) << res.out;
  EXPECT_TRUE(contains_text(res.err, "Msg\\12.MSG: ")) << res.err;
  std::vector<uint8_t> bytes = m.bytes();
  EXPECT_EQ(s.dir.read("Msg/12A.MSG"), std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(s.dir.list("Out"), std::vector<std::string>{});
}

TEST(PackingScan, NumberNamedTwiceIsPackedOnce) {
  // 05.MSG and 5.MSG both give number 5, and the packer opens 5.MSG: the number is
  // queued once, and packed once without a second try at the file.
  for (int attribute : {0, int(ATTR_KILL_SENT)}) {
    SCOPED_TRACE(attribute);
    site s;
    // Different texts show which of the two files was packed. With equal ones, a packer that took
    // 05.MSG would pass.
    stored_message five, zero_five;
    five.attribute = attribute;
    five.text = "five";
    zero_five.text = "zero five";
    s.message("5.MSG", five);
    s.message("05.MSG", zero_five);
    std::string kept = s.dir.read("Msg/05.MSG");
    run_result res = s.run();
    EXPECT_EQ(res.status, 0) << res.out << res.err;
    EXPECT_EQ(packet_texts(s.dir.read("Out/00020003.OUT")),
              std::vector<std::string>{"five"});
    // 05.MSG is neither packed nor marked, though it led to the same number as the file that was.
    EXPECT_EQ(s.dir.read("Msg/05.MSG"), kept);
    // The Kill Sent pass gives this check its force: 5.MSG is deleted after packing, so a second
    // queue entry for number 5 would fail to open it and print this line.
    EXPECT_FALSE(contains_text(res.out, "\nCan't open ")) << res.out;
  }
}

TEST(PackingScan, WhichMessagesLeave) {
  struct row {
    const char* what;
    int attribute;
    int orig_net, orig_node, dest_net, dest_node;
    std::string text;
    std::vector<std::string> switches;
    bool leaves;
  };
  // Names 100/1, our own net and node, in zone 2. The header of that row says 500/1, so the
  // message stays only if the INTL address is the one compared with ours.
  const std::string intl_own = "\x01INTL 2:100/1 1:100/1\r";
  // Sent and Orphan hold a message back whatever other bits are set. Mail for one of our addresses
  // stays. With -n only mail from one of our addresses leaves, and net and node must both match:
  // 300/1 shares the node number 1 with us and still stays.
  const row rows[] = {
      {"plain", 0, 100, 1, 2, 3, "", {}, true},
      {"sent", ATTR_SENT, 100, 1, 2, 3, "", {}, false},
      {"orphan", ATTR_ORPHAN, 100, 1, 2, 3, "", {}, false},
      {"sent crash",
       ATTR_SENT | ATTR_CRASH | ATTR_KILL_SENT,
       100,
       1,
       2,
       3,
       "",
       {},
       false},
      {"to our primary address", 0, 300, 7, 100, 1, "", {}, false},
      {"to our second address", 0, 300, 7, 150, 1, "", {}, false},
      {"INTL to our node in zone 2", 0, 300, 7, 500, 1, intl_own, {}, false},
      {"from elsewhere", 0, 300, 7, 2, 3, "", {}, true},
      {"-n, from elsewhere", 0, 300, 7, 2, 3, "", {"-n"}, false},
      {"-n, from our primary address", 0, 100, 1, 2, 3, "", {"-n"}, true},
      {"-n, from our second address", 0, 150, 1, 2, 3, "", {"-n"}, true},
      {"-n, our node number in another net", 0, 300, 1, 2, 3, "", {"-n"}, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    site s;
    stored_message m;
    m.attribute = r.attribute;
    m.orig_net = r.orig_net;
    m.orig_node = r.orig_node;
    m.dest_net = r.dest_net;
    m.dest_node = r.dest_node;
    // The row's text comes first so that an INTL line stands at the start of the message. "body"
    // follows to make the packed text recognisable.
    m.text = r.text + "body\r";
    s.message(1, m);
    std::string before = s.stored(1);
    run_result res = s.run(r.switches);
    EXPECT_EQ(res.status, 0) << res.out << res.err;
    // Printed even if nothing leaves, since a message file was found. With no message file at all
    // the program prints "No messages" instead, as the NoMessageFiles test expects.
    EXPECT_TRUE(contains_text(res.out, "Scanning mail area...\n")) << res.out;
    if (r.leaves) {
      EXPECT_EQ(packet_texts(s.dir.read("Out/00020003.OUT")),
                std::vector<std::string>{m.text});
      EXPECT_EQ(s.stored(1), marked_sent(before));
    } else {
      // A message that stays must leave no trace in the outbound, not even an empty packet, and
      // its own file must be unchanged.
      EXPECT_EQ(s.dir.list("Out"), std::vector<std::string>{});
      EXPECT_EQ(s.stored(1), before);
      EXPECT_FALSE(contains_text(res.out, " ... To: ")) << res.out;
    }
  }
}

TEST(PackingScan, NoMessageFiles) {
  site s;
  // The file makes the directory non-empty, so the report has to come from the absence of *.MSG
  // names and not from an empty listing.
  s.dir.write("Msg/README.TXT", "not a message");
  run_result res = s.run();
  EXPECT_EQ(res.status, 0) << res.out << res.err;
  EXPECT_TRUE(contains_text(res.out, "\nNo messages (Msg\\)\n")) << res.out;
  EXPECT_FALSE(contains_text(res.out, "Scanning")) << res.out;
}

TEST(PackingScan, NewestDestinationFirstNumbersAscending) {
  // Messages for 2/3, 2/4, 2/3 again and 3/5, in an order the directory decides.
  struct msg {
    int number, net, node;
  };
  // The numbers are mixed across three destinations so that neither the order of writing nor the
  // order of the directory gives the ascending sequence by chance.
  const msg messages[] = {{7, 2, 3}, {2, 2, 4}, {3, 2, 3},     {9, 3, 5},
                          {5, 2, 3}, {1, 2, 4}, {30000, 2, 3}, {8, 3, 5}};
  site s;
  std::map<std::string, std::pair<int, int>> destination_of;
  for (const msg& m : messages) {
    stored_message sm;
    sm.dest_net = m.net;
    sm.dest_node = m.node;
    sm.text = "m" + std::to_string(m.number);
    s.message(m.number, sm);
    // Keyed by file name, because directory_order() returns names and the destination of each has
    // to be looked up from them.
    destination_of[std::to_string(m.number) + ".MSG"] = {m.net, m.node};
  }
  // The queue is the reverse of the order in which the scan first met each destination.
  std::vector<std::string> met;
  // Read after all the messages are written and before the run, so that the listing is the one the
  // scan will meet. Each address is kept at its first appearance only.
  for (const auto& name : directory_order(s.dir.at("Msg"))) {
    auto [net, node] = destination_of[name];
    std::string address = "1:" + std::to_string(net) + "/" + std::to_string(node);
    if (std::find(met.begin(), met.end(), address) == met.end()) met.push_back(address);
  }
  // If the directory first shows 2/4, then 3/5, then 2/3, the console must show 2/3, 3/5, 2/4.
  std::reverse(met.begin(), met.end());

  run_result res = s.run();
  EXPECT_EQ(res.status, 0) << res.out << res.err;
  EXPECT_EQ(destinations_shown(res.out), met) << res.out;
  // The order is numeric: 30000 comes last, whereas sorted as text it would stand before 5 and 7.
  EXPECT_EQ(packet_texts(s.dir.read("Out/00020003.OUT")),
            (std::vector<std::string>{"m3", "m5", "m7", "m30000"}));
  EXPECT_EQ(packet_texts(s.dir.read("Out/00020004.OUT")),
            (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(packet_texts(s.dir.read("Out/00030005.OUT")),
            (std::vector<std::string>{"m8", "m9"}));
  // One console line per destination, its numbers in order.
  EXPECT_TRUE(contains_text(
      res.out, "\r3     ... To: 1:2/3 (NORM)          \r5    \r7    \r30000 \n"))
      << res.out;
  EXPECT_TRUE(contains_text(res.out, "\r1     ... To: 1:2/4 (NORM)          \r2    \n"))
      << res.out;
}

// Checks which address decides the packet: the one in the header or the one in the INTL line. The
// packet's directory shows the zone chosen and its name the net and node, in hexadecimal: 500/1 is
// 01f40001.
TEST(PackingScan, IntlAndGateRouting) {
  const std::string intl = "\x01INTL 2:500/1 1:100/1\r";
  // The `s` suffix keeps the NUL inside the string, which puts the INTL line after the end of the
  // text, where it must not be found.
  const std::string after_nul = "Hello\r\0"s + intl;
  struct row {
    const char* what;
    std::vector<std::string> switches;
    int attribute;
    int dest_net, dest_node;
    std::string text;
    std::string packet;
  };
  // Normally a complete INTL address wins, unless the header names the zone gate 1/2, our zone as
  // net and the other zone as node. With -g, plain and held mail follow the header, while crash
  // mail and attaches still use INTL. Zone 0 turns INTL off, and an INTL line without a full
  // address leaves the header in force.
  const row rows[] = {
      {"no INTL line", {}, 0, 500, 1, "", "Out/01f40001.OUT"},
      {"INTL, gate routing off", {}, 0, 500, 1, intl, "Out.002/01f40001.OUT"},
      {"INTL, header names our zone's gate", {}, 0, 1, 2, intl, "Out/00010002.OUT"},
      {"INTL after other lines", {}, 0, 9, 9, "Hello\r" + intl, "Out.002/01f40001.OUT"},
      {"INTL beyond the text's NUL", {}, 0, 9, 9, after_nul, "Out/00090009.OUT"},
      {"gate on, plain mail", {"-g"}, 0, 500, 1, intl, "Out/01f40001.OUT"},
      {"gate on, crash", {"-g"}, ATTR_CRASH, 500, 1, intl, "Out.002/01f40001.CUT"},
      {"gate on, attach",
       {"-g"},
       ATTR_FILE_ATTACHED,
       500,
       1,
       intl,
       "Out.002/01f40001.DUT"},
      {"gate on, hold", {"-g"}, ATTR_HOLD, 500, 1, intl, "Out/01f40001.HUT"},
      {"gate on, plain, zone gate", {"-g"}, 0, 1, 2, intl, "Out/00010002.OUT"},
      {"gate on, crash, zone gate", {"-g"}, ATTR_CRASH, 1, 2, intl, "Out/00010002.CUT"},
      {"zone 0 ignores INTL", {"-z0"}, 0, 500, 1, intl, "Out/01f40001.OUT"},
      {"INTL with two numbers", {}, 0, 9, 8, "\x01INTL 2:500\r", "Out/00090008.OUT"},
      {"INTL without a blank", {}, 0, 9, 8, "\x01INTL2:500/1\r", "Out/00090008.OUT"},
      {"INTL with no address", {}, 0, 9, 8, "\x01INTL\r", "Out/00090008.OUT"},
      {"two numbers, zone gate", {}, 0, 1, 1, "\x01INTL 2:500\r", "Out/00010001.OUT"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    site s;
    s.dir.mkdir("Out.002");
    stored_message m;
    m.attribute = r.attribute;
    m.dest_net = r.dest_net;
    m.dest_node = r.dest_node;
    m.text = r.text + "body\r";
    s.message(1, m);
    run_result res = s.run(r.switches);
    EXPECT_EQ(res.status, 0) << res.out << res.err;
    std::vector<std::string> found;
    for (std::string d : {"Out", "Out.002"})
      for (const auto& name : s.dir.list(d)) found.push_back(d + "/" + name);
    // Both outbound directories are searched and exactly one file is allowed, so a packet in the
    // wrong zone, or a second copy, shows up here.
    ASSERT_EQ(found, std::vector<std::string>{r.packet}) << res.out;
    // The packed message keeps the addresses of the stored header.
    parsed_packet p = parse_packet(s.dir.read(r.packet));
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.messages.size(), 1u);
    // Routing chooses the packet but does not rewrite the message: the 9/9 row goes into the
    // packet for 2:500/1 and still carries 9/9.
    EXPECT_EQ(p.messages[0].dest_net, r.dest_net);
    EXPECT_EQ(p.messages[0].dest_node, r.dest_node);
    // For the row with a NUL, find() gives 6 and only "Hello\\r" is expected. For the others it
    // gives npos, so the whole row text is taken and "body\\r" added.
    EXPECT_EQ(p.messages[0].text,
              r.text.substr(0, r.text.find('\0')) +
                  (r.text.find('\0') == std::string::npos ? "body\r" : ""));
  }
}

// --- the flavour of each message's packet ------------------------------------------

TEST(PackingFlavour, DecisionTableForOneDestination) {
  // Local is what makes the packer treat the subject as files of ours to be listed. The rows with
  // a bare File Attached bit lack it, keep their subject as it is and get no flow file.
  const int ATTACH = ATTR_FILE_ATTACHED | ATTR_LOCAL;
  struct row {
    const char* what;
    std::vector<std::pair<int, int>> messages;  // number, attribute
    // Packet name to message numbers in packing order. Each name must exist with just these
    // messages.
    std::map<std::string, std::vector<int>> packets;
    std::string flow;  // the flow file that lists A.ZIP, if any
    std::string console;
  };
  // The first message for a destination opens a packet of its flavour, and plain mail then joins
  // whatever is open: after Hold, normal, Crash the HUT packet holds 1 and 2 and the CUT packet 3.
  // A crash message closes the open packet and opens CUT, even if CUT was open already, hence the
  // (APPEND). Hold wins over Crash. An attach joins an open packet, but its flow file has the
  // attach's own flavour.
  const row rows[] = {
      {"normal, crash, normal",
       {{3, 0}, {5, ATTR_CRASH}, {9, 0}},
       {{"00020003.OUT", {3}}, {"00020003.CUT", {5, 9}}},
       "",
       "\r3     ... To: 1:2/3 (NORM)          \r5     ... To: 1:2/3 (CM)          \r9    "
       "\n"},
      {"crash, crash: closed and reopened",
       {{4, ATTR_CRASH}, {6, ATTR_CRASH}},
       {{"00020003.CUT", {4, 6}}},
       "",
       "\r4     ... To: 1:2/3 (CM)          \r6     ... To: 1:2/3 (CM) (APPEND)\n"},
      {"crash and hold",
       {{2, ATTR_CRASH | ATTR_HOLD}},
       {{"00020003.HUT", {2}}},
       "",
       "\r2     ... To: 1:2/3 (HOLD)          \n"},
      {"hold, normal, crash",
       {{1, ATTR_HOLD}, {2, 0}, {3, ATTR_CRASH}},
       {{"00020003.HUT", {1, 2}}, {"00020003.CUT", {3}}},
       "",
       "\r1     ... To: 1:2/3 (HOLD)          \r2    \r3     ... To: 1:2/3 (CM)          "
       "\n"},
      {"local attach first",
       {{1, ATTACH}, {2, 0}},
       {{"00020003.DUT", {1, 2}}},
       "00020003.DLO",
       "\r1     ... To: 1:2/3          \r2    \n"},
      {"crash, then local attach",
       {{1, ATTR_CRASH}, {2, ATTACH}, {3, 0}},
       {{"00020003.CUT", {1, 2, 3}}},
       "00020003.DLO",
       "\r1     ... To: 1:2/3 (CM)          \r2    \r3    \n"},
      {"attach, neither local nor in transit, after a normal one",
       {{1, 0}, {2, ATTR_FILE_ATTACHED}, {3, 0}},
       {{"00020003.OUT", {1, 2, 3}}},
       "",
       "\r1     ... To: 1:2/3 (NORM)          \r2    \r3    \n"},
      {"attach, neither local nor in transit, first",
       {{1, ATTR_FILE_ATTACHED}, {2, 0}},
       {{"00020003.DUT", {1, 2}}},
       "",
       "\r1     ... To: 1:2/3          \r2    \n"},
      {"normal, then crash attach",
       {{1, 0}, {2, ATTACH | ATTR_CRASH}},
       {{"00020003.OUT", {1}}, {"00020003.CUT", {2}}},
       "00020003.CLO",
       "\r1     ... To: 1:2/3 (NORM)          \r2     ... To: 1:2/3 (CM)          \n"},
      {"hold attach",
       {{1, ATTACH | ATTR_HOLD}},
       {{"00020003.HUT", {1}}},
       "00020003.HLO",
       "\r1     ... To: 1:2/3 (HOLD)          \n"},
      {"attach, crash, normal",
       {{1, ATTACH}, {2, ATTR_CRASH}, {3, 0}},
       {{"00020003.DUT", {1}}, {"00020003.CUT", {2, 3}}},
       "00020003.DLO",
       "\r1     ... To: 1:2/3          \r2     ... To: 1:2/3 (CM)          \r3    \n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    site s;
    s.dir.write("A.ZIP", "zip");
    std::map<int, packed_message> expected;
    for (auto [number, attribute] : r.messages) {
      stored_message m;
      m.attribute = attribute;
      m.text = "m" + std::to_string(number);
      if (attribute & ATTR_FILE_ATTACHED) m.subject = "A.ZIP";
      s.message(number, m);
      packed_message p;
      // The same mask as in the disposal table: Local is dropped, while Crash, Hold and File
      // Attached remain.
      p.attribute = attribute & 0xFA97;
      p.text = m.text;
      // For a local attach the subject is rebuilt from the names of the files, each followed by
      // one blank. For the others it is copied.
      p.subject = (attribute & ATTR_LOCAL) ? "A.ZIP " : m.subject;
      expected[number] = p;
    }
    run_result res = s.run();
    EXPECT_EQ(res.status, 0) << res.out << res.err;
    // The expected line follows directly on the scan message, so additional output between the two
    // would fail as well.
    EXPECT_TRUE(contains_text(res.out, "Scanning mail area...\n" + r.console)) << res.out;

    std::vector<std::string> names;
    for (const auto& [name, numbers] : r.packets) {
      names.push_back(name);
      std::vector<packed_message> messages;
      for (int n : numbers) messages.push_back(expected[n]);
      expect_new_packet(s, "Out/" + name, 2, 3, messages);
    }
    if (!r.flow.empty()) {
      names.push_back(r.flow);
      EXPECT_EQ(s.dir.read("Out/" + r.flow), s.cwd() + "/A.ZIP\r\n");
    }
    std::sort(names.begin(), names.end());
    // A flow file is among the names only when the row asks for one, so one written for an attach
    // that is not ours to list is caught here.
    EXPECT_EQ(s.dir.list("Out"), names);
    for (auto [number, attribute] : r.messages) {
      SCOPED_TRACE(number);
      EXPECT_TRUE(uint8_t(s.stored(number)[186]) & ATTR_SENT);
    }
  }
}

// --- existing packets ---------------------------------------------------------------

TEST(PackingAppend, ExistingPacketsOfTheDestination) {
  // An earlier packet: dated 5 March 1995 14:07:09, with a password, one message.
  const std::string old_header =
      packet_header(100, 1, 2, 3, {95, 2, 5, 14, 7, 9}, "OLDPW");
  packed_message old_message;
  old_message.text = "old";
  const std::string whole = old_header + old_message.bytes() + PACKET_END;
  const std::string old_part = old_header + old_message.bytes();
  packed_message new_message;
  new_message.text = "new";

  struct row {
    const char* what;
    std::string name;     // the existing file in Out
    std::string content;  // its bytes
    std::string after;    // its bytes after the run; "" = as before
    std::string console;  // after the address text
    bool packed;
  };
  // A whole old message, then the first 20 bytes of the next one: past its 14 fixed bytes and into
  // the strings, as if writing had stopped in mid-message. The run must cut these 20 bytes off
  // before it appends.
  const std::string partial = old_part + new_message.bytes().substr(0, 20);
  // A whole packet loses its terminator, takes the new message and gets a terminator again. One
  // that ends early is cut back to its last complete message and reported as repaired. Below the
  // 58 bytes of a header there is nothing to build on: the file stays as found, the message is not
  // packed and the run ends with status 2.
  const row rows[] = {
      {"whole packet", "00020003.OUT", whole, old_part + new_message.bytes() + PACKET_END,
       " (NORM) (APPEND)\n", true},
      {"a case variant is the same packet", "00020003.out", whole,
       old_part + new_message.bytes() + PACKET_END, " (NORM) (APPEND)\n", true},
      {"header alone", "00020003.OUT", old_header,
       old_header + new_message.bytes() + PACKET_END,
       " (NORM) (APPEND)\nRepaired packet Out\\00020003.OUT\n", true},
      {"a message without terminator", "00020003.OUT", old_part,
       old_part + new_message.bytes() + PACKET_END,
       " (NORM) (APPEND)\nRepaired packet Out\\00020003.OUT\n", true},
      {"a message written in part", "00020003.OUT", partial,
       old_part + new_message.bytes() + PACKET_END,
       " (NORM) (APPEND)\nRepaired packet Out\\00020003.OUT\n", true},
      {"too short for a header", "00020003.OUT", old_header.substr(0, 57), "",
       " (NORM) (APPEND)\nNot a packet: Out\\00020003.OUT\nOPEN", false},
      {"empty file", "00020003.OUT", "", "",
       " (NORM) (APPEND)\nNot a packet: Out\\00020003.OUT\nOPEN", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    site s;
    s.dir.write("Out/" + r.name, r.content);
    stored_message m;
    m.text = "new";
    s.message(1, m);
    std::string before = s.stored(1);
    run_result res = s.run();
    EXPECT_EQ(res.status, r.packed ? 0 : 2) << res.out << res.err;
    EXPECT_TRUE(contains_text(res.out, "\r1     ... To: 1:2/3" + r.console)) << res.out;
    // One file under its old name: for the lower-case row this shows that no second packet
    // 00020003.OUT was created beside it.
    EXPECT_EQ(s.dir.list("Out"), std::vector<std::string>{r.name});
    EXPECT_EQ(s.dir.read("Out/" + r.name), r.after.empty() ? r.content : r.after);
    // The message may be marked only if it went into the packet; otherwise it has to stay unsent
    // for a later run.
    EXPECT_EQ(s.stored(1), r.packed ? marked_sent(before) : before);
  }
}

TEST(PackingAppend, ShortPacketStopsPackingAndLeavesEveryMessage) {
  // A crash message tries its packet twice; packing then ends, before the next message.
  site s;
  // Four bytes, far less than the 58 of a packet header, under the name a crash message for 2/3
  // would use.
  s.dir.write("Out/00020003.CUT", "junk");
  stored_message crash;
  crash.attribute = ATTR_CRASH;
  s.message(1, crash);
  stored_message later = crash;
  later.attribute = 0;
  s.message(2, later);
  std::string before1 = s.stored(1), before2 = s.stored(2);
  run_result res = s.run();
  EXPECT_EQ(res.status, 2) << res.out << res.err;
  const std::string attempt =
      " ... To: 1:2/3 (CM) (APPEND)\nNot a packet: Out\\00020003.CUT\n";
  // The attempt text stands twice in a row before OPEN, which fixes the number of tries at two.
  EXPECT_TRUE(contains_text(res.out, "\r1    " + attempt + attempt + "OPEN")) << res.out;
  // Message 2 is plain and could have gone into an OUT packet of its own. Its number must not even
  // be shown, because the failure ends the packing as a whole.
  EXPECT_FALSE(contains_text(res.out, "\r2    ")) << res.out;
  EXPECT_EQ(s.dir.snapshot("Out"),
            (std::map<std::string, std::string>{{"00020003.CUT", "junk"}}));
  EXPECT_EQ(s.stored(1), before1);
  EXPECT_EQ(s.stored(2), before2);
}

TEST(PackingAppend, SecondRunAppendsToTheFirstRunsPacket) {
  site s;
  stored_message m;
  m.text = "first";
  s.message(1, m);
  // An ASSERT, because the rest compares against the packet this run makes and would say nothing
  // useful without it.
  ASSERT_EQ(s.run().status, 0);
  std::string first = s.dir.read("Out/00020003.OUT");
  m.text = "second";
  // Message 1 is marked sent by now, so the second run has only this one to pack.
  s.message(2, m);
  run_result res = s.run();
  EXPECT_EQ(res.status, 0) << res.out << res.err;
  std::string both = s.dir.read("Out/00020003.OUT");
  packed_message p;
  p.text = "second";
  // 60 is the 58-byte header plus the two-byte terminator. It guards the subtraction in the
  // comparison below, which takes the terminator off the first packet.
  ASSERT_GE(first.size(), 60u);
  // The header, with its date, stays that of the packet's creation.
  EXPECT_EQ(both, first.substr(0, first.size() - 2) + p.bytes() + PACKET_END);
}

// --- attaches -----------------------------------------------------------------------

TEST(PackingAttach, FilesAreListedByHostPathAndTheSubjectKeepsTheirNames) {
  struct row {
    const char* what;
    int attribute;
    std::string subject;
    std::string packed_subject;
    std::vector<std::string> lines;  // relative to the working directory; "/" = absolute
    std::string console;             // "" = no report
    bool disposed_by_delete;
  };
  const int LOCAL_ATTACH = ATTR_FILE_ATTACHED | ATTR_LOCAL;
  // Names are matched without regard to case: FILES\\A.ZIP finds files/a.zip. The flow file gets
  // the name as on disk, while the packed subject keeps the spelling given, without its directory.
  // A wildcard stays a wildcard in the subject but is listed file by file. A missing file is
  // dropped from the subject and reported, yet the message is still packed and disposed of.
  const row rows[] = {
      {"a directory and a wildcard",
       LOCAL_ATTACH,
       "FILES\\A.ZIP  B*.TXT",
       "A.ZIP B*.TXT ",
       {"files/a.zip", "B1.TXT", "B2.TXT"},
       "",
       false},
      {"in transit",
       ATTR_FILE_ATTACHED | ATTR_IN_TRANSIT | ATTR_PRIVATE,
       "FILES\\A.ZIP  B*.TXT",
       "A.ZIP B*.TXT ",
       {"files/a.zip", "B1.TXT", "B2.TXT"},
       "",
       true},
      {"a missing file",
       LOCAL_ATTACH,
       "MISSING.ZIP B1.TXT",
       "B1.TXT ",
       {"B1.TXT"},
       " can't find file 'MISSING.ZIP' - not sent\n",
       false},
      {"nothing found",
       LOCAL_ATTACH,
       "NONE.ZIP",
       "",
       {},
       " can't find file 'NONE.ZIP' - not sent\n",
       false},
      {"forward slash",
       LOCAL_ATTACH,
       "files/a.zip",
       "a.zip ",
       {"files/a.zip"},
       "",
       false},
      {"drive without directory",
       LOCAL_ATTACH,
       "C:B2.TXT",
       "B2.TXT ",
       {"B2.TXT"},
       "",
       false},
      {"lower case pattern",
       LOCAL_ATTACH,
       "b?.txt",
       "b?.txt ",
       {"B1.TXT", "B2.TXT"},
       "",
       false},
      {"kill-sent",
       LOCAL_ATTACH | ATTR_KILL_SENT,
       "B1.TXT",
       "B1.TXT ",
       {"B1.TXT"},
       "",
       true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    site s;
    s.dir.write("files/a.zip", "zip");
    s.dir.write("B1.TXT", "b1");
    s.dir.write("B2.TXT", "b2");
    stored_message m;
    m.attribute = r.attribute;
    m.subject = r.subject;
    s.message(1, m);
    std::string before = s.stored(1);
    run_result res = s.run();
    // A file not found is not sent.
    EXPECT_EQ(res.status, r.console.empty() ? 0 : 2) << res.out << res.err;

    packed_message p;
    p.attribute = r.attribute & 0xFA97;
    p.subject = r.packed_subject;
    // The row with nothing found is held to this as well: its packet contains the message with an
    // empty subject.
    expect_new_packet(s, "Out/00020003.DUT", 2, 3, {p});
    std::vector<std::string> expected;
    for (const auto& l : r.lines) expected.push_back(s.cwd() + "/" + l);
    std::vector<std::string> lines = crlf_lines(s.dir.read("Out/00020003.DLO"));
    // Names in subject order; the matches of one wildcard in directory order.
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    // Checked apart from its lines, because for the row with nothing found an empty list of lines
    // does not show whether the file exists. It must.
    EXPECT_TRUE(s.dir.exists("Out/00020003.DLO"));
    if (!r.console.empty()) {
      EXPECT_TRUE(contains_text(res.out, "\r1     ... To: 1:2/3          " + r.console))
          << res.out;
    }
    if (r.disposed_by_delete) {
      EXPECT_FALSE(s.dir.exists("Msg/1.MSG"));
    } else {
      EXPECT_EQ(s.stored(1), marked_sent(before));  // its own subject kept
    }
  }
}

TEST(PackingAttach, AbsolutePathsAndSubjectOrder) {
  site s;
  s.dir.write("files/a.zip", "zip");
  s.dir.write("B1.TXT", "b1");
  // C:\<scratch path>\FILES\A.ZIP, then a name in the working directory.
  std::string dos = "C:" + s.dir.path() + "/FILES/A.ZIP";
  std::replace(dos.begin(), dos.end(), '/', '\\');
  // The subject field holds 71 characters and a NUL, and "B1.TXT " takes 7 of them. If the scratch
  // path is too long the test stops here instead of failing later on a subject cut short.
  ASSERT_LE(dos.size() + 8, 71u);
  stored_message m;
  m.attribute = ATTR_FILE_ATTACHED | ATTR_LOCAL;
  m.subject = "B1.TXT " + dos;
  s.message(1, m);
  run_result res = s.run();
  EXPECT_EQ(res.status, 0) << res.out << res.err;
  packed_message p;
  p.attribute = ATTR_FILE_ATTACHED;
  p.subject = "B1.TXT A.ZIP ";
  expect_new_packet(s, "Out/00020003.DUT", 2, 3, {p});
  // The lines follow the order of the subject. A relative name is completed with the resolved
  // working directory, an absolute one keeps the path given in the subject, hence cwd() for the
  // first and dir.path() for the second.
  EXPECT_EQ(s.dir.read("Out/00020003.DLO"),
            s.cwd() + "/B1.TXT\r\n" + s.dir.path() + "/files/a.zip\r\n");
}

TEST(PackingAttach, ExistingFlowFileIsAppendedTo) {
  site s;
  s.dir.write("B1.TXT", "b1");
  // A line from before the run, which must still be first afterwards.
  s.dir.write("Out/00020003.DLO", "/elsewhere/OLD.ZIP\r\n");
  stored_message m;
  m.attribute = ATTR_FILE_ATTACHED | ATTR_LOCAL;
  m.subject = "B1.TXT";
  s.message(1, m);
  stored_message second = m;
  second.attribute =
      ATTR_FILE_ATTACHED | ATTR_LOCAL | ATTR_CRASH;  // lists into the open DLO
  s.message(2, second);
  run_result res = s.run();
  EXPECT_EQ(res.status, 0) << res.out << res.err;
  // B1.TXT is listed once for each message that attaches it; equal lines are not merged.
  EXPECT_EQ(s.dir.read("Out/00020003.DLO"),
            "/elsewhere/OLD.ZIP\r\n" + s.cwd() + "/B1.TXT\r\n" + s.cwd() + "/B1.TXT\r\n");
  EXPECT_FALSE(s.dir.exists("Out/00020003.CLO"));
}

TEST(PackingAttach, FlowFileThatCannotBeOpenedKeepsTheMessage) {
  site s;
  s.dir.write("B1.TXT", "b1");
  s.dir.mkdir("Out/00020003.DLO");  // a directory where the flow file belongs
  stored_message attach;
  // Kill Sent raises the stakes: if the message were disposed of without its file being listed, it
  // would be deleted and the file never sent.
  attach.attribute = ATTR_FILE_ATTACHED | ATTR_LOCAL | ATTR_KILL_SENT;
  attach.subject = "B1.TXT";
  s.message(1, attach);
  stored_message plain;
  plain.text = "plain";
  s.message(2, plain);
  std::string before = s.stored(1);
  run_result res = s.run();
  EXPECT_EQ(res.status, 2) << res.out << res.err;
  EXPECT_TRUE(contains_text(res.out, "\nCan't open ")) << res.out;
  EXPECT_TRUE(contains_text(res.err, "Out\\00020003.DLO: ")) << res.err;
  // Not packed, and kept for a later run, so that its files are not lost and it is
  // not packed again by every run while they cannot be listed; the next message goes
  // on as usual.
  EXPECT_EQ(s.stored(1), before);
  // The plain message lands in the DUT packet because the attach had decided the flavour before
  // its flow file failed. The packet holds nothing of the attach itself.
  EXPECT_EQ(packet_texts(s.dir.read("Out/00020003.DUT")),
            std::vector<std::string>{"plain"});
  EXPECT_TRUE(uint8_t(s.stored(2)[186]) & ATTR_SENT);
  // The same obstacle again: the second run must fail the same way and add nothing to the packet.
  // Message 2 is marked sent and does not come back.
  res = s.run();
  EXPECT_EQ(res.status, 2) << res.out << res.err;
  EXPECT_EQ(packet_texts(s.dir.read("Out/00020003.DUT")),
            std::vector<std::string>{"plain"});
}

TEST(PackingFailure, FailedWritesAreReportedAndTheMessageStays) {
  // A local attach, its writes failed one at a time with a full disk.
  auto make_site = [](site& s) {
    s.dir.write("B1.TXT", "b1");
    stored_message m;
    m.attribute = ATTR_FILE_ATTACHED | ATTR_LOCAL;
    m.subject = "B1.TXT";
    s.message(1, m);
  };
  long writes = 0;
  {
    site s;
    make_site(s);
    std::string counts = s.dir.at("counts");
    // Calls run_zarn() directly because run() has room for one environment entry and two are
    // needed here. This undisturbed run only counts the calls.
    run_zarn({"-iZarn.Prm", "-mMsg", "-hOut", "-z1", "-cRoute.Ctl"}, s.dir.path(),
             {"TZ=UTC0", "ZARN_TEST_FAULT_COUNTS=" + counts});
    std::string text = s.dir.read("counts");
    size_t at = text.find("write ");
    ASSERT_NE(at, std::string::npos) << text;
    // The number after "write " sets the upper bound of the loop below, so the test follows the
    // program if it comes to write more or less often.
    writes = std::stol(text.substr(at + 6));
  }
  // What the console shows (the word, then the name and the system's text).
  struct report {
    std::string out, err;
    bool packed;  // the message is whole in the packet all the same
  };
  const report reports[] = {
      {"\nError packing ", "Msg\\1.MSG: No space left on device\n", false},
      // its file not listed, it is cut off the packet again, so that the run that
      // lists it packs it once
      {"\nError writing ", "Out\\00020003.DLO: No space left on device\n", false},
      {"\nError writing ", "Msg\\1.MSG: No space left on device\n", true},
  };
  // Counts how often each report was met, in the order of `reports`.
  int seen[3] = {0, 0, 0};
  for (long n = 1; n <= writes; ++n) {
    SCOPED_TRACE("write " + std::to_string(n));
    site s;
    make_site(s);
    std::string before = s.stored(1);
    // Fails the n-th write only, with ENOSPC, whose system text is the one in the reports. The
    // fault entry takes the place of TZ, so the packet's date is not checked in this test.
    run_result res = s.run({}, "ZARN_TEST_FAULT=write:" + std::to_string(n) + ":ENOSPC");
    const report* shown = nullptr;
    for (const auto& r : reports)
      if (contains_text(res.out, r.out) && contains_text(res.err, r.err)) shown = &r;
    // A write that fails elsewhere shows none of the three reports and is passed over without
    // checks.
    if (!shown) continue;
    // The distance from the start of the array is the index of the matching report.
    ++seen[shown - reports];
    EXPECT_EQ(res.status, 2) << res.out << res.err;
    // What was packed of it is whole or gone. Not disposed of, but where only its mark
    // failed: the run tries that once more before its route file, and the mark is made.
    std::string after = before;
    // The mark was tried again and succeeded, so the file must show the Sent bit although the
    // first failure was reported and the status is 2.
    if (shown == &reports[2]) after[MSG_ATTRIBUTE_OFFSET] |= char(ATTR_SENT);
    EXPECT_EQ(s.stored(1), after);
    std::vector<std::string> expected;
    if (shown->packed) expected.push_back("Hello there\r");
    EXPECT_EQ(packet_texts(s.dir.read("Out/00020003.DUT")), expected);
    // Its file is listed only when the message is whole in the packet.
    if (shown != &reports[2]) {
      EXPECT_EQ(s.dir.read("Out/00020003.DLO"), "");
    }
    if (shown == &reports[2]) {
      EXPECT_EQ(s.dir.read("Out/00020003.DLO"), s.cwd() + "/B1.TXT\r\n");
    }
  }
  // Exactly once each. Without this the loop could pass while skipping every write, for instance
  // after a change in the wording of a report.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(seen[i], 1) << reports[i].out << reports[i].err;
}

TEST(PackingKill, RunKilledAtAnyCallLeavesWorkTheNextRunFinishes) {
  // One destination: normal, kill-sent, crash, a local attach.
  const std::pair<int, int> messages[] = {
      {1, 0}, {2, ATTR_KILL_SENT}, {3, ATTR_CRASH}, {4, ATTR_FILE_ATTACHED | ATTR_LOCAL}};
  // The four messages bring together the ways a message can end and the packets it can open: a
  // plain mark, a deletion, a change to CUT, and an attach with its flow file.
  auto make_site = [&](site& s) {
    s.dir.write("B1.TXT", "b1");
    for (auto [number, attribute] : messages) {
      stored_message m;
      m.attribute = attribute;
      m.text = "m" + std::to_string(number);
      if (attribute & ATTR_FILE_ATTACHED) m.subject = "B1.TXT";
      s.message(number, m);
    }
  };
  long calls = 0;
  {
    site s;
    make_site(s);
    run_zarn({"-iZarn.Prm", "-mMsg", "-hOut", "-z1", "-cRoute.Ctl"}, s.dir.path(),
             {"TZ=UTC0", "ZARN_TEST_FAULT_COUNTS=" + s.dir.at("counts")});
    std::string text = s.dir.read("counts");
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // "any ". The total then starts at offset 4.
    ASSERT_EQ(text.rfind("any ", 0), 0u) << text;
    calls = std::stol(text.substr(4));
  }
  // One round for each counted call, each on a new site: a killed run, then an undisturbed one
  // that starts from whatever the first left behind.
  for (long n = 1; n <= calls; ++n) {
    SCOPED_TRACE("killed before call " + std::to_string(n));
    site s;
    make_site(s);
    run_result killed = s.run({}, "ZARN_TEST_FAULT=any:" + std::to_string(n) + ":KILL");
    // run_result gives -1 for a run ended by a signal. Any other status would mean that the kill
    // did not take place and the round tested nothing.
    EXPECT_EQ(killed.status, -1);
    run_result res = s.run();
    EXPECT_EQ(res.status, 0) << res.out << res.err;
    EXPECT_FALSE(contains_text(res.out, "Not a packet")) << res.out;
    // Every packet whole, every message in one (twice at most: packed, then killed
    // before it was disposed of), every message disposed of.
    std::map<std::string, int> packed_count;
    for (const auto& name : s.dir.list("Out")) {
      SCOPED_TRACE(name);
      std::string ext = name.substr(name.find('.'));
      if (ext == ".DLO" || ext == ".bsy") continue;  // busy flags are not the packer's
      // A rerun that finds only the attach left packs it into a packet of its own.
      ASSERT_TRUE(ext == ".OUT" || ext == ".CUT" || ext == ".DUT")
          << "left in the outbound";
      std::vector<std::string> texts = packet_texts(s.dir.read("Out/" + name));
      // Counts over all packets together, as the two copies of a message may lie in different
      // ones. The "<broken>" marker is counted like a text and looked for after the loop.
      for (const auto& t : texts) ++packed_count[t];
    }
    for (auto [number, attribute] : messages) {
      std::string text = "m" + std::to_string(number);
      SCOPED_TRACE(text);
      EXPECT_GE(packed_count[text], 1);
      EXPECT_LE(packed_count[text], 2);
      // Message 2 is the only one with Kill Sent, so its name can be written out. The others must
      // carry the Sent bit.
      if (attribute & ATTR_KILL_SENT) {
        EXPECT_FALSE(s.dir.exists("Msg/2.MSG"));
      } else {
        EXPECT_TRUE(uint8_t(s.stored(number)[186]) & ATTR_SENT);
      }
    }
    EXPECT_EQ(packed_count.count("<broken>"), 0u);
    // A search instead of a comparison: the attach may have been packed twice, and its file may
    // then be listed more than once.
    EXPECT_TRUE(contains_text(s.dir.read("Out/00020003.DLO"), s.cwd() + "/B1.TXT\r\n"));
  }
}

// --- a zone without its outbound directory ------------------------------------------

// The zone's directory is made for the message, and the run goes on to its route file.
TEST(PackingOutbound, MissingZoneDirectoryIsMadeAndTheRunGoesOn) {
  site s;
  // A second task unrelated to the message. Its result, the .FLO file checked at the end, shows
  // that the route file was still carried out after the packing.
  s.dir.write("Route.Ctl", "poll 1:2/3\r\n");
  stored_message m;
  m.dest_net = 500;
  m.dest_node = 1;
  // The INTL address sends the message to zone 2, whose directory Out.002 the site does not
  // create.
  m.text = "\x01INTL 2:500/1 1:100/1\rHello\r";
  s.message(1, m);
  run_result res = s.run();
  EXPECT_EQ(res.status, 0) << res.out << res.err;
  EXPECT_TRUE(contains_text(res.out, "\r1     ... To: 2:500/1 (NORM)          \n"))
      << res.out;
  EXPECT_TRUE(get16(s.stored(1), 186) & ATTR_SENT);
  // The new directory holds the packet and nothing else; 500/1 is again 01f40001.
  EXPECT_EQ(s.dir.list("Out.002"), std::vector<std::string>{"01f40001.OUT"});
  EXPECT_EQ(s.dir.list("Out"), std::vector<std::string>{"00020003.FLO"});
}

}  // namespace zarn::test
