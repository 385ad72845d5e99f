// Points end to end: netmail for our own points goes into their directories in the
// outbound, of every kind of file a node gets; a point's busy flag keeps only its own
// messages back; directories come and go as a mailer's "deletedirs" makes them; and
// Zarn running on a point sends everything to its boss.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "netmail/message.h"
#include "platform/ascii.h"
#include "support/e2e.h"

namespace zarn::test {

namespace {

// Our node 1:100/1 with the zone-2 AKA 2:250/10 and the outbound of zone 2.
struct site : zarn_site {
  site() : zarn_site({{1, 100, 1}, {2, 250, 10}}, true) {}
  // Msg/<number>.MSG to net/node with the kludge lines `kludges` before its text.
  void to(int number, int net, int node, const std::string& kludges, int attribute = 0,
          const std::string& subject = "Hello") const {
    stored_message m;
    m.dest_net = net;
    m.dest_node = node;
    m.attribute = attribute | ATTR_LOCAL;
    m.subject = subject;
    m.text = kludges + "Text of " + std::to_string(number) + "\r";
    dir.write("Msg/" + std::to_string(number) + ".MSG", m.bytes());
  }
  bool sent(int number) const {
    return get16(dir.read("Msg/" + std::to_string(number) + ".MSG"), 186) & ATTR_SENT;
  }
  // Every file below the outbound directories, "Out/..." and "Out.002/...".
  std::set<std::string> outbound() const {
    std::set<std::string> names;
    for (const char* d : {"Out", "Out.002"})
      for (const auto& [name, bytes] : dir.snapshot(d))
        names.insert(std::string(d) + "/" + name);
    return names;
  }
};

// The texts of the messages a packet holds.
std::vector<std::string> texts(const std::string& bytes) {
  std::vector<std::string> out;
  parsed_packet p = parse_packet(bytes);
  EXPECT_TRUE(p.ok);
  for (const packed_message& m : p.messages) out.push_back(m.text);
  return out;
}

}  // namespace

// Each message of our points lands in its point's directory under the file a node would
// get; the edge cases of TOPT and INTL decide which point (or the node) it is for.
TEST(Points, OurPointsGetEveryKindOfFileInTheirDirectory) {
  site s;
  s.dir.write("REPORT.TXT", "report\n");
  struct row {
    const char* what;
    int net, node;
    std::string kludges;
    int attribute;
    const char* subject;
    const char* file;  // where the message went; "" when it stays (addressed to us)
  };
  const row rows[] = {
      {"normal", 100, 1, "\x01TOPT 7\r", 0, "Hello", "Out/00640001.pnt/00000007.OUT"},
      {"crash", 100, 1, "\x01TOPT 7\r", ATTR_CRASH, "Hello",
       "Out/00640001.pnt/00000007.CUT"},
      {"hold", 100, 1, "\x01TOPT 7\r", ATTR_HOLD, "Hello",
       "Out/00640001.pnt/00000007.HUT"},
      {"attach", 100, 1, "\x01TOPT 8\r", ATTR_FILE_ATTACHED, "REPORT.TXT",
       "Out/00640001.pnt/00000008.DUT"},
      {"request", 100, 1, "\x01TOPT 9\r", ATTR_FILE_REQUEST, "FILES.LST",
       "Out/00640001.pnt/00000009.REQ"},
      {"a point of our zone-2 AKA", 250, 10, "\x01INTL 2:250/10 1:100/1\r\x01TOPT 3\r", 0,
       "Hello", "Out.002/00fa000a.pnt/00000003.OUT"},
      {"a 4D INTL", 250, 10, "\x01INTL 2:250/10.4 1:100/1\r", 0, "Hello",
       "Out.002/00fa000a.pnt/00000004.OUT"},
      {"4D INTL and TOPT disagree: TOPT", 250, 10,
       "\x01INTL 2:250/10.4 1:100/1\r\x01TOPT 5\r", 0, "Hello",
       "Out.002/00fa000a.pnt/00000005.OUT"},
      {"two TOPT: the first", 100, 1, "\x01TOPT 6\r\x01TOPT 7\r", 0, "Hello",
       "Out/00640001.pnt/00000006.OUT"},
      {"another node's point: its boss", 200, 3, "\x01TOPT 4\r", 0, "Hello",
       "Out/00c80003.OUT"},
      {"TOPT absent: us", 100, 1, "", 0, "Hello", ""},
      {"TOPT 0: us", 100, 1, "\x01TOPT 0\r", 0, "Hello", ""},
      {"TOPT not a number: us", 100, 1, "\x01TOPT x\r", 0, "Hello", ""},
  };
  int number = 0;
  for (const row& r : rows)
    s.to(++number, r.net, r.node, r.kludges, r.attribute, r.subject);
  run_result res = s.run("");
  ASSERT_EQ(res.status, 0) << res.out << res.err;

  number = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    ++number;
    EXPECT_EQ(s.sent(number), *r.file != 0);
    if (!*r.file) continue;
    const std::string bytes = s.dir.read(r.file);
    ASSERT_FALSE(bytes.empty()) << r.file << " is not there; the outbound holds:\n"
                                << ::testing::PrintToString(s.outbound());
    if (r.attribute & ATTR_FILE_REQUEST) {
      EXPECT_EQ(bytes, "FILES.LST\r\n");
      continue;
    }
    const std::string text = "Text of " + std::to_string(number) + "\r";
    bool found = false;
    for (const std::string& t : texts(bytes)) found |= t.find(text) != std::string::npos;
    EXPECT_TRUE(found) << r.file;
  }
  // The attach's file is listed in the point's flow file, and nothing is left behind:
  // no flag, no temporary file.
  EXPECT_EQ(s.dir.read("Out/00640001.pnt/00000008.DLO"), s.dir.at("REPORT.TXT") + "\r\n");
  for (const std::string& name : s.outbound()) {
    EXPECT_EQ(name.find(".bsy"), std::string::npos) << name;
    EXPECT_EQ(name.find("$$$"), std::string::npos) << name;
  }
}

// The headers of the points' packets: type 2+, from our address in the point's zone to
// the point; a packet another program wrote keeps its own header when appended to.
TEST(Points, PacketHeadersOfPointPackets) {
  site s;
  const std::string foreign = packet_bytes(
      packet_header(100, 1, 100, 1, {95, 2, 5, 14, 7, 9}), {packed_message{}});
  s.dir.write("Out/00640001.pnt/00000008.OUT", foreign);
  s.to(1, 100, 1, "\x01TOPT 7\r");
  s.to(2, 250, 10, "\x01INTL 2:250/10 1:100/1\r\x01TOPT 3\r");
  s.to(3, 100, 1, "\x01TOPT 8\r");
  ASSERT_EQ(s.run("").status, 0);
  struct row {
    const char* packet;
    std::array<int, 4> orig, dest;
  };
  const row rows[] = {
      {"Out/00640001.pnt/00000007.OUT", {1, 100, 1, 0}, {1, 100, 1, 7}},
      {"Out.002/00fa000a.pnt/00000003.OUT", {2, 250, 10, 0}, {2, 250, 10, 3}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.packet);
    const std::string header = s.dir.read(r.packet).substr(0, 58);
    std::string undated = header;
    for (size_t i = 4; i < 16; ++i) undated[i] = 0;
    EXPECT_EQ(undated, zarn_packet_header(r.orig, r.dest, {0, 0, 0, 0, 0, 0}));
    EXPECT_GE(get16(header, 4), 2026);  // the year itself
  }
  const std::string appended = s.dir.read("Out/00640001.pnt/00000008.OUT");
  EXPECT_EQ(appended.substr(0, 58), foreign.substr(0, 58));
  EXPECT_EQ(texts(appended).size(), 2u);
}

// A point's flag held by the mailer: that point's messages wait, its boss's other
// points and every other node get theirs.
TEST(Points, APointsBusyFlagKeepsOnlyItsMessages) {
  site s;
  s.quiet = false;
  s.dir.write("Out/00640001.pnt/00000007.bsy", "1\n");  // process 1 lives
  s.to(1, 100, 1, "\x01TOPT 7\r");
  s.to(2, 100, 1, "\x01TOPT 8\r");
  s.to(3, 200, 3, "");
  run_result r = s.run("");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains_text(r.out, "Node 1:100/1.7 busy, skipped\n")) << r.out;
  EXPECT_FALSE(s.sent(1));
  EXPECT_TRUE(s.sent(2));
  EXPECT_TRUE(s.sent(3));
  EXPECT_FALSE(s.dir.exists("Out/00640001.pnt/00000007.OUT"));
  EXPECT_TRUE(s.dir.exists("Out/00640001.pnt/00000008.OUT"));
  EXPECT_EQ(s.dir.read("Out/00640001.pnt/00000007.bsy"), "1\n");
}

// -n takes only what was written here: at our node, and at our own points (FMPT).
TEST(Points, NoForwardTakesMailOfOurPoints) {
  site s;
  auto from = [&](int number, int net, int node, const std::string& kludges) {
    stored_message m;
    m.orig_net = net;
    m.orig_node = node;
    m.text = kludges + "Hello\r";
    s.dir.write("Msg/" + std::to_string(number) + ".MSG", m.bytes());
  };
  from(1, 100, 1, "");
  from(2, 100, 1,
       "\x01"
       "FMPT 5\r");
  from(3, 300, 3, "");
  from(4, 300, 3,
       "\x01"
       "FMPT 5\r");
  ASSERT_EQ(s.run("", {"-n"}).status, 0);
  EXPECT_TRUE(s.sent(1));
  EXPECT_TRUE(s.sent(2));
  EXPECT_FALSE(s.sent(3));
  EXPECT_FALSE(s.sent(4));
}

// A killed run's flag in a point directory goes at the start of the next run, as one in
// a zone's directory does.
TEST(Points, StaleFlagsInPointDirectoriesAreSwept) {
  site s;
  s.dir.write("Out/00640001.pnt/00000009.bsy", dead_pid() + "\n");
  s.dir.write("Out.002/00fa000a.pnt/00000003.bsy", dead_pid() + "\n");
  s.dir.write("Out/00640001.pnt/00000007.bsy", "1\n");  // a live one stays
  ASSERT_EQ(s.run("").status, 0);
  EXPECT_EQ(s.dir.list("Out/00640001.pnt"), std::vector<std::string>{"00000007.bsy"});
  EXPECT_EQ(s.dir.list("Out.002/00fa000a.pnt"), std::vector<std::string>{});
}

// A mailer that removes empty directories after a session ("deletedirs") takes the
// point's and the zone's directory away between runs: the next run makes them again.
TEST(Points, DirectoriesRemovedBetweenRunsAreMadeAgain) {
  site s;
  ASSERT_EQ(::rmdir(s.dir.at("Out.002").c_str()), 0);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    s.to(2 * round - 1, 100, 1, "\x01TOPT 7\r");
    s.to(2 * round, 250, 10, "\x01INTL 2:250/10 1:100/1\r\x01TOPT 3\r");
    run_result r = s.run("");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(s.sent(2 * round - 1));
    EXPECT_TRUE(s.sent(2 * round));
    const std::string point = "Out/00640001.pnt/00000007.OUT";
    const std::string aka_point = "Out.002/00fa000a.pnt/00000003.OUT";
    ASSERT_EQ(texts(s.dir.read(point)).size(), 1u);
    ASSERT_EQ(texts(s.dir.read(aka_point)).size(), 1u);
    struct stat made {
    }, hold{};
    ASSERT_EQ(::stat(s.dir.at("Out/00640001.pnt").c_str(), &made), 0);
    ASSERT_EQ(::stat(s.dir.at("Out").c_str(), &hold), 0);
    EXPECT_EQ(made.st_mode, hold.st_mode);
    // The mailer sends and deletes the files, then the directories it left empty.
    ::unlink(s.dir.at(point).c_str());
    ::unlink(s.dir.at(aka_point).c_str());
    ASSERT_EQ(::rmdir(s.dir.at("Out/00640001.pnt").c_str()), 0);
    ASSERT_EQ(::rmdir(s.dir.at("Out.002/00fa000a.pnt").c_str()), 0);
    ASSERT_EQ(::rmdir(s.dir.at("Out.002").c_str()), 0);
  }
}

// A point directory that cannot be made (a file stands under its name): that point's
// message waits, the directory is named, and the rest goes; status 2.
TEST(Points, APointDirectoryThatCannotBeMade) {
  site s;
  s.dir.write("Out/00640001.pnt", "not a directory");
  s.to(1, 100, 1, "\x01TOPT 7\r");
  s.to(2, 200, 3, "");
  run_result r = s.run("");
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_TRUE(contains_text(r.err, "00640001.pnt\\: Not a directory")) << r.err;
  EXPECT_FALSE(s.sent(1));
  EXPECT_TRUE(s.sent(2));
}

// -f makes a point's no-send files sendable, as it does a node's.
TEST(Points, NormalizingTakesPointDirectories) {
  site s;
  const std::string packet = packet_bytes(
      packet_header(100, 1, 100, 1, {95, 2, 5, 14, 7, 9}), {packed_message{}});
  s.dir.write("Out/00640001.pnt/00000007.NCT", packet);
  s.dir.write("Out/00640001.pnt/00000007.NFO", "");
  ASSERT_EQ(s.run("", {"-f"}).status, 0);
  EXPECT_EQ(s.dir.list("Out/00640001.pnt"),
            (std::vector<std::string>{"00000007.CUT", "00000007.FLO"}));
  EXPECT_EQ(s.dir.read("Out/00640001.pnt/00000007.CUT"), packet);
}

// On the point 1:100/1.7, -n takes only what the point wrote: from 100/1 with FMPT 7,
// not the boss's own mail nor another point's.
TEST(Points, NoForwardOnAPointTakesOnlyThePointsMail) {
  zarn_site s;
  std::vector<uint8_t> prm{16, 0};
  for (int v : {1, 100, 1, 7, 0, 0, 0, 0}) put16(prm, v);
  s.dir.write("Velmo.Prm", prm);
  const std::string fmpt = std::string(1, '\x01') + "FMPT";
  const std::pair<std::string, bool> rows[] = {
      {fmpt + " 7\r", true},
      {"", false},
      {fmpt + " 8\r", false},
  };
  int number = 0;
  for (const auto& [kludges, taken] : rows) {
    stored_message m;
    m.text = kludges + "Hello\r";
    s.dir.write("Msg/" + std::to_string(++number) + ".MSG", m.bytes());
  }
  ASSERT_EQ(s.run("", {"-n"}).status, 0);
  number = 0;
  for (const auto& [kludges, taken] : rows) {
    SCOPED_TRACE(kludges);
    std::string b = s.dir.read("Msg/" + std::to_string(++number) + ".MSG");
    EXPECT_EQ((get16(b, 186) & ATTR_SENT) != 0, taken);
  }
}

// Zarn on the point 1:100/1.7: everything not for it goes to its boss 1:100/1, mail to
// the boss's other points and to other zones included.
TEST(Points, ZarnOnAPointSendsEverythingToItsBoss) {
  zarn_site s;
  s.quiet = false;
  std::vector<uint8_t> prm{16, 0};
  for (int v : {1, 100, 1, 7, 0, 0, 0, 0}) put16(prm, v);
  s.dir.write("Velmo.Prm", prm);
  auto to = [&](int number, int net, int node, const std::string& kludges) {
    stored_message m;
    m.orig_net = 100;
    m.orig_node = 1;
    m.dest_net = net;
    m.dest_node = node;
    m.text =
        "\x01"
        "FMPT 7\r" +
        kludges + "Text " + std::to_string(number) + "\r";
    s.dir.write("Msg/" + std::to_string(number) + ".MSG", m.bytes());
  };
  to(1, 100, 1, "");                                // the boss
  to(2, 200, 3, "");                                // another node
  to(3, 100, 1, "\x01TOPT 8\r");                    // the boss's other point
  to(4, 250, 10, "\x01INTL 2:250/10 1:100/1.7\r");  // another zone
  to(5, 100, 1, "\x01TOPT 7\r");                    // ourselves
  run_result r = s.run("");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains_text(r.out, "Primary address is 1:100/1.7\n")) << r.out;
  EXPECT_EQ(s.dir.list("Out"), std::vector<std::string>{"00640001.OUT"});
  EXPECT_EQ(texts(s.dir.read("Out/00640001.OUT")).size(), 4u);
  EXPECT_FALSE(get16(s.dir.read("Msg/5.MSG"), 186) & ATTR_SENT);
}

}  // namespace zarn::test

namespace zarn::test {

// Point specifiers on route lines act on the points' files alone; "all" and the other
// group words still mean nodes; the ARCmail commands refuse a point.
TEST(Points, RouteLinesWithPointSpecifiers) {
  const std::string packet = packet_bytes(
      packet_header(100, 1, 100, 1, {95, 2, 5, 14, 7, 9}), {packed_message{}});
  struct row {
    const char* route;
    std::set<std::string> files;  // Out/ after the run
    const char* printed;          // a part of what the run says, or ""
  };
  const std::set<std::string> before = {"00640001.OUT", "00640001.pnt/00000007.OUT",
                                        "00640001.pnt/00000008.OUT", "00c80003.OUT"};
  const row rows[] = {
      {"normcm 100/1.7\n",
       {"00640001.OUT", "00640001.pnt/00000007.CUT", "00640001.pnt/00000008.OUT",
        "00c80003.OUT"},
       ""},
      {"normhold 1:100/1.8\n",
       {"00640001.OUT", "00640001.pnt/00000007.OUT", "00640001.pnt/00000008.HUT",
        "00c80003.OUT"},
       ""},
      {"normcm 100/1.*\n",
       {"00640001.OUT", "00640001.pnt/00000007.CUT", "00640001.pnt/00000008.CUT",
        "00c80003.OUT"},
       ""},
      {"normcm all\n",
       {"00640001.CUT", "00640001.pnt/00000007.OUT", "00640001.pnt/00000008.OUT",
        "00c80003.CUT"},
       ""},
      {"normcm ournet 100/1.0\n",
       {"00640001.CUT", "00640001.pnt/00000007.OUT", "00640001.pnt/00000008.OUT",
        "00c80003.OUT"},
       ""},
      {"leave 100/1.7\n",
       {"00640001.OUT", "00640001.pnt/00000007.NOT", "00640001.pnt/00000008.OUT",
        "00c80003.OUT"},
       "LEAVE 1:100/1.7\n"},
      {"leave 100/1.*\n",
       {"00640001.OUT", "00640001.pnt/00000007.NOT", "00640001.pnt/00000008.NOT",
        "00c80003.OUT"},
       ""},
      {"poll 100/1.7\n",
       {"00640001.OUT", "00640001.pnt/00000007.OUT", "00640001.pnt/00000007.FLO",
        "00640001.pnt/00000008.OUT", "00c80003.OUT"},
       "POLL    1:100/1.7"},
      {"poll 100/1.9\n",  // a point with no directory yet
       {"00640001.OUT", "00640001.pnt/00000007.OUT", "00640001.pnt/00000008.OUT",
        "00640001.pnt/00000009.FLO", "00c80003.OUT"},
       ""},
      {"poll 100/1.* 200/3\n", before,
       "ERR: can't use `ALL' or `OTHERS' in POLL , line 1"},
      {"arccm 100/1.7\n", before, "Unknown address `100/1.7' in line 1"},
      {"arccm 100/1.*\n", before, "Unknown address `100/1.*' in line 1"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.route);
    zarn_site s;
    s.quiet = false;
    for (const std::string& name : before) s.dir.write("Out/" + name, packet);
    run_result res = s.run(r.route, {"-sA"});
    // Renamed files keep their names' case as found; compared without it.
    std::set<std::string> files, expected;
    for (const auto& [name, bytes] : s.dir.snapshot("Out"))
      files.insert(platform::upper_cased(name));
    for (const std::string& name : r.files) expected.insert(platform::upper_cased(name));
    EXPECT_EQ(files, expected) << res.out << res.err;
    if (*r.printed) {
      EXPECT_TRUE(contains_text(res.out, r.printed)) << res.out;
    }
  }
}

// A point's own packet password, and its boss's for the point of another node, whose
// mail goes in the boss's packet.
TEST(Points, APointsOwnPassword) {
  site s;
  s.to(1, 100, 1, "\x01TOPT 7\r");
  s.to(2, 200, 3, "\x01TOPT 4\r");
  s.dir.write("Prescan.Ctl",
              "password 1:100/1.7 secret\npassword 1:200/3.4 four\n"
              "password 1:200/3 three\n");
  ASSERT_EQ(s.run("", {"-pPrescan.Ctl"}).status, 0);
  EXPECT_EQ(s.dir.read("Out/00640001.pnt/00000007.OUT").substr(26, 8),
            std::string("SECRET\0\0", 8));
  EXPECT_EQ(s.dir.read("Out/00c80003.OUT").substr(26, 8), std::string("THREE\0\0\0", 8));
}

}  // namespace zarn::test
