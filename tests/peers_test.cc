// Zarn's output read by the real programs of a FidoNet system: Debian's crashmail tosses
// the packets a run made, and arc and nomarch read the ARCmail bundles.
//
// A missing peer skips its test with the package to install; with ZARN_REQUIRE_PEERS set
// (CI installs every peer) a missing peer fails the test instead.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "netmail/message.h"
#include "support/e2e.h"

namespace zarn::test {

namespace {

namespace fs = std::filesystem;

// Finds a peer program or ends the test: skipped, or failed under ZARN_REQUIRE_PEERS.
#define REQUIRE_PEER(var, program, package)                               \
  const std::string var = program_on_path(program);                       \
  if (var.empty()) {                                                      \
    if (std::getenv("ZARN_REQUIRE_PEERS"))                                \
      FAIL() << program " is not installed (apt-get install " package     \
                        "), and ZARN_REQUIRE_PEERS asks for every peer";  \
    GTEST_SKIP() << program " is not installed: apt-get install " package \
                            " to run this test against the real program"; \
  }

bool is_packet_name(const std::string& name) {
  if (name.size() != 12 || name[8] != '.') return false;
  std::string ext = name.substr(9);
  return ext == "OUT" || ext == "CUT" || ext == "HUT" || ext == "DUT";
}

// The fields of a stored message that must come through a packet unchanged.
struct message_fields {
  std::string from, to, subject, text;
  int orig_net, orig_node, dest_net, dest_node;
};

message_fields fields_of_stored(const std::string& b) {
  auto text_field = [&](size_t at, size_t size) {
    std::string f = b.substr(at, size);
    return f.substr(0, f.find('\0'));
  };
  message_fields m;
  m.from = text_field(0, 36);
  m.to = text_field(36, 36);
  m.subject = text_field(72, 72);
  m.dest_node = get16(b, 166);
  m.orig_node = get16(b, 168);
  m.orig_net = get16(b, 172);
  m.dest_net = get16(b, 174);
  std::string text = b.substr(190);
  m.text = text.substr(0, text.find('\0'));
  return m;
}

std::string describe(const message_fields& m) {
  std::ostringstream s;
  s << m.orig_net << "/" << m.orig_node << " -> " << m.dest_net << "/" << m.dest_node
    << " from \"" << m.from << "\" to \"" << m.to << "\" subject \"" << m.subject
    << "\" text \"" << m.text << "\"";
  return s.str();
}

// A system 1:100/1 in zone 1, with the outbound of zone 2 beside its own.
struct our_site : zarn_site {
  our_site() : zarn_site({{1, 100, 1}}, true) {}
  run_result run(const std::string& prescan, const std::string& route) const {
    dir.write("Prescan.Ctl", prescan);
    dir.write("Route.Ctl", route);
    return run_with({"-pPrescan.Ctl", "-cRoute.Ctl"});
  }
};

// A CrashMail II system that tosses netmail for `akas` into a *.MSG area of its own
// and takes packets from `sender` (1:100/1) only with `password`. It checks that every
// packet is addressed to one of its AKAs (CHECKPKTDEST): the zone and point of the
// packet's header must be right.
struct crashmail_site {
  scratch_dir dir;
  std::string program;
  crashmail_site(std::string crashmail, const std::vector<std::string>& akas,
                 const std::string& password, const std::string& unarc = "",
                 const std::string& sender = "1:100/1.0")
      : program(std::move(crashmail)) {
    for (const char* d : {"in", "out", "tmp", "netmail", "bad"}) dir.mkdir(d);
    std::string p = dir.path();
    std::ostringstream prefs;
    prefs << "SYSOP \"Peer Test\"\n"
          << "LOGFILE \"" << p << "/crashmail.log\"\nLOGLEVEL 6\n"
          << "DUPEFILE \"" << p << "/dupes\" 200\n"
          << "STATSFILE \"" << p << "/stats\"\n"
          << "INBOUND \"" << p << "/in\"\nOUTBOUND \"" << p << "/out\"\n"
          << "TEMPDIR \"" << p << "/tmp\"\nCREATEPKTDIR \"" << p << "/tmp\"\n"
          << "PACKETDIR \"" << p << "/out\"\nDEFAULTZONE 1\nCHECKPKTDEST\n";
    // ARCmail bundles are told by their first byte, 1A hex.
    if (!unarc.empty())
      prefs << "PACKER \"ARC\" \"false\" \"" << unarc << " %a\" \"$1a\"\n";
    for (const auto& aka : akas) prefs << "AKA " << aka << "\nDOMAIN \"FidoNet\"\n";
    prefs << "NODE " << sender << " \"\" \"" << password << "\"\n"
          << "NETMAIL \"NETMAIL\" " << akas[0] << " MSG \"" << p << "/netmail\"\n"
          << "AREA \"BAD\" " << akas[0] << " MSG \"" << p << "/bad\"\n";
    dir.write("crashmail.prefs", prefs.str());
  }
  // Puts the packets into the inbound under the names a mailer gives them, and tosses.
  run_result toss(const std::vector<std::string>& packets) const {
    int n = 0;
    for (const auto& bytes : packets) {
      char name[32];
      std::snprintf(name, sizeof name, "in/%08x.pkt", ++n);
      dir.write(name, bytes);
    }
    return toss_inbound();
  }
  run_result toss_inbound() const {
    return run_program(program, {"SETTINGS", dir.at("crashmail.prefs"), "TOSS"},
                       dir.path());
  }
  // The tossed messages by subject.
  std::map<std::string, message_fields> area() const {
    std::map<std::string, message_fields> out;
    for (const auto& [name, bytes] : dir.snapshot("netmail")) {
      if (bytes.size() < 190) continue;
      message_fields m = fields_of_stored(bytes);
      out[m.subject] = m;
    }
    return out;
  }
};

}  // namespace

// Normal, crash, hold and direct packets of zone 1 and a packet in the outbound of
// zone 2, all with a packet password, tossed by CrashMail: every message arrives with
// its names, subject, text and addresses.
TEST(Peers, CrashmailTossesEveryPacketOfARun) {
  REQUIRE_PEER(crashmail, "crashmail", "crashmail");
  our_site zarn;
  std::vector<stored_message> originals;
  auto add = [&](int net, int node, int attribute, const std::string& subject,
                 const std::string& text) {
    stored_message m;
    m.from = "Sysop";
    m.to = "Node " + std::to_string(net) + "/" + std::to_string(node);
    m.subject = subject;
    m.orig_net = 100;
    m.orig_node = 1;
    m.dest_net = net;
    m.dest_node = node;
    m.attribute = attribute | ATTR_LOCAL;
    m.text = text;
    originals.push_back(m);
  };
  add(200, 3, 0, "Normal mail", "First line\rSecond line\r");
  std::string long_text;
  for (int i = 0; long_text.size() < 5000; ++i)
    long_text += "Line " + std::to_string(i) + " of a text longer than a copy block\r";
  add(200, 3, 0, std::string(71, 'S'), long_text);
  originals.back().from = std::string(35, 'F');
  originals.back().to = std::string(35, 'T');
  add(200, 4, ATTR_CRASH, "Crash mail", "Urgent\r");
  add(200, 5, ATTR_HOLD, "Hold mail", "Pick it up\r");
  add(200, 6, ATTR_FILE_ATTACHED, "REPORT.TXT",
      "The report is attached\r");  // a file attach: direct
  add(250, 10, 0, "Interzone mail", "\x01INTL 2:250/10 1:100/1\rAcross the zones\r");
  for (size_t i = 0; i < originals.size(); ++i)
    zarn.dir.write("Msg/" + std::to_string(i + 1) + ".MSG", originals[i].bytes());
  zarn.dir.write("REPORT.TXT", "report\n");

  run_result r = zarn.run(
      "password 1:200/3 secret\npassword 1:200/4 secret\npassword 1:200/5 secret\n"
      "password 1:200/6 secret\npassword 2:250/10 secret\n",
      "");
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  std::set<std::string> names;
  std::vector<std::string> packets;
  for (const char* outbound : {"Out", "Out.002"})
    for (const auto& [name, bytes] : zarn.dir.snapshot(outbound))
      if (is_packet_name(name)) {
        names.insert(std::string(outbound) + "/" + name);
        packets.push_back(bytes);
      }
  EXPECT_EQ(names, (std::set<std::string>{"Out/00c80003.OUT", "Out/00c80004.CUT",
                                          "Out/00c80005.HUT", "Out/00c80006.DUT",
                                          "Out.002/00fa000a.OUT"}));

  crashmail_site cm(crashmail,
                    {"1:200/3.0", "1:200/4.0", "1:200/5.0", "1:200/6.0", "2:250/10.0"},
                    "SECRET");
  run_result toss = cm.toss(packets);
  EXPECT_EQ(toss.status, 0) << toss.out << toss.err;
  EXPECT_EQ(cm.dir.list("in"), std::vector<std::string>{}) << "packets refused:\n"
                                                           << toss.out;
  EXPECT_EQ(cm.dir.list("bad"), std::vector<std::string>{});

  std::map<std::string, message_fields> tossed = cm.area();
  EXPECT_EQ(tossed.size(), originals.size()) << toss.out;
  for (const auto& original : originals) {
    const std::vector<uint8_t> bytes = original.bytes();
    message_fields want = fields_of_stored(std::string(bytes.begin(), bytes.end()));
    // Zarn sends an attach under its file name, followed by a blank.
    if (original.attribute & ATTR_FILE_ATTACHED) want.subject = "REPORT.TXT ";
    SCOPED_TRACE(describe(want));
    auto got = tossed.find(want.subject);
    ASSERT_NE(got, tossed.end()) << toss.out;
    EXPECT_EQ(describe(got->second), describe(want));
  }
}

// Messages written by zarn-post, packed by Zarn and tossed by CrashMail: interzone,
// to a point, an attach, each with its fields as given and the kludges a receiver reads;
// the request goes into the request file.
TEST(Peers, CrashmailTossesWhatZarnPostWrote) {
  REQUIRE_PEER(crashmail, "crashmail", "crashmail");
  our_site zarn;
  zarn.dir.write("Zarn.CFG",
                 "infopath Velmo.Prm\nmessagepath Msg\nholdpath Out\nzone 1\n");
  zarn.dir.write("REPORT.TXT", "report\n");
  zarn.dir.write("Body.txt", "Across the zones\nand back\n");
  const std::string post = std::string(ZARN_TOOLS_DIR) + "/zarn-post";
  struct posted {
    std::vector<std::string> args;
    std::string to, subject, kludge;
    int dest_net, dest_node;
  };
  const std::vector<posted> posts = {
      {{"-f", "Sys Op", "-t", "Gate Keeper", "-s", "Interzone by post", "--file",
        "Body.txt", "2:250/10"},
       "Gate Keeper",
       "Interzone by post",
       "\x01INTL 2:250/10 1:100/1\r",
       250,
       10},
      {{"-t", "Point Four", "-s", "To a point", "--crash", "--file", "Body.txt",
        "1:200/3.4"},
       "Point Four",
       "To a point",
       "\x01TOPT 4\r",
       200,
       3},
      {{"-t", "Node Six", "--attach", "REPORT.TXT", "--file", "Body.txt", "200/6"},
       "Node Six",
       "REPORT.TXT ",
       "\x01MSGID: 1:100/1 ",
       200,
       6},
  };
  for (const posted& p : posts) {
    run_result r = run_program(post, p.args, zarn.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  run_result req =
      run_program(post, {"--request", "FILES.LST", "1:200/7"}, zarn.dir.path());
  ASSERT_EQ(req.status, 0) << req.err;
  ASSERT_EQ(zarn.run("", "").status, 0);
  EXPECT_EQ(zarn.dir.read("Out/00c80007.REQ"), "FILES.LST\r\n");
  EXPECT_TRUE(zarn.dir.exists("Out/00c80006.DLO"));

  std::vector<std::string> packets;
  for (const char* outbound : {"Out", "Out.002"})
    for (const auto& [name, bytes] : zarn.dir.snapshot(outbound))
      if (is_packet_name(name)) packets.push_back(bytes);
  EXPECT_EQ(packets.size(), 3u);
  crashmail_site cm(crashmail, {"1:200/3.0", "1:200/3.4", "1:200/6.0", "2:250/10.0"}, "");
  run_result toss = cm.toss(packets);
  EXPECT_EQ(toss.status, 0) << toss.out << toss.err;
  EXPECT_EQ(cm.dir.list("in"), std::vector<std::string>{}) << toss.out;
  EXPECT_EQ(cm.dir.list("bad"), std::vector<std::string>{});
  std::map<std::string, message_fields> tossed = cm.area();
  for (const posted& p : posts) {
    SCOPED_TRACE(p.subject);
    auto got = tossed.find(p.subject);
    ASSERT_NE(got, tossed.end()) << toss.out;
    const message_fields& m = got->second;
    EXPECT_EQ(m.to, p.to);
    EXPECT_EQ(m.from, p.args[0] == "-f" ? "Sys Op" : "Sysop");
    EXPECT_EQ(m.dest_net, p.dest_net);
    EXPECT_EQ(m.dest_node, p.dest_node);
    EXPECT_EQ(m.orig_net, 100);
    EXPECT_EQ(m.orig_node, 1);
    EXPECT_TRUE(contains_text(m.text, p.kludge)) << m.text;
    EXPECT_TRUE(contains_text(m.text, "\x01PID: zarn-post ")) << m.text;
    EXPECT_TRUE(contains_text(m.text, "Across the zones\rand back\r")) << m.text;
  }
}

// CrashMail checks the password Zarn wrote: the same packet with another password
// configured is refused and nothing is tossed.
TEST(Peers, CrashmailRefusesAPacketWithAnotherPassword) {
  REQUIRE_PEER(crashmail, "crashmail", "crashmail");
  our_site zarn;
  stored_message m;
  zarn.dir.write("Msg/1.MSG", m.bytes());  // 1:100/1 to 1:2/3
  ASSERT_EQ(zarn.run("password 1:2/3 secret\n", "").status, 0);
  std::string packet = zarn.dir.read("Out/00020003.OUT");
  ASSERT_FALSE(packet.empty());

  crashmail_site refusing(crashmail, {"1:2/3.0"}, "OTHER");
  refusing.toss({packet});
  EXPECT_TRUE(refusing.area().empty());
  EXPECT_EQ(refusing.dir.list("in"), std::vector<std::string>{"00000001.pkt.bad"});

  crashmail_site accepting(crashmail, {"1:2/3.0"}, "SECRET");
  accepting.toss({packet});
  EXPECT_EQ(accepting.area().size(), 1u);
}

// CrashMail's outbound lister reads the outbound Zarn left as a BSO outbound: each file
// under its node, zone and flavour, the zone-2 files in the zone's sibling directory.
TEST(Peers, CrashlistoutReadsTheOutbound) {
  REQUIRE_PEER(crashlistout, "crashlistout", "crashmail");
  our_site zarn;
  int number = 0;
  auto add = [&](int net, int node, int attribute, const std::string& subject) {
    stored_message m;
    m.dest_net = net;
    m.dest_node = node;
    m.attribute = attribute | ATTR_LOCAL;
    m.subject = subject;
    zarn.dir.write("Msg/" + std::to_string(++number) + ".MSG", m.bytes());
  };
  add(200, 3, 0, "Normal");
  add(200, 4, ATTR_CRASH, "Crash");
  add(200, 5, ATTR_HOLD, "Hold");
  add(200, 6, ATTR_FILE_ATTACHED,
      "REPORT.TXT");  // a file attach: direct packet and flow file
  add(200, 7, ATTR_FILE_REQUEST, "FILES.LST");  // a file request
  zarn.dir.write("REPORT.TXT", "report\n");
  stored_message interzone;
  interzone.dest_net = 250;
  interzone.dest_node = 10;
  interzone.text = "\x01INTL 2:250/10 1:100/1\rHello\r";
  zarn.dir.write("Msg/9.MSG", interzone.bytes());
  ASSERT_EQ(zarn.run("", "").status, 0);

  // The listed files as "type node file".
  auto listed = [&](const std::string& dir, const std::string& zone) {
    run_result r = run_program(crashlistout, {zarn.dir.at(dir), zone}, zarn.dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::set<std::string> lines;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string word; words >> word;) w.push_back(word);
      if (w.size() >= 6 && w[1].find(':') != std::string::npos)
        lines.insert(w[0] + " " + w[1] + " " + w.back());
    }
    return lines;
  };
  EXPECT_EQ(listed("Out", "1"),
            (std::set<std::string>{
                "Normal 1:200/3 00c80003.OUT", "Crash 1:200/4 00c80004.CUT",
                "Hold 1:200/5 00c80005.HUT", "Direct 1:200/6 00c80006.DUT",
                "Direct 1:200/6 00c80006.DLO", "Request 1:200/7 00c80007.REQ"}));
  EXPECT_EQ(listed("Out.002", "2"),
            (std::set<std::string>{"Normal 2:250/10 00fa000a.OUT"}));
}

namespace {

// The members of an ARC archive as `nomarch -l` lists them: name, then the size.
std::vector<std::string> nomarch_names(const std::string& listing) {
  std::vector<std::string> names;
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name;
    if (words >> name) names.push_back(name);
  }
  return names;
}

bool is_temporary_packet_name(const std::string& name) {
  if (name.size() != 12 || name.substr(8) != ".pkt") return false;
  for (size_t i = 0; i < 8; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

std::multiset<std::string> contents(const std::map<std::string, std::string>& files) {
  std::multiset<std::string> out;
  for (const auto& [name, bytes] : files) out.insert(bytes);
  return out;
}

}  // namespace

// arccm through the ARCA adapter over Debian's arc: the bundle holds exactly the packets
// gathered, nomarch and arc both list and extract them byte for byte, and a second run
// adds its packet to the same bundle without disturbing the first ones.
TEST(Peers, ArcmailBundlesHoldExactlyTheGatheredPackets) {
  REQUIRE_PEER(arc, "arc", "arc");
  REQUIRE_PEER(nomarch, "nomarch", "nomarch");
  const std::string adapters = source_dir() + "/contrib/archivers";
  ASSERT_EQ(::access((adapters + "/ARCA").c_str(), X_OK), 0) << "no ARCA adapter";
  const char* path = std::getenv("PATH");
  const std::vector<std::string> env = {"PATH=" + adapters + ":" + (path ? path : "")};

  our_site zarn;
  auto message_to = [&](int number, int net, int node, const std::string& text) {
    stored_message m;
    m.dest_net = net;
    m.dest_node = node;
    m.subject = "Message " + std::to_string(number);
    m.text = text;
    zarn.dir.write("Msg/" + std::to_string(number) + ".MSG", m.bytes());
  };
  message_to(1, 200, 3, "For the target\r");
  message_to(2, 200, 3, std::string(3000, 'x') + "\r");
  message_to(3, 200, 4, "For a node of the same net\r");
  message_to(4, 300, 5, "For another net\r");
  ASSERT_EQ(zarn.run("", "").status, 0);
  std::map<std::string, std::string> gathered;
  for (const auto& [name, bytes] : zarn.dir.snapshot("Out"))
    if (is_packet_name(name)) gathered[name] = bytes;
  ASSERT_EQ(gathered.size(), 3u);

  zarn.dir.write("Route.Ctl", "arccm 200/3 200/4 300/5\n");
  run_result r = zarn.run_with({"-cRoute.Ctl"}, env);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("ARC err"), std::string::npos) << r.out;

  // Our 100/1 minus the target 200/3: ff9c fffe.
  const std::string bundle = "Out/ff9cfffe.MO1";
  ASSERT_TRUE(zarn.dir.exists(bundle)) << r.out << r.err;
  for (const auto& [name, bytes] : zarn.dir.snapshot("Out")) {
    EXPECT_FALSE(is_packet_name(name)) << name << " was not gathered";
    EXPECT_FALSE(is_temporary_packet_name(name)) << name << " was left behind";
  }
  EXPECT_EQ(zarn.dir.read("Out/00c80003.CLO"), "#" + zarn.dir.at(bundle) + "\r\n");

  run_result listing = run_program(nomarch, {"-l", zarn.dir.at(bundle)}, zarn.dir.path());
  ASSERT_EQ(listing.status, 0) << listing.err;
  std::vector<std::string> names = nomarch_names(listing.out);
  EXPECT_EQ(names.size(), gathered.size()) << listing.out;
  for (const auto& name : names) EXPECT_TRUE(is_temporary_packet_name(name)) << name;
  EXPECT_EQ(run_program(nomarch, {"-t", zarn.dir.at(bundle)}, zarn.dir.path()).status, 0);
  run_result arc_listing = run_program(arc, {"l", zarn.dir.at(bundle)}, zarn.dir.path());
  ASSERT_EQ(arc_listing.status, 0) << arc_listing.err;
  for (const auto& name : names)
    EXPECT_NE(arc_listing.out.find(name), std::string::npos) << name << arc_listing.out;

  scratch_dir by_nomarch, by_arc;
  ASSERT_EQ(run_program(nomarch, {zarn.dir.at(bundle)}, by_nomarch.path()).status, 0);
  EXPECT_EQ(contents(by_nomarch.snapshot()), contents(gathered));
  ASSERT_EQ(run_program(arc, {"x", zarn.dir.at(bundle)}, by_arc.path()).status, 0);
  EXPECT_EQ(contents(by_arc.snapshot()), contents(gathered));

  // The next run's packet goes into the same bundle, next to the first three.
  message_to(5, 200, 3, "A later message\r");
  ASSERT_EQ(zarn.run("", "").status, 0);
  std::string later = zarn.dir.read("Out/00c80003.OUT");
  ASSERT_FALSE(later.empty());
  zarn.dir.write("Route.Ctl", "arccm 200/3 200/4 300/5\n");
  r = zarn.run_with({"-cRoute.Ctl"}, env);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  scratch_dir again;
  ASSERT_EQ(run_program(nomarch, {zarn.dir.at(bundle)}, again.path()).status, 0);
  std::multiset<std::string> all = contents(gathered);
  all.insert(later);
  EXPECT_EQ(contents(again.snapshot()), all);
}

// The whole road of ARCmail: onehold bundles each node's packets through the ARCA
// adapter, and CrashMail, unpacking with nomarch, tosses every message of both bundles.
TEST(Peers, CrashmailTossesTheBundlesOfOnehold) {
  REQUIRE_PEER(crashmail, "crashmail", "crashmail");
  REQUIRE_PEER(arc, "arc", "arc");
  REQUIRE_PEER(nomarch, "nomarch", "nomarch");
  const std::string adapters = source_dir() + "/contrib/archivers";
  ASSERT_EQ(::access((adapters + "/ARCA").c_str(), X_OK), 0) << "no ARCA adapter";
  const char* path = std::getenv("PATH");

  our_site zarn;
  std::vector<message_fields> originals;
  auto message_to = [&](int net, int node, const std::string& subject) {
    stored_message m;
    m.dest_net = net;
    m.dest_node = node;
    m.subject = subject;
    m.text = "Text of " + subject + "\r";
    const std::vector<uint8_t> bytes = m.bytes();
    zarn.dir.write("Msg/" + std::to_string(originals.size() + 1) + ".MSG", bytes);
    originals.push_back(fields_of_stored(std::string(bytes.begin(), bytes.end())));
  };
  message_to(200, 3, "First for 200/3");
  message_to(200, 3, "Second for 200/3");
  message_to(300, 5, "For 300/5");
  zarn.dir.write("Route.Ctl", "onehold all\n");
  run_result r =
      zarn.run_with({"-cRoute.Ctl"}, {"PATH=" + adapters + ":" + (path ? path : "")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("ARC err"), std::string::npos) << r.out;

  // Our 100/1 minus 200/3 and minus 300/5.
  crashmail_site cm(crashmail, {"1:200/3.0", "1:300/5.0"}, "", nomarch);
  for (const char* bundle : {"ff9cfffe.MO1", "ff38fffc.MO1"}) {
    std::string bytes = zarn.dir.read(std::string("Out/") + bundle);
    ASSERT_FALSE(bytes.empty()) << bundle << "\n" << r.out;
    cm.dir.write(std::string("in/") + bundle, bytes);
  }
  for (const auto& [name, bytes] : zarn.dir.snapshot("Out"))
    EXPECT_FALSE(is_packet_name(name)) << name << " was not bundled";

  run_result toss = cm.toss_inbound();
  EXPECT_EQ(toss.status, 0) << toss.out << toss.err;
  EXPECT_EQ(cm.dir.list("in"), std::vector<std::string>{}) << toss.out;
  std::map<std::string, message_fields> tossed = cm.area();
  EXPECT_EQ(tossed.size(), originals.size()) << toss.out;
  for (const auto& want : originals) {
    auto got = tossed.find(want.subject);
    ASSERT_NE(got, tossed.end()) << want.subject << "\n" << toss.out;
    EXPECT_EQ(describe(got->second), describe(want));
  }
}

}  // namespace zarn::test
namespace zarn::test {

namespace {

// A stored message to net/node with `kludges` before its text, written at
// orig_net/orig_node.
stored_message to_point(int net, int node, int attribute, const std::string& subject,
                        const std::string& kludges, int orig_net = 100,
                        int orig_node = 1) {
  stored_message m;
  m.orig_net = orig_net;
  m.orig_node = orig_node;
  m.to = "Point";
  m.subject = subject;
  m.dest_net = net;
  m.dest_node = node;
  m.attribute = attribute | ATTR_LOCAL;
  m.text = kludges + "Text of " + subject + "\r";
  return m;
}

// Tosses `packets` at `cm` and checks that each original arrived with its fields.
void expect_tossed(const crashmail_site& cm, const std::vector<std::string>& packets,
                   const std::vector<stored_message>& originals) {
  ASSERT_FALSE(packets.empty());
  run_result toss = cm.toss(packets);
  EXPECT_EQ(toss.status, 0) << toss.out << toss.err;
  EXPECT_EQ(cm.dir.list("in"), std::vector<std::string>{})
      << "packets refused:\n"
      << toss.out << cm.dir.read("crashmail.log");
  EXPECT_EQ(cm.dir.list("bad"), std::vector<std::string>{});
  std::map<std::string, message_fields> tossed = cm.area();
  EXPECT_EQ(tossed.size(), originals.size()) << cm.dir.read("crashmail.log");
  for (const auto& original : originals) {
    const std::vector<uint8_t> bytes = original.bytes();
    message_fields want = fields_of_stored(std::string(bytes.begin(), bytes.end()));
    if (original.attribute & ATTR_FILE_ATTACHED) want.subject += " ";
    auto got = tossed.find(want.subject);
    ASSERT_NE(got, tossed.end()) << want.subject << "\n" << cm.dir.read("crashmail.log");
    EXPECT_EQ(describe(got->second), describe(want));
  }
}

}  // namespace

// CrashMail set up as our point 1:100/1.7, checking that every packet is addressed to
// it, tosses every packet Zarn left in the point's directory: normal, crash, hold and
// the direct packet of an attach.
TEST(Peers, CrashmailAsOurPointTossesItsPackets) {
  REQUIRE_PEER(crashmail, "crashmail", "crashmail");
  our_site zarn;
  const std::vector<stored_message> originals = {
      to_point(100, 1, 0, "Normal", "\x01TOPT 7\r"),
      to_point(100, 1, ATTR_CRASH, "Crash", "\x01TOPT 7\r"),
      to_point(100, 1, ATTR_HOLD, "Hold", "\x01TOPT 7\r"),
      to_point(100, 1, ATTR_FILE_ATTACHED, "REPORT.TXT", "\x01TOPT 7\r"),
  };
  for (size_t i = 0; i < originals.size(); ++i)
    zarn.dir.write("Msg/" + std::to_string(i + 1) + ".MSG", originals[i].bytes());
  zarn.dir.write("REPORT.TXT", "report\n");
  ASSERT_EQ(zarn.run("password 1:100/1.7 secret\n", "").status, 0);

  std::vector<std::string> packets;
  for (const auto& [name, bytes] : zarn.dir.snapshot("Out/00640001.pnt"))
    if (name.size() == 12 && name.substr(9, 2) != "DL") packets.push_back(bytes);
  EXPECT_GE(packets.size(), 3u);  // the attach follows into the packet open then
  crashmail_site point(crashmail, {"1:100/1.7"}, "SECRET");
  expect_tossed(point, packets, originals);

  // The same packets for another point are refused: the point is in the header.
  crashmail_site other(crashmail, {"1:100/1.8"}, "SECRET");
  other.toss(packets);
  EXPECT_TRUE(other.area().empty());
}

// Every packet of a run across the zones, each checked by CrashMail as addressed to the
// system it was written for: a zone-2 AKA's point as well.
TEST(Peers, CrashmailChecksTheZonesAndPointsOfEveryPacket) {
  REQUIRE_PEER(crashmail, "crashmail", "crashmail");
  our_site zarn;
  zarn.dir.write("Velmo.Prm", param_file_v16({{1, 100, 1}, {2, 250, 10}}));
  const std::vector<stored_message> zone_2 = {
      to_point(250, 10, 0, "For our zone-2 point",
               "\x01INTL 2:250/10 2:250/10\r\x01TOPT 3\r", 250, 10),
  };
  const std::vector<stored_message> other_zone = {
      to_point(500, 1, 0, "For 2:500/1", "\x01INTL 2:500/1 2:250/10\r", 250, 10),
  };
  zarn.dir.write("Msg/1.MSG", zone_2[0].bytes());
  zarn.dir.write("Msg/2.MSG", other_zone[0].bytes());
  ASSERT_EQ(zarn.run("", "").status, 0);
  // Both come from our zone-2 AKA.
  std::string point_packet = zarn.dir.read("Out.002/00fa000a.pnt/00000003.OUT");
  std::string node_packet = zarn.dir.read("Out.002/01f40001.OUT");
  crashmail_site point(crashmail, {"2:250/10.3"}, "", "", "2:250/10.0");
  expect_tossed(point, {point_packet}, zone_2);
  crashmail_site node(crashmail, {"2:500/1.0"}, "", "", "2:250/10.0");
  expect_tossed(node, {node_packet}, other_zone);
}

// Zarn on the point 1:100/1.7 sends everything to its boss: CrashMail as the boss tosses
// the packet, from the point.
TEST(Peers, CrashmailAsTheBossOfZarnOnAPoint) {
  REQUIRE_PEER(crashmail, "crashmail", "crashmail");
  our_site zarn;
  std::vector<uint8_t> prm{16, 0};
  for (int v : {1, 100, 1, 7, 0, 0, 0, 0}) put16(prm, v);
  zarn.dir.write("Velmo.Prm", prm);
  stored_message m = to_point(100, 1, 0, "To the boss",
                              "\x01"
                              "FMPT 7\r");
  zarn.dir.write("Msg/1.MSG", m.bytes());
  ASSERT_EQ(zarn.run("", "").status, 0);
  std::string packet = zarn.dir.read("Out/00640001.OUT");
  ASSERT_FALSE(packet.empty());
  EXPECT_EQ(get16(packet, 50), 7);  // from the point
  crashmail_site boss(crashmail, {"1:100/1.0"}, "", "", "1:100/1.7");
  expect_tossed(boss, {packet}, {m});
}

}  // namespace zarn::test
