// Poll, hostroute and packet passwords end to end.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "support/e2e.h"

namespace zarn::test {

namespace {

// A system 1:100/1, with a second own address 1:150/1, in zone 1.
struct site : zarn_site {
  site() : zarn_site({{1, 100, 1}, {1, 150, 1}}) {}
};

// A packet header as the packer writes it; the date fields are fixed here.
std::string pkt_header(int orig_net, int orig_node, int dest_net, int dest_node,
                       const std::string& password = "") {
  // The month counts from 0 and the year from 1900, as in struct tm, so {95, 2, 5} is a day in
  // March.
  return packet_header(orig_net, orig_node, dest_net, dest_node,
                       {95, 2, 5, 14, 7, 9},  // 5 March 1995, 14:07:09
                       password);
}

// To and from are fixed, so the same addresses and text give the same bytes each time. The
// hostroute tests rely on this when they compare a moved message byte for byte.
std::string packed_msg(int orig_net, int orig_node, int dest_net, int dest_node,
                       const std::string& text) {
  packed_message m;
  m.orig_net = orig_net;
  m.orig_node = orig_node;
  m.dest_net = dest_net;
  m.dest_node = dest_node;
  m.to = "Sysop";
  m.from = "Someone";
  m.text = text;
  return m.bytes();
}

// A packet for net/node from our primary address with one message.
std::string node_packet(int net, int node, const std::string& text) {
  // The end marker belongs to the packet, not to the message, so a test that expects an appended
  // message has to cut the marker off and put it back after the new message.
  return pkt_header(100, 1, net, node) + packed_msg(100, 1, net, node, text) + PACKET_END;
}

// The header of a host packet hostroute creates, from 1:100/1, as undated() leaves it.
std::string new_host_header(int net) {
  // Node 0 of the net is its host. The six date values are 0 to match a header passed through
  // undated(), because the run's own clock can't be predicted.
  return zarn_packet_header({1, 100, 1, 0}, {1, net, 0, 0}, {0, 0, 0, 0, 0, 0});
}

// The header of a packet that this run created, with its date fields blanked.
std::string undated(std::string header) {
  // The date is six 16-bit fields, bytes 4 to 15. The second bound keeps a header shorter than 16
  // bytes from being written past its end.
  for (size_t i = 4; i < 16 && i < header.size(); ++i) header[i] = 0;
  return header;
}

// The password takes bytes 26 to 33, so 34 bytes are needed. A shorter packet gives an empty
// string, which fails a comparison with an 8-byte field instead of making substr throw.
std::string password_field(const std::string& packet) {
  return packet.size() >= 34 ? packet.substr(26, 8) : "";
}

}  // namespace

// A crash, direct or normal flow file for the node stops the creation, and an empty one is enough,
// as the direct row shows. A hold file alone does not, since held mail waits to be picked up.
TEST(Poll, CreatesAnEmptyFlowFileUnlessOneWouldBeSent) {
  struct row {
    const char* name;
    std::map<std::string, std::string> before;
    bool creates;
  };
  const row rows[] = {
      {"no flow file", {}, true},
      {"only a hold flow file", {{"00020003.HLO", "C:\\X.TXT\r\n"}}, true},
      {"a crash flow file", {{"00020003.CLO", "C:\\X.TXT\r\n"}}, false},
      {"a direct flow file", {{"00020003.DLO", ""}}, false},
      {"a normal flow file", {{"00020003.FLO", "C:\\X.TXT\r\n"}}, false},
      {"hold and crash", {{"00020003.HLO", ""}, {"00020003.CLO", ""}}, false},
      {"another node's flow file", {{"00020004.CLO", ""}}, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    site s;
    for (const auto& [name, content] : r.before) s.dir.write("Out/" + name, content);
    run_result res = s.run("poll 1:2/3\r\n");
    EXPECT_EQ(res.status, 0);
    // The POLL line is expected in all rows, including those where no file is created.
    EXPECT_TRUE(contains_text(res.out, "\rPOLL    1:2/3")) << res.out;
    std::map<std::string, std::string> expected;
    for (const auto& [name, content] : r.before) expected[name] = content;
    // The name is net and node as four hex digits each: 2/3 gives 00020003.
    if (r.creates) expected["00020003.FLO"] = "";
    // Comparing names and contents together also shows that the flow files already there were
    // neither emptied nor renamed.
    EXPECT_EQ(s.dir.snapshot("Out"), expected);
  }
}

// The refused word takes the specifier after it along: of "all 1:2/3 1:2/4" 1:2/3 is dropped
// without a POLL line and 1:2/4 is still polled.
TEST(Poll, GroupsOfNodesAreRefusedAndTheNextSpecifierIsConsumed) {
  for (const char* specifier : {"all", "world", "others", "2/all", "2/world", "2/others",
                                "net2", "ournet", "ALL", "1:all"}) {
    SCOPED_TRACE(specifier);
    site s;
    run_result res =
        s.run("; polls\r\npoll " + std::string(specifier) + " 1:2/3 1:2/4\r\n");
    EXPECT_EQ(res.status, 2);  // the line could not be run as written
    EXPECT_TRUE(
        contains_text(res.out, "ERR: can't use `ALL' or `OTHERS' in POLL , line 2\n"))
        << res.out;
    EXPECT_FALSE(contains_text(res.out, "1:2/3")) << res.out;
    EXPECT_TRUE(contains_text(res.out, "\rPOLL    1:2/4")) << res.out;
    EXPECT_EQ(s.dir.list("Out"), std::vector<std::string>{"00020004.FLO"});
  }
}

TEST(Poll, AnotherZoneUsesItsOwnOutboundDirectory) {
  site s;
  s.dir.mkdir("Out.002");
  // 5/2 names no zone and gets ours, 1, although the specifier before it was in zone 2.
  run_result res = s.run("poll 2:5/1 5/2\r\n");
  EXPECT_EQ(res.status, 0);
  EXPECT_TRUE(contains_text(res.out, "\rPOLL    2:5/1\rPOLL    1:5/2")) << res.out;
  EXPECT_EQ(s.dir.snapshot("Out.002"),
            (std::map<std::string, std::string>{{"00050001.FLO", ""}}));
  EXPECT_EQ(s.dir.list("Out"), std::vector<std::string>{"00050002.FLO"});

  // Without the zone's directory nothing is created and nothing is reported.
  site t;
  res = t.run("poll 3:5/1\r\n");
  EXPECT_EQ(res.status, 0);
  EXPECT_TRUE(contains_text(res.out, "\rPOLL    3:5/1")) << res.out;
  EXPECT_TRUE(t.dir.list("Out").empty());
}

TEST(Hostroute, MergesNodePacketsIntoTheirHostsPackets) {
  site s;
  // The old password marks this header: it has to survive the merge, which would not show if the
  // packet were written anew.
  const std::string host300 = pkt_header(100, 1, 300, 0, "OLD") +
                              packed_msg(100, 1, 300, 0, "to the host") + PACKET_END;
  // The hex names decode as 00c8 = 200, 012c = 300, 0258 = 600, 0190 = 400, 0032 = 50, 0064 = 100,
  // 0096 = 150 and 01f4 = 500. The entries start as the expected result too, so a packet passed
  // over must keep its exact bytes.
  std::map<std::string, std::string> files = {
      // routed: a new host packet for net 200, an existing one for net 300
      {"00c80007.OUT", node_packet(200, 7, "for 200/7")},
      {"012c0000.OUT", host300},
      {"012c0005.OUT", node_packet(300, 5, "for 300/5")},
      // only a normal flow file keeps a packet back
      {"02580001.OUT", node_packet(600, 1, "for 600/1")},
      {"02580001.CLO", ""},
      // passed over
      {"00c8000a.OUT", node_packet(200, 10, "has a flow file")},
      {"00c8000a.FLO", "C:\\X.TXT\r\n"},
      {"01900000.OUT", node_packet(400, 0, "a host packet")},
      {"00320007.OUT", node_packet(50, 7, "net below 100")},
      {"00640007.OUT", node_packet(100, 7, "our primary net")},
      {"00960003.OUT", node_packet(150, 3, "our other net")},
      {"01f40001.CUT", node_packet(500, 1, "crash")},
      {"01f40001.HUT", node_packet(500, 1, "hold")},
      {"01f40001.DUT", node_packet(500, 1, "direct")},
  };
  for (const auto& [name, content] : files) s.dir.write("Out/" + name, content);
  s.dir.mkdir("Out.002");
  // This has the same name as a packet that is routed in Out, so a hostroute that also went
  // through zone 2's directory would remove it.
  s.dir.write("Out.002/00c80007.OUT", node_packet(200, 7, "another zone"));

  run_result res = s.run("hostroute 1:2/3 ; the rest of the line is not read\r\n");
  EXPECT_EQ(res.status, 0);

  std::map<std::string, std::string> after = s.dir.snapshot("Out");
  std::map<std::string, std::string> expected = files;
  // A source packet goes once its message is in the host packet. The crash flow file of 600/1
  // stays behind under its own name.
  expected.erase("00c80007.OUT");
  expected.erase("012c0005.OUT");
  expected.erase("02580001.OUT");
  // The new message goes where the two-byte end marker stood, and the marker follows it again.
  // Everything before it, header included, stays as it was.
  expected["012c0000.OUT"] = host300.substr(0, host300.size() - 2) +
                             packed_msg(100, 1, 300, 5, "for 300/5") + PACKET_END;
  // Created hosts: a fresh header from our primary address, then the merged messages.
  for (auto [name, net, node, text] : {std::tuple{"00c80000.OUT", 200, 7, "for 200/7"},
                                       std::tuple{"02580000.OUT", 600, 1, "for 600/1"}}) {
    SCOPED_TRACE(name);
    // Stops here if the packet is missing: after[name] would insert an empty entry, and substr(58)
    // on it would throw.
    ASSERT_TRUE(after.count(name));
    EXPECT_EQ(undated(after[name].substr(0, 58)), new_host_header(net));
    EXPECT_EQ(after[name].substr(58), packed_msg(100, 1, net, node, text) + PACKET_END);
    // The creation date in the header is unknown beforehand, so the actual bytes are taken over
    // now that the header and messages are checked. The comparison of the whole directory can then
    // be exact.
    expected[name] = after[name];
  }
  EXPECT_EQ(after, expected);
  EXPECT_EQ(s.dir.snapshot("Out.002").size(), 1u);
  // Nothing of its own but the blanks of each created packet.
  EXPECT_TRUE(contains_text(res.out, "          ")) << res.out;
  EXPECT_FALSE(contains_text(res.out, "Can't")) << res.out;
}

TEST(Hostroute, SeveralNodesOfOneNetLandInOneHostPacket) {
  site s;
  // 700 is 02bc in hex. Appending the decimal node gives a valid eight-digit name just for nodes 0
  // to 9.
  for (int node : {1, 2, 3}) {
    s.dir.write("Out/02bc000" + std::to_string(node) + ".OUT",
                node_packet(700, node, "n" + std::to_string(node)));
  }
  run_result res = s.run("hostroute\r\n");
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(s.dir.list("Out"), std::vector<std::string>{"02bc0000.OUT"});
  parsed_packet p = parse_packet(s.dir.read("Out/02bc0000.OUT"));
  EXPECT_TRUE(p.ok);
  ASSERT_EQ(p.messages.size(), 3u);
  // The order in which the three packets are merged is left open. A multiset still notices a
  // message merged twice, which a set would hide.
  std::multiset<std::string> texts;
  for (const auto& m : p.messages) texts.insert(m.text);
  EXPECT_EQ(texts, (std::multiset<std::string>{"n1", "n2", "n3"}));
}

TEST(Passwords, RouteFilePasswordsApplyToPacketsCreatedAfterThem) {
  struct row {
    const char* name;
    std::string route;
    std::string field;  // the 8 bytes at offset 26 of the host packet for net 200
  };
  // The fields are upper-cased, cut at 8 characters and padded with zero bytes. Expected values
  // with zero bytes need the explicit length 8, because a string made from the literal alone would
  // end at the first one.
  const row rows[] = {
      {"host packets are looked up under zone 0",
       "password 0:200/0 hostpw\r\nhostroute\r\n", std::string("HOSTPW\0\0", 8)},
      {"an entry of our zone does not match", "password 1:200/0 zoneone\r\nhostroute\r\n",
       std::string(8, '\0')},
      {"the short form takes our zone", "password 200/0 short\r\nhostroute\r\n",
       std::string(8, '\0')},
      {"too late", "hostroute\r\npassword 0:200/0 late\r\n", std::string(8, '\0')},
      {"the first entry wins",
       "password 0:200/0 First\r\npassword 0:200/0 second\r\nhostroute\r\n",
       std::string("FIRST\0\0\0", 8)},
      {"three letters", "password 0:200/0 abc\r\nhostroute\r\n",
       std::string("ABC\0\0\0\0\0", 8)},
      {"ten letters", "password 0:200/0 abcdefghij\r\nhostroute\r\n", "ABCDEFGH"},
      {"eight letters", "password 0:200/0 abcdefgh\r\nhostroute\r\n", "ABCDEFGH"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    site s;
    s.dir.write("Out/00c80007.OUT", node_packet(200, 7, "x"));
    // The commands run in the order of the file, so a password after hostroute finds the host
    // packet already written.
    run_result res = s.run(r.route);
    EXPECT_EQ(res.status, 0);
    std::string host = s.dir.read("Out/00c80000.OUT");
    EXPECT_EQ(password_field(host), r.field);
    // Passwords are never shown on the console.
    EXPECT_FALSE(contains_text(res.out + res.err, "HOSTPW")) << res.out;
    EXPECT_FALSE(contains_text(res.out + res.err, "hostpw")) << res.out;
  }
}

// The -p file is read before packing and the route file after it, so the same command has an
// effect in one and comes too late in the other.
TEST(Passwords, PrescanPasswordsReachThePackersPackets) {
  site s;
  stored_message to3;  // 100/1 to 2/3
  stored_message to4;
  to4.dest_node = 4;
  s.dir.write("Msg/1.MSG", to3.bytes());
  s.dir.write("Msg/2.MSG", to4.bytes());
  s.dir.write("Pre.Ctl", "password 1:2/3 early\r\n");
  run_result res = s.run("password 1:2/4 late\r\n", {"-pPre.Ctl"});
  EXPECT_EQ(res.status, 0) << res.out;
  std::string p3 = s.dir.read("Out/00020003.OUT");
  std::string p4 = s.dir.read("Out/00020004.OUT");
  EXPECT_TRUE(parse_packet(p3).ok);
  EXPECT_TRUE(parse_packet(p4).ok);
  // The entry with zone 1 matches here, unlike for the packets hostroute creates, which are looked
  // up under zone 0.
  EXPECT_EQ(password_field(p3), std::string("EARLY\0\0\0", 8));
  // The route file runs after packing: its password came too late for 2/4.
  EXPECT_EQ(password_field(p4), std::string(8, '\0'));
  EXPECT_FALSE(contains_text(res.out + res.err, "EARLY")) << res.out;
}

TEST(Hostroute, PacketsThatCannotBeRoutedStayAndTheCommandEnds) {
  site s;
  const std::string junk = "not a packet";  // shorter than a packet header
  std::map<std::string, std::string> files = {
      // a host packet that cannot take messages: both of its net's packets stay
      {"00c80000.OUT", junk},
      {"00c80007.OUT", node_packet(200, 7, "for 200/7")},
      {"00c80008.OUT", node_packet(200, 8, "for 200/8")},
      // a source that is no packet: its new host packet keeps only header and end
      {"012c0005.OUT", junk},
      // routed as ever
      {"02580001.OUT", node_packet(600, 1, "for 600/1")},
  };
  for (const auto& [name, content] : files) s.dir.write("Out/" + name, content);
  run_result res = s.run("hostroute\r\n");
  // A packet that can't be routed makes the status 2, yet the command goes on: 600/1 is still
  // routed.
  EXPECT_EQ(res.status, 2);
  for (const char* name : {"00c80007.OUT", "00c80008.OUT", "012c0005.OUT"}) {
    SCOPED_TRACE(name);
    // The path is printed with a backslash, whatever separator the file system uses.
    EXPECT_TRUE(contains_text(res.out, std::string("\nCan't route Out\\") + name + "\n"))
        << res.out;
  }
  std::map<std::string, std::string> after = s.dir.snapshot("Out");
  std::map<std::string, std::string> expected = files;
  // This is the one source that goes. The unusable host packet of net 200 must also keep its
  // bytes, with nothing appended.
  expected.erase("02580001.OUT");
  ASSERT_TRUE(after.count("012c0000.OUT"));
  EXPECT_EQ(undated(after["012c0000.OUT"].substr(0, 58)), new_host_header(300));
  // The host packet for net 300 exists although nothing could be merged into it: a 58-byte header
  // followed directly by the end marker.
  EXPECT_EQ(after["012c0000.OUT"].substr(58), PACKET_END);
  expected["012c0000.OUT"] = after["012c0000.OUT"];
  ASSERT_TRUE(after.count("02580000.OUT"));
  EXPECT_EQ(after["02580000.OUT"].substr(58),
            packed_msg(100, 1, 600, 1, "for 600/1") + PACKET_END);
  expected["02580000.OUT"] = after["02580000.OUT"];
  EXPECT_EQ(after, expected);
}

}  // namespace zarn::test
