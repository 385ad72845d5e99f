// The flavour and send-state commands and the -f switch end to end: renames, console
// lines, merges into packets and flow files, zones, batches and failed renames.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace zarn::test {

namespace {

using file_map = std::map<std::string, std::string>;

// A system 1:100/1 in zone 1; zone 2's outbound is Out.002 beside Out.
struct site : zarn_site {
  site() : zarn_site({{1, 100, 1}}, true) {}
  void put(const std::string& sub, const file_map& files) const {
    for (const auto& [name, content] : files) dir.write(sub + "/" + name, content);
  }
};

// The route file's first line is this unknown word: what the commands print follows
// its message.
const std::string MARK_LINE = "mark\r\n";
const std::string MARK = "\nCan't figure out line #1\n";

// What the route lines after MARK_LINE printed.
std::string after_mark(const std::string& out) {
  size_t at = out.find(MARK);
  return at == std::string::npos ? "<no mark> " + out : out.substr(at + MARK.size());
}

// A packet from 100/1 to net/node with one message per text; `stamp` sets the seconds
// field of its header, so that each test packet's header is told apart from the others.
std::string packet(int net, int node, int stamp, const std::vector<std::string>& texts) {
  std::vector<packed_message> messages;
  for (const std::string& t : texts) {
    packed_message m;
    m.dest_node = node;
    m.dest_net = net;
    m.to = "Sysop";
    m.from = "Someone";
    m.text = t;
    messages.push_back(m);
  }
  return packet_bytes(packet_header(100, 1, net, node, {95, 2, 5, 14, 7, stamp}),
                      messages);
}

// The messages of a packet: what lies between its header and its terminator.
std::string messages_of(const std::string& pkt) {
  return pkt.substr(58, pkt.size() - 60);
}

// Each file's content is its own name, so a rename shows where it went.
file_map named(const std::vector<std::string>& names) {
  file_map m;
  for (const std::string& n : names) m[n] = n + "\r\n";
  return m;
}

// `before` with the renames old -> new applied.
file_map renamed(const std::vector<std::string>& before,
                 const std::map<std::string, std::string>& renames) {
  file_map m;
  for (const std::string& n : before) {
    auto it = renames.find(n);
    m[it == renames.end() ? n : it->second] = n + "\r\n";
  }
  return m;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(FlavourRun, EveryCommandRenamesItsFilesAndPrintsALineForEach) {
  struct row {
    std::string line;
    std::vector<std::string> before;
    std::map<std::string, std::string> renames;
    std::string console;
  };
  const row rows[] = {
      {"normhold 2/3 2/4",
       {"00020003.OUT", "00020003.FLO", "00020004.DUT", "00020004.DLO", "00020003.CUT",
        "00020003.REQ", "00020003.NOT", "00020005.OUT"},
       {{"00020003.OUT", "00020003.HUT"},
        {"00020003.FLO", "00020003.HLO"},
        {"00020004.DUT", "00020004.HUT"},
        {"00020004.DLO", "00020004.HLO"}},
       repeat("\rHOLD    1:2/3", 2) + repeat("\rHOLD    1:2/4", 2)},
      {"normcm 2/3 2/4",
       {"00020003.OUT", "00020003.FLO", "00020004.DUT", "00020004.DLO", "00020003.HUT",
        "00020003.REQ"},
       {{"00020003.OUT", "00020003.CUT"},
        {"00020003.FLO", "00020003.CLO"},
        {"00020004.DUT", "00020004.CUT"},
        {"00020004.DLO", "00020004.CLO"}},
       repeat("\rCM      1:2/3", 2) + repeat("\rCM      1:2/4", 2)},
      // Its third and fourth slots are empty: direct files stay as they are.
      {"normdirect 2/3 2/4",
       {"00020003.OUT", "00020003.FLO", "00020004.DUT", "00020004.DLO"},
       {{"00020003.OUT", "00020003.DUT"}, {"00020003.FLO", "00020003.DLO"}},
       repeat("\rDIRECT  1:2/3", 2)},
      {"unhold 2/3",
       {"00020003.HUT", "00020003.HLO", "00020003.CUT", "00020004.HUT"},
       {{"00020003.HUT", "00020003.OUT"}, {"00020003.HLO", "00020003.FLO"}},
       repeat("\rUNDO    1:2/3", 2)},
      {"uncm 2/3",
       {"00020003.CUT", "00020003.CLO", "00020003.DUT"},
       {{"00020003.CUT", "00020003.OUT"}, {"00020003.CLO", "00020003.FLO"}},
       repeat("\rUNDO    1:2/3", 2)},
      {"undirect 2/3",
       {"00020003.DUT", "00020003.DLO", "00020003.HLO"},
       {{"00020003.DUT", "00020003.OUT"}, {"00020003.DLO", "00020003.FLO"}},
       repeat("\rUNDO    1:2/3", 2)},
      // Net 300, node 10 is 012c000a; files not of the nine sending kinds stay.
      {"leave 1:2/3 300/10",
       {"00020003.OUT", "00020003.CLO", "00020003.REQ", "00020003.NHT", "00020003.MO1",
        "0062FFFE.PKT", "00020003.PMS", "012C000A.HUT", "00020004.OUT"},
       {{"00020003.OUT", "00020003.NOT"},
        {"00020003.CLO", "00020003.NCO"},
        {"00020003.REQ", "00020003.NRQ"},
        {"012C000A.HUT", "012C000A.NHT"}},
       repeat("LEAVE 1:2/3\n", 3) + "LEAVE 1:300/10\n"},
      {"send 1:2/3",
       {"00020003.NOT", "00020003.NCO", "00020003.NRQ", "00020003.NDT", "00020003.NXY",
        "00020003.MO1", "00020004.NOT"},
       {{"00020003.NOT", "00020003.OUT"},
        {"00020003.NCO", "00020003.CLO"},
        {"00020003.NRQ", "00020003.REQ"},
        {"00020003.NDT", "00020003.DUT"}},
       repeat("SEND 1:2/3\n", 4)},
      // docm takes every held-back crash file of our zone, whatever follows it.
      {"docm 2/4",
       {"00020003.NCT", "00020003.NCO", "00020003.NHT", "00020003.NOT"},
       {{"00020003.NCT", "00020003.CUT"}, {"00020003.NCO", "00020003.CLO"}},
       repeat("\rSEND TO 1:2/3", 2)},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    site s;
    s.put("Out", named(r.before));
    run_result res = s.run(MARK_LINE + r.line + "\r\n");
    EXPECT_EQ(res.status, 2);  // the mark, no command, is the run's one failure
    EXPECT_EQ(after_mark(res.out), r.console);
    EXPECT_EQ(res.err.find("rename"), std::string::npos) << res.err;
    EXPECT_EQ(s.dir.snapshot("Out"), renamed(r.before, r.renames));
  }
}

TEST(FlavourRun, LeaveThenSendGivesEveryFileItsNameBack) {
  site s;
  const std::vector<std::string> all = {"00020003.OUT", "00020003.CUT", "00020003.HUT",
                                        "00020003.DUT", "00020003.FLO", "00020003.CLO",
                                        "00020003.HLO", "00020003.DLO", "00020003.REQ"};
  s.put("Out", named(all));
  run_result res = s.run(MARK_LINE + "leave 2/3\r\nsend 2/3\r\n");
  EXPECT_EQ(after_mark(res.out), repeat("LEAVE 1:2/3\n", 9) + repeat("SEND 1:2/3\n", 9));
  EXPECT_EQ(s.dir.snapshot("Out"), named(all));
}

TEST(FlavourRun, CollidingPacketsAreMergedAndFlowFilesAppended) {
  // Each row turns 2/3's files into the target flavour where one of each kind exists.
  struct row {
    std::string line;
    std::string source_pkt, target_pkt, source_flo, target_flo;
    const char* word;
  };
  const row rows[] = {
      {"normhold 2/3", "00020003.OUT", "00020003.HUT", "00020003.FLO", "00020003.HLO",
       "\rHOLD    1:2/3"},
      {"uncm 2/3", "00020003.CUT", "00020003.OUT", "00020003.CLO", "00020003.FLO",
       "\rUNDO    1:2/3"},
      {"docm", "00020003.NCT", "00020003.CUT", "00020003.NCO", "00020003.CLO",
       "\rSEND TO 1:2/3"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    site s;
    const std::string target = packet(2, 3, 11, {"first", "second"});
    const std::string source = packet(2, 3, 22, {"third"});
    s.put("Out", {{r.target_pkt, target},
                  {r.source_pkt, source},
                  {r.target_flo, "C:\\FILES\\A.TXT\r\n^C:\\OUT\\0062FFFE.MO1\r\n"},
                  {r.source_flo, "#C:\\OUT\\0062FFFE.TU1\r\nC:\\FILES\\B.TXT\r\n"}});
    run_result res = s.run(MARK_LINE + r.line + "\r\n");
    EXPECT_EQ(res.status, 2);  // the mark, no command, is the run's one failure
    const std::string src = "Out\\" + r.source_flo, dst = "Out\\" + r.target_flo;
    // The packet slot comes first for the flavour commands; docm takes directory order.
    const std::string flo_lines = std::string(r.word) + "\nappend_flo: " + src + " " +
                                  dst + "\nadding " + src + " to " + dst + "\n";
    std::string printed = after_mark(res.out);
    EXPECT_TRUE(printed == r.word + flo_lines || printed == flo_lines + r.word)
        << printed;
    // Target header and messages, then the source's messages and the terminator.
    EXPECT_EQ(s.dir.snapshot("Out"),
              (file_map{{r.target_pkt, target.substr(0, target.size() - 2) +
                                           messages_of(source) + PACKET_END},
                        {r.target_flo,
                         "C:\\FILES\\A.TXT\r\n^C:\\OUT\\0062FFFE.MO1\r\n"
                         "#C:\\OUT\\0062FFFE.TU1\r\nC:\\FILES\\B.TXT\r\n"}}));
  }
}

TEST(FlavourRun, OthersLeavesOurNetOutOnlyInLeaveAndSend) {
  const std::vector<std::string> files = {"00640005.OUT", "00020003.OUT", "012C0001.FLO"};
  {
    SCOPED_TRACE("leave others");
    site s;
    s.put("Out", named(files));
    run_result res = s.run(MARK_LINE + "leave others\r\n");
    std::string printed = after_mark(res.out);
    EXPECT_EQ(printed.find("1:100/5"), std::string::npos) << printed;
    EXPECT_EQ(s.dir.snapshot("Out"), renamed(files, {{"00020003.OUT", "00020003.NOT"},
                                                     {"012C0001.FLO", "012C0001.NFO"}}));
    // "send others" passes over net 100 too; a later line naming 100/5 sends it.
    std::remove(s.dir.at("Out/00640005.OUT").c_str());
    s.dir.write("Out/00640005.NOT", "00640005.OUT\r\n");
    res = s.run(MARK_LINE + "send others\r\nsend 100/5\r\n");
    printed = after_mark(res.out);
    EXPECT_EQ(printed.rfind("SEND 1:100/5\n"), printed.size() - 13) << printed;
    EXPECT_EQ(printed.find("SEND 1:100/5\n"), printed.size() - 13) << printed;
    EXPECT_EQ(s.dir.snapshot("Out"), named(files));
  }
  {
    SCOPED_TRACE("leave all");
    site s;
    s.put("Out", named(files));
    s.run("leave all\r\n");
    EXPECT_EQ(s.dir.snapshot("Out"), renamed(files, {{"00640005.OUT", "00640005.NOT"},
                                                     {"00020003.OUT", "00020003.NOT"},
                                                     {"012C0001.FLO", "012C0001.NFO"}}));
  }
  {
    SCOPED_TRACE("normcm others");
    site s;
    s.put("Out", named(files));
    run_result res = s.run(MARK_LINE + "normcm others\r\n");
    EXPECT_NE(after_mark(res.out).find("\rCM      1:100/5"), std::string::npos);
    EXPECT_EQ(s.dir.snapshot("Out"), renamed(files, {{"00640005.OUT", "00640005.CUT"},
                                                     {"00020003.OUT", "00020003.CUT"},
                                                     {"012C0001.FLO", "012C0001.CLO"}}));
  }
}

TEST(FlavourRun, ZoneSpecifiersWorkInTheZonesDirectory) {
  site s;
  const std::vector<std::string> zone2 = {"00050001.OUT", "00050001.FLO"};
  s.put("Out", named({"00050001.OUT", "00050001.NCT"}));
  s.put("Out.002", named(zone2));
  s.dir.write("Out.002/00050001.NCT", "00050001.NCT\r\n");

  run_result res = s.run(MARK_LINE + "leave 2:5/1\r\n");
  EXPECT_EQ(after_mark(res.out), repeat("LEAVE 2:5/1\n", 2));
  // Our own zone's files are never touched by zone 2's specifiers.
  const file_map ours = named({"00050001.OUT", "00050001.NCT"});
  EXPECT_EQ(s.dir.snapshot("Out"), ours);
  EXPECT_EQ(s.dir.snapshot("Out.002"), (file_map{{"00050001.NOT", "00050001.OUT\r\n"},
                                                 {"00050001.NFO", "00050001.FLO\r\n"},
                                                 {"00050001.NCT", "00050001.NCT\r\n"}}));

  res = s.run(MARK_LINE + "send 2:5/1\r\nnormhold 2:5/1\r\n");
  EXPECT_EQ(after_mark(res.out),
            repeat("SEND 2:5/1\n", 3) + repeat("\rHOLD    2:5/1", 2));
  EXPECT_EQ(s.dir.snapshot("Out.002"), (file_map{{"00050001.HUT", "00050001.OUT\r\n"},
                                                 {"00050001.HLO", "00050001.FLO\r\n"},
                                                 {"00050001.CUT", "00050001.NCT\r\n"}}));

  // Held-back files of another zone merge in that zone's directory.
  const std::string hut = packet(5, 1, 33, {"held"});
  const std::string out = packet(5, 1, 44, {"normal"});
  s.dir.write("Out.002/00050001.HUT", hut);
  s.dir.write("Out.002/00050001.OUT", out);
  res = s.run(MARK_LINE + "unhold 2:5/1\r\n");
  EXPECT_EQ(after_mark(res.out), "\rUNDO    2:5/1\rUNDO    2:5/1");
  EXPECT_EQ(s.dir.snapshot("Out.002"),
            (file_map{{"00050001.OUT",
                       out.substr(0, out.size() - 2) + messages_of(hut) + PACKET_END},
                      {"00050001.FLO", "00050001.FLO\r\n"},
                      {"00050001.CUT", "00050001.NCT\r\n"}}));
  EXPECT_EQ(s.dir.snapshot("Out"), ours);
  // docm works in our zone only.
  s.dir.write("Out.002/00050002.NCT", "z2\r\n");
  res = s.run("docm\r\n");
  EXPECT_EQ(s.dir.snapshot("Out"), (file_map{{"00050001.OUT", "00050001.OUT\r\n"},
                                             {"00050001.CUT", "00050001.NCT\r\n"}}));
  EXPECT_EQ(s.dir.read("Out.002/00050002.NCT"), "z2\r\n");
}

TEST(FlavourRun, NormalizeSwitchRestoresNoSendFilesInBatches) {
  site s;
  const char* kinds[] = {"NOT", "NCT", "NHT", "NDT", "NFO", "NCO", "NHO", "NDO", "NRQ"};
  const char* sending[] = {"OUT", "CUT", "HUT", "DUT", "FLO", "CLO", "HLO", "DLO", "REQ"};
  file_map expected;
  for (int i = 0; i < 300; ++i) {
    char name[16], restored[16];
    std::snprintf(name, sizeof name, "0002%04X.%s", unsigned(i), kinds[i % 9]);
    std::snprintf(restored, sizeof restored, "0002%04X.%s", unsigned(i), sending[i % 9]);
    s.dir.write(std::string("Out/") + name, std::string(name) + "\r\n");
    expected[restored] = std::string(name) + "\r\n";
  }
  // One of them collides with a sendable packet: merged, not renamed.
  const std::string old_out = packet(2, 0, 55, {"waiting"});
  const std::string held = packet(2, 0, 66, {"held back"});
  s.dir.write("Out/00020000.NOT", held);
  s.dir.write("Out/00020000.OUT", old_out);
  expected["00020000.OUT"] =
      old_out.substr(0, old_out.size() - 2) + messages_of(held) + PACKET_END;
  // A restored request joins the request that was made since.
  s.dir.write("Out/00020008.REQ", "FILES\r\n");
  expected["00020008.REQ"] = "FILES\r\n00020008.NRQ\r\n";
  // Another zone's no-send files are not ours to restore.
  s.dir.write("Out.002/00020003.NOT", "z2\r\n");

  run_result res = s.run("", {"-f"});
  EXPECT_EQ(res.status, 0);
  // The start and end lines, and between them only what joining the request said.
  const std::string join =
      "\nappend_flo: Out\\00020008.NRQ Out\\00020008.REQ\n"
      "adding Out\\00020008.NRQ to Out\\00020008.REQ\n";
  EXPECT_NE(res.out.find("\nNormalizing ...\n" + join + "\rNormalizing completed\n"),
            std::string::npos)
      << res.out;
  EXPECT_EQ(res.out.find("SEND TO"), std::string::npos);
  EXPECT_EQ(s.dir.snapshot("Out"), expected);
  EXPECT_EQ(s.dir.snapshot("Out.002"), (file_map{{"00020003.NOT", "z2\r\n"}}));
}

TEST(FlavourRun, NormalizeSwitchRunsBeforeThePacker) {
  // The restored packet is appended to by the packer, not left beside a new one.
  site s;
  const std::string held = packet(2, 3, 7, {"held back"});
  s.dir.write("Out/00020003.NOT", held);
  stored_message m;  // 100/1 to 2/3
  s.dir.write("Msg/1.MSG", m.bytes());
  run_result res = s.run("", {"-f"});
  EXPECT_EQ(res.status, 0) << res.out;
  EXPECT_EQ(s.dir.list("Out"), std::vector<std::string>{"00020003.OUT"});
  parsed_packet p = parse_packet(s.dir.read("Out/00020003.OUT"));
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.header, held.substr(0, 58));
  ASSERT_EQ(p.messages.size(), 2u);
  EXPECT_EQ(p.messages[0].text, "held back");
}

TEST(FlavourRun, FailedRenamesAreReportedAndTheLineGoesOn) {
  // A directory of the new name is no file, yet nothing is renamed onto it.
  site s;
  s.put("Out", named({"00020003.OUT", "00020004.OUT", "00020005.NOT", "00020006.NOT",
                      "00020007.OUT", "00020008.OUT"}));
  s.dir.mkdir("Out/00020003.HUT");
  s.dir.mkdir("Out/00020005.OUT");
  // "leave" onto an existing no-send file: the platform never replaces a file.
  s.dir.write("Out/00020007.NOT", "already held\r\n");
  run_result res =
      s.run(MARK_LINE + "normhold 2/3 2/4\r\nsend 2/5 2/6\r\nleave 2/7 2/8\r\n");
  EXPECT_EQ(res.status, 2);
  EXPECT_EQ(after_mark(res.out),
            "\rHOLD    1:2/3\nCan't rename 'Out\\00020003.OUT' to 'Out\\00020003.HUT'\n"
            "\rHOLD    1:2/4"
            "SEND 1:2/5\nSEND 1:2/6\n"
            "LEAVE 1:2/7\nLEAVE 1:2/8\n");
  const std::string exists_text =
      std::string("can't rename: ") + std::strerror(EEXIST) + "\n";
  // The banner comes first on the error stream.
  EXPECT_EQ(res.err.substr(res.err.find('\n') + 1), exists_text + exists_text);
  EXPECT_EQ(s.dir.snapshot("Out"), (file_map{{"00020003.OUT", "00020003.OUT\r\n"},
                                             {"00020004.HUT", "00020004.OUT\r\n"},
                                             {"00020005.NOT", "00020005.NOT\r\n"},
                                             {"00020006.OUT", "00020006.NOT\r\n"},
                                             {"00020007.OUT", "00020007.OUT\r\n"},
                                             {"00020007.NOT", "already held\r\n"},
                                             {"00020008.NOT", "00020008.OUT\r\n"}}));
}

TEST(FlavourRun, AddModeLeavesFlowFilesAsTheyAre) {
  // The archive commands give the target's normal flow file their flavour first; their
  // add variants run that step in add mode.
  const std::string flo = "C:\\FILES\\A.TXT\r\n", clo = "#C:\\OUT\\0062FFFE.MO1\r\n";
  {
    SCOPED_TRACE("arccm");
    site s;
    s.put("Out", {{"00020003.FLO", flo}, {"00020003.CLO", clo}, {"00020004.FLO", flo}});
    run_result res = s.run(MARK_LINE + "arccm 2/3\r\narccm 2/4\r\n");
    const std::string src = "Out\\00020003.FLO", dst = "Out\\00020003.CLO";
    EXPECT_NE(after_mark(res.out).find("\rCM      1:2/3\nappend_flo: " + src + " " + dst +
                                       "\nadding " + src + " to " + dst + "\n"),
              std::string::npos)
        << res.out;
    EXPECT_EQ(s.dir.snapshot("Out"),
              (file_map{{"00020003.CLO", clo + flo}, {"00020004.CLO", flo}}));
  }
  for (const char* keyword : {"arcaddcm", "zooaddcm"}) {
    SCOPED_TRACE(keyword);
    site s;
    const file_map before = {
        {"00020003.FLO", flo}, {"00020003.CLO", clo}, {"00020004.FLO", flo}};
    s.put("Out", before);
    run_result res = s.run(MARK_LINE + keyword + " 2/3\r\n" + keyword + " 2/4\r\n");
    EXPECT_EQ(res.status, 2);  // the mark, no command, is the run's one failure
    const std::string src = "Out\\00020003.FLO", dst = "Out\\00020003.CLO";
    const std::string printed = after_mark(res.out);
    // A flow file that would join another is left, and so is one whose new name is
    // free: it gets its console line and nothing more.
    EXPECT_NE(printed.find("\rCM      1:2/3\nappend_flo: " + src + " " + dst +
                           "\nAdd mode - skipping flow file alteration\n\rCM      1:2/4"),
              std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("adding"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Can't rename"), std::string::npos) << printed;
    EXPECT_EQ(s.dir.snapshot("Out"), before);
  }
}

}  // namespace zarn::test
