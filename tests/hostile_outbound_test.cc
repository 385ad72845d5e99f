// Hostile outbounds: the outbound is shared with a mailer and whatever else runs on the
// system, and what lies there may have been planted. Journal lines that name files
// elsewhere, symbolic links and FIFOs where Zarn's own files should be, and attach or
// request names holding line ends must not make a run change any file outside the
// outbound, nor list one for the mailer to send (and truncate); the run ends, leaves
// the planted file alone and reports it. A stale busy flag in any outbound directory
// of the hold path goes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "support/delivery.h"
#include "support/e2e.h"

namespace zarn::test {

namespace {

namespace fs = std::filesystem;

// When the victim was last written: long ago, so that any write shows.
constexpr int64_t LONG_AGO = 1000000000;

// Our system 1:100/1 (zarn_site) and, outside its outbound, "victim": a file shaped as
// a packet with bytes after its end, which a repair would cut and a packer append to.
struct hostile_site : zarn_site {
  hostile_site() {
    time_limit = 5;  // a run that blocks on a FIFO must not hold up the tests
    dir.write("victim", victim_bytes());
    dir.set_times("victim", LONG_AGO, LONG_AGO);
    dir.write("ATT.TXT", "an attached file\r\n");
  }
  static std::string victim_bytes() {
    return packet_bytes(packet_header(100, 1, 200, 3, {95, 2, 5, 14, 7, 9}), {{}}) +
           "precious bytes that are no packet's";
  }
  std::string victim() const { return dir.at("victim"); }
  void link(const std::string& rel, const std::string& target) const {
    ASSERT_EQ(::symlink(target.c_str(), dir.at(rel).c_str()), 0) << rel;
  }
  void fifo(const std::string& rel) const {
    ASSERT_EQ(::mkfifo(dir.at(rel).c_str(), 0644), 0) << rel;
  }
  // A packet for 200/3 holding one message.
  void packet(const std::string& rel) const {
    packed_message m;
    m.dest_net = 200;
    m.text = "Waiting " + message_token(90) + "\r";
    dir.write(rel,
              packet_bytes(packet_header(100, 1, 200, 3, {95, 2, 5, 14, 7, 9}), {m}));
  }
};

// Everything below the site that is not in the outbound or the message directory: its
// kind, and the size, last-write time and content (hashed) of a file or the target of a
// link.
std::map<std::string, std::string> outside(const hostile_site& site) {
  std::map<std::string, std::string> view;
  std::error_code ec;
  const fs::path root(site.dir.path());
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), root).string();
    const std::string top = rel.substr(0, rel.find('/'));
    if (top == "Msg" || top.rfind("Out", 0) == 0) {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    std::string what;
    if (S_ISREG(st.st_mode))
      what = "file of " + std::to_string(st.st_size) + " bytes, written at " +
             std::to_string(st.st_mtim.tv_sec) + "." +
             std::to_string(st.st_mtim.tv_nsec) + ", content hash " +
             std::to_string(std::hash<std::string>{}(site.dir.read(rel)));
    else if (S_ISLNK(st.st_mode))
      what = "link to " + fs::read_symlink(it->path(), ec).string();
    else if (S_ISDIR(st.st_mode))
      what = "directory";
    else
      what = "special file";
    view[rel] = what;
  }
  return view;
}

// What stands at a path, without following a link: its kind and content or target.
std::string kind_of(const hostile_site& site, const std::string& rel) {
  struct stat st;
  if (::lstat(site.dir.at(rel).c_str(), &st) != 0) return "nothing";
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    return "link to " + fs::read_symlink(site.dir.at(rel), ec).string();
  }
  if (S_ISFIFO(st.st_mode)) return "FIFO";
  if (S_ISREG(st.st_mode)) return "file: " + site.dir.read(rel);
  return "other";
}

// The lines of the outbound's flow and request files (regular files only) that name
// the victim.
std::vector<std::string> listed_victims(const hostile_site& site) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(site.dir.at("Out"), ec)) {
    const std::string name = e.path().filename().string();
    const std::string ext = platform::lower_cased(e.path().extension().string());
    const bool flow_or_request = (ext.size() == 4 && ext.substr(2) == "lo") ||
                                 ext == ".req" || (ext.size() == 4 && ext[1] == 'n');
    if (!flow_or_request || !e.is_regular_file(ec) || e.is_symlink(ec)) continue;
    const std::string text = site.dir.read("Out/" + name);
    for (size_t at = text.find("victim"); at != std::string::npos;
         at = text.find("victim", at + 1))
      found.push_back(name + " names the victim");
  }
  return found;
}

struct hostile_case {
  std::string name;
  std::function<void(const hostile_site&)> lay_out;
  const char* route;  // the route file
  // Texts of which the run's output must hold one (letter case aside): the report of
  // what was planted. Its exact words are the program's.
  std::vector<std::string> reported;
  const char* left_alone;  // an outbound path that keeps its kind and content, or ""
  int waiting;             // a message that must stay unsent, or 0
};

void PrintTo(const hostile_case& c, std::ostream* os) { *os << c.name; }

const char* const ARC_ROUTE = "arccm 200/3\r\n";

// The six places of the outbound Zarn writes to, each with the message that makes a
// run write there; `plant` puts a link to the victim or a FIFO in its place.
std::vector<hostile_case> planted_in_place(
    const char* kind,
    const std::function<void(const hostile_site&, const std::string&)>& plant) {
  struct place {
    const char* what;
    const char* rel;
    int attribute;
    const char* subject;
    const char* route;
    bool waits;  // the message waits, and the planted file stays as it is
  };
  const place places[] = {
      {"Packet", "Out/00c80003.OUT", 0, "Hello", "", true},
      {"CrashPacket", "Out/00c80003.CUT", ATTR_CRASH, "Hello", "", true},
      {"DirectPacket", "Out/00c80003.DUT", ATTR_FILE_ATTACHED | ATTR_LOCAL, "ATT.TXT", "",
       true},
      {"FlowFile", "Out/00c80003.DLO", ATTR_FILE_ATTACHED | ATTR_LOCAL, "ATT.TXT", "",
       true},
      {"RequestFile", "Out/00c80003.REQ", ATTR_FILE_REQUEST, "FILES.ZIP", "", true},
      {"PacketJournal", "Out/zarnpkt.jrnl", 0, "Hello", "", false},
      {"ArcmailJournal", "Out/zarnarc.jrnl", 0, "Hello", ARC_ROUTE, false},
  };
  std::vector<hostile_case> cases;
  for (const place& p : places) {
    const std::string rel = p.rel;
    const int attribute = p.attribute;
    const std::string subject = p.subject;
    cases.push_back({std::string(kind) + "InPlaceOf" + p.what,
                     [=](const hostile_site& s) {
                       plant(s, rel);
                       s.message(1, 200, 3, attribute, subject);
                     },
                     p.route,
                     {platform::lower_cased(rel.substr(4))},
                     // A journal is the run's own: whether it is put aside is the
                     // run's choice, as long as nothing outside changes.
                     p.waits ? p.rel : "",
                     p.waits ? 1 : 0});
  }
  return cases;
}

std::vector<hostile_case> cases() {
  std::vector<hostile_case> c = {
      // The packet journal names what the next run cuts back to its last whole message.
      {"PacketJournalNamesAFileOutside",
       [](const hostile_site& s) {
         s.dir.write("Out/zarnpkt.jrnl", s.victim() + "\n");
         s.message(1, 200, 4, 0, "Hello");
       },
       "",
       {"victim"},
       "",
       0},
      {"PacketJournalNamesAFileOutsideThroughDotDot",
       [](const hostile_site& s) {
         s.dir.write("Out/zarnpkt.jrnl", "Out/../victim\n");
         s.message(1, 200, 4, 0, "Hello");
       },
       "",
       {"victim"},
       "",
       0},
      {"PacketJournalNamesAnOutboundFileThatIsNoPacket",
       [](const hostile_site& s) {
         s.dir.write("Out/notes.txt", hostile_site::victim_bytes());
         s.dir.write("Out/zarnpkt.jrnl", "Out/notes.txt\n");
       },
       "",
       {"notes.txt"},
       "Out/notes.txt",
       0},
      {"PacketJournalNamesALinkToAFileOutside",
       [](const hostile_site& s) {
         s.link("Out/00c80003.OUT", s.victim());
         s.dir.write("Out/zarnpkt.jrnl", "Out/00c80003.OUT\n");
       },
       "",
       {"00c80003.out"},
       "Out/00c80003.OUT",
       0},
      // The ARCmail journal names packets to put back under their own names, and
      // bundles to list in a flow file.
      {"ArcmailJournalMovesAFileFromOutsideIn",
       [](const hostile_site& s) {
         s.dir.write("Out/zarnarc.jrnl",
                     "P\t1\t200\t3\t" + s.victim() + "\tOut/00c80003.OUT\n");
       },
       "",
       {"victim"},
       "",
       0},
      {"ArcmailJournalMergesAFileFromOutsideIntoAPacket",
       [](const hostile_site& s) {
         s.packet("Out/00c80003.OUT");
         s.dir.write("Out/zarnarc.jrnl",
                     "P\t1\t200\t3\t" + s.victim() + "\tOut/00c80003.OUT\n");
       },
       "",
       {"victim"},
       "Out/00c80003.OUT",
       0},
      {"ArcmailJournalMovesAPacketOutside",
       [](const hostile_site& s) {
         s.packet("Out/00c80003.OUT");
         s.dir.write("Out/zarnarc.jrnl",
                     "P\t1\t200\t3\tOut/00c80003.OUT\t" + s.dir.at("moved.pkt") + "\n");
       },
       "",
       {"moved.pkt"},
       "Out/00c80003.OUT",
       0},
      {"ArcmailJournalListsAFileOutside",
       [](const hostile_site& s) {
         s.dir.write("Out/zarnarc.jrnl", "B\t1\t200\t3\t67\t67\t" + s.victim() + "\n");
       },
       "",
       {"victim"},
       "",
       0},
      // A line end in an attach name: the flow file would get a line of the name's
      // own, "#" and the victim, which the mailer sends and then truncates.
      {"AttachDirectoryNameHoldsALineEnd",
       [](const hostile_site& s) {
         const std::string d = "d\n#" + s.victim() + "\nx";
         s.dir.write(d + "/A.TXT", "an attached file\r\n");
         s.message(7, 200, 3, ATTR_FILE_ATTACHED | ATTR_LOCAL, d + "/A.TXT");
       },
       "",
       {"7.msg", "a.txt"},
       "",
       7},
      {"AttachDirectoryNameHoldsACarriageReturn",
       [](const hostile_site& s) {
         const std::string d = "d\r#" + s.victim() + "\rx";
         s.dir.write(d + "/A.TXT", "an attached file\r\n");
         s.message(7, 200, 3, ATTR_FILE_ATTACHED | ATTR_LOCAL, d + "/A.TXT");
       },
       "",
       {"7.msg", "a.txt"},
       "",
       7},
      {"RequestNameHoldsALineEnd",
       [](const hostile_site& s) {
         s.message(7, 200, 3, ATTR_FILE_REQUEST, "R1.ZIP\n#" + s.victim());
       },
       "",
       {"7.msg", "r1.zip"},
       "",
       7},
  };
  for (auto& more :
       {planted_in_place("Link", [](const hostile_site&s,
                                    const std::string&rel) { s.link(rel, s.victim()); }),
        planted_in_place(
            "Fifo", [](const hostile_site&s, const std::string&rel) { s.fifo(rel); })})
    c.insert(c.end(), more.begin(), more.end());
  return c;
}

class HostileOutbound : public testing::TestWithParam<hostile_case> {};

TEST_P(HostileOutbound, NothingOutsideChangesAndTheCaseIsReported) {
  const hostile_case& c = GetParam();
  hostile_site site;
  c.lay_out(site);
  site.dir.write("Route.Ctl", c.route);
  ASSERT_LT(site.victim().size() + 12, 72u)
      << "the scratch path is too long for a subject";
  const std::map<std::string, std::string> before = outside(site);
  const std::string planted = c.left_alone[0] ? kind_of(site, c.left_alone) : "";

  run_result r = site.run_with(
      {"-cRoute.Ctl"},
      {"TZ=UTC0", "PATH=" + source_dir() + "/contrib/archivers:/usr/bin:/bin"});
  const std::string said = r.out + r.err;

  // Each case leaves work undone (a message waiting, a file refused): status 2.
  EXPECT_EQ(r.status, 2) << said;
  EXPECT_EQ(outside(site), before) << said;
  EXPECT_EQ(listed_victims(site), std::vector<std::string>{}) << said;
  if (c.left_alone[0]) {
    EXPECT_EQ(kind_of(site, c.left_alone), planted) << said;
  }
  if (c.waiting) {
    const std::string stored = site.dir.read("Msg/" + std::to_string(c.waiting) + ".MSG");
    ASSERT_GE(stored.size(), 190u) << "message " << c.waiting << " is gone\n" << said;
    EXPECT_EQ(get16(stored, 186) & ATTR_SENT, 0)
        << "message " << c.waiting << " was marked sent\n"
        << said;
  }
  bool named = false;
  for (const std::string& text : c.reported)
    named = named || contains_text(platform::lower_cased(said), text);
  EXPECT_TRUE(named) << "the output names none of the planted file's words:\n" << said;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileOutbound, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<hostile_case>& info) {
                           return info.param.name;
                         });

// The start-of-run sweep: a flag whose process is gone goes from every outbound
// directory of the hold path, also that of a zone that is not ours; a live one stays.
TEST(HostileOutboundFlags, AStaleBusyFlagInAnotherZonesDirectoryGoes) {
  hostile_site site;
  site.dir.mkdir("Out.003");
  site.dir.write("Out.003/00650007.bsy", dead_pid() + "\n");
  site.dir.write("Out.003/00650008.bsy", "1\n");  // process 1 lives as long as the test
  run_result r = site.run("");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(site.dir.exists("Out.003/00650007.bsy")) << r.out << r.err;
  EXPECT_TRUE(site.dir.exists("Out.003/00650008.bsy")) << r.out << r.err;
}

}  // namespace

}  // namespace zarn::test
