// The archive commands end to end, with stand-in archivers that log their words and
// move the listed files into the bundle by appending them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "support/e2e.h"

namespace zarn::test {

namespace {

// The stand-in: one log line per run (its name and every word, "|" between them), then
// the exit status in arc.status if there is one (before it touches any file), else
// every listed file appended to the bundle and deleted.
const char* const STAND_IN =
    "#!/bin/sh\n"
    "{ printf '%s' \"$(basename \"$0\")\"; for w in \"$@\"; do printf '|%s' \"$w\"; done;"
    " echo; } >> arc.log\n"
    "if [ -f arc.status ]; then exit \"$(cat arc.status)\"; fi\n"
    "bundle=\n"
    "for w in \"$@\"; do\n"
    "  case $w in -OCT|M|-move|/D) continue ;; esac\n"
    "  if [ -z \"$bundle\" ]; then bundle=$w; continue; fi\n"
    "  cat \"$w\" >> \"$bundle\" && rm -f \"$w\"\n"
    "done\n";

// A system 1:100/1 in zone 1 with the three stand-in archivers in its working directory.
struct site {
  scratch_dir dir;
  std::string hold;
  explicit site(const std::string& hold_dir = "Out") : hold(hold_dir) {
    dir.write("Velmo.Prm", param_file_v16({{1, 100, 1}}));
    dir.mkdir("Msg");
    dir.mkdir(hold);
    for (const char* name : {"ARCA", "PKARC", "zoo"}) {
      dir.write(name, STAND_IN);
      ::chmod(dir.at(name).c_str(), 0755);
    }
  }
  run_result run(const std::string& route, const std::vector<std::string>& more = {},
                 const std::vector<std::string>& env = {}) const {
    dir.write("Route.Ctl", route);
    std::vector<std::string> args = {"-iVelmo.Prm", "-mMsg", "-h" + hold,
                                     "-z1",         "-q",    "-cRoute.Ctl"};
    args.insert(args.end(), more.begin(), more.end());
    return run_zarn(args, dir.path(), env);
  }
  // The archiver runs, each as its words.
  std::vector<std::vector<std::string>> log() const {
    std::vector<std::vector<std::string>> runs;
    std::istringstream in(dir.read("arc.log"));
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> words;
      std::istringstream w(line);
      std::string word;
      while (std::getline(w, word, '|')) words.push_back(word);
      runs.push_back(words);
    }
    return runs;
  }
  // The host path of a file in the hold directory, as the archiver and the mailer get it.
  std::string host(const std::string& name) const { return dir.at(hold + "/" + name); }
  void put(const std::string& name, const std::string& bytes) const {
    dir.write(hold + "/" + name, bytes);
  }
  std::string get(const std::string& name) const { return dir.read(hold + "/" + name); }
  bool has(const std::string& name) const { return dir.exists(hold + "/" + name); }
};

std::string packet(const std::string& who) { return "packet for " + who + "\n"; }

// The number of a temporary packet path ("<dir>/0123abcd.pkt"), or -1 when the name is
// not eight lower-case hexadecimal digits and ".pkt".
long long temp_number(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  if (name.size() != 12 || name.substr(8) != ".pkt") return -1;
  for (size_t i = 0; i < 8; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(name[i]))
      return -1;
  return std::stoll(name.substr(0, 8), nullptr, 16);
}

std::string temp_name(unsigned long long number) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08llx.pkt", number & 0xffffffffULL);
  return buf;
}

// Our 100/1 minus 2/3 and minus 5/6.
const std::string BUNDLE_2_3 = "0062fffe";
const std::string BUNDLE_5_6 = "005ffffb";

}  // namespace

TEST(Arcmail, ArchiversGetTheirWordsWithHostPaths) {
  struct row {
    const char* route;
    std::vector<std::string> more;
    std::vector<std::string> before;  // words before the packet paths
    std::vector<std::string> after;   // words after them
    const char* flow;                 // where the bundle is listed
  };
  const row rows[] = {
      {"arccm 2/3\n", {}, {"ARCA", "B"}, {"/D"}, "00020003.CLO"},
      {"archold 2/3\n", {"-a"}, {"PKARC", "-OCT", "M", "B"}, {}, "00020003.HLO"},
      {"zoodirect 2/3\n", {}, {"zoo", "-move", "B"}, {}, "00020003.DLO"},
      {"z1cm 2/3\n", {"-a"}, {"zoo", "-move", "B"}, {}, "00020003.CLO"},
      {"onedirect 2/3\n", {"-a"}, {"PKARC", "-OCT", "M", "B"}, {}, "00020003.DLO"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.route);
    site s;
    s.put("00020003.OUT", packet("2/3"));
    long long first = (long long)(std::time(nullptr)) * 32;
    run_result res = s.run(r.route, r.more);
    long long last = (long long)(std::time(nullptr)) * 32;
    EXPECT_EQ(res.status, 0) << res.out << res.err;

    auto log = s.log();
    ASSERT_EQ(log.size(), 1u) << res.out;
    const std::vector<std::string>& words = log[0];
    ASSERT_EQ(words.size(), r.before.size() + 1 + r.after.size());
    const std::string bundle = s.host(BUNDLE_2_3 + ".MO1");
    for (size_t i = 0; i < r.before.size(); ++i)
      EXPECT_EQ(words[i], r.before[i] == std::string("B") ? bundle : r.before[i]);
    const std::string& temp = words[r.before.size()];
    EXPECT_EQ(temp.substr(0, temp.rfind('/') + 1), s.host(""));
    // The first temporary name of a run is the clock times 32.
    long long n = temp_number(temp);
    EXPECT_GE(n, first & 0xffffffff) << temp;
    EXPECT_LE(n, last & 0xffffffff) << temp;
    for (size_t i = 0; i < r.after.size(); ++i)
      EXPECT_EQ(words[r.before.size() + 1 + i], r.after[i]);

    EXPECT_EQ(s.get(BUNDLE_2_3 + ".MO1"), packet("2/3"));
    EXPECT_FALSE(s.has("00020003.OUT"));
    EXPECT_EQ(s.get(r.flow), "#" + bundle + "\r\n");
  }
}

TEST(Arcmail, TemporaryNamesCountUpAndPassOverTakenNames) {
  site s;
  s.put("00020003.OUT", packet("2/3"));
  s.put("00020004.OUT", packet("2/4"));
  s.put("00020005.OUT", packet("2/5"));
  // Leftovers of an earlier run in the same second hold every name the clock gives.
  long long now = std::time(nullptr);
  std::map<std::string, std::string> taken;
  for (long long t = now - 1; t <= now + 5; ++t) {
    taken[temp_name(t * 32)] = "left " + std::to_string(t);
    s.put(temp_name(t * 32), taken[temp_name(t * 32)]);
  }
  run_result res = s.run("arccm 2/3 2/4 2/5\n");
  EXPECT_EQ(res.status, 0) << res.out << res.err;
  auto log = s.log();
  ASSERT_EQ(log.size(), 1u);
  ASSERT_EQ(log[0].size(), 6u);  // ARCA, the bundle, three packets, /D
  long long first = temp_number(log[0][2]);
  EXPECT_EQ((first - 1) % 32, 0) << log[0][2];
  EXPECT_EQ(temp_number(log[0][3]), first + 1);
  EXPECT_EQ(temp_number(log[0][4]), first + 2);
  for (const auto& [name, bytes] : taken) EXPECT_EQ(s.get(name), bytes) << name;
  EXPECT_EQ(s.get(BUNDLE_2_3 + ".MO1"), packet("2/3") + packet("2/4") + packet("2/5"));
}

TEST(Arcmail, BundleNames) {
  struct row {
    const char* name;
    std::map<std::string, std::string> before;  // bundle extension -> content
    bool old_names;
    const char* used;
    const char* line;     // the console line that names it
    const char* deleted;  // the truncated bundle deleted, if any
  };
  const row rows[] = {
      {"none", {}, false, "MO1", "New archive `Out\\0062fffe.MO1'\n", nullptr},
      {"none, old names", {}, true, "MO1", "New archive `Out\\0062fffe.MO1'\n", nullptr},
      {"one with data",
       {{"MO3", "x"}},
       false,
       "MO3",
       "Adding bundle to `Out\\0062fffe.MO3'\n",
       nullptr},
      {"SU before MO",
       {{"SU5", "x"}, {"MO1", "y"}},
       false,
       "SU5",
       "Adding bundle to `Out\\0062fffe.SU5'\n",
       nullptr},
      {"truncated MO1",
       {{"MO1", ""}},
       false,
       "MO2",
       "Deleting old truncated `Out\\0062fffe.MO1'\n",
       "MO1"},
      {"truncated MO9",
       {{"MO9", ""}},
       false,
       "MO0",
       "Deleting old truncated `Out\\0062fffe.MO9'\n",
       "MO9"},
      {"truncated MO0",
       {{"MO0", ""}},
       false,
       "TU1",
       "Deleting old truncated `Out\\0062fffe.MO0'\n",
       "MO0"},
      {"truncated MO0, old names",
       {{"MO0", ""}},
       true,
       "MO1",
       "Deleting old truncated `Out\\0062fffe.MO0'\n",
       "MO0"},
      {"truncated SA0",
       {{"SA0", ""}},
       false,
       "SU1",
       "Deleting old truncated `Out\\0062fffe.SA0'\n",
       "SA0"},
      {"truncated WE0, old names",
       {{"WE0", ""}},
       true,
       "MO1",
       "Deleting old truncated `Out\\0062fffe.WE0'\n",
       "WE0"},
      {"truncated before one with data",
       {{"MO4", ""}, {"TU1", "x"}},
       false,
       "MO5",
       "Deleting old truncated `Out\\0062fffe.MO4'\n",
       "MO4"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    site s;
    for (const auto& [ext, content] : r.before) s.put(BUNDLE_2_3 + "." + ext, content);
    s.put("00020003.OUT", packet("2/3"));
    std::vector<std::string> more;
    if (r.old_names) more.push_back("-o");
    run_result res = s.run("arccm 2/3\n", more);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_TRUE(contains_text(res.out, "\nArchive is to 1:2/3\n")) << res.out;
    EXPECT_TRUE(contains_text(res.out, r.line)) << res.out;
    auto log = s.log();
    ASSERT_EQ(log.size(), 1u);
    const std::string used = BUNDLE_2_3 + "." + r.used;
    EXPECT_EQ(log[0][1], s.host(used));
    if (r.deleted) {
      EXPECT_FALSE(s.has(BUNDLE_2_3 + "." + r.deleted));
    }
    std::string before = r.before.count(r.used) ? r.before.at(r.used) : "";
    EXPECT_EQ(s.get(used), before + packet("2/3"));
  }
}

TEST(Arcmail, NewFlowFileListsTheBundleByItsHostPath) {
  site s;
  s.put("00020003.OUT", packet("2/3"));
  run_result res = s.run("arccm 2/3\n");
  EXPECT_EQ(res.status, 0);
  EXPECT_TRUE(contains_text(res.out, "New FLO file `Out\\00020003.CLO' for 1:2/3\n"))
      << res.out;
  EXPECT_EQ(s.get("00020003.CLO"), "#" + s.host(BUNDLE_2_3 + ".MO1") + "\r\n");
}

TEST(Arcmail, ExistingFlowFileKeepsItsLinesAndGetsTheBundleLine) {
  struct row {
    const char* name;
    std::string before;
    std::string kept;  // what comes before the bundle line afterwards
  };
  const row rows[] = {
      {"lines", "C:\\A.TXT\r\n^C:\\B.TXT\r\n", "C:\\A.TXT\r\n^C:\\B.TXT\r\n"},
      {"last line without a line end", "C:\\A.TXT", "C:\\A.TXT\r\n"},
      {"empty", "", ""},
      // a DOS tool's Ctrl-Z ends the text: the line goes in its place
      {"ending in Ctrl-Z", "C:\\A.TXT\r\n\x1a", "C:\\A.TXT\r\n"},
      {"last line without a line end, then Ctrl-Z", "C:\\A.TXT\x1a\x1a", "C:\\A.TXT\r\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    site s;
    s.put("00020003.CLO", r.before);
    s.put("00020003.OUT", packet("2/3"));
    run_result res = s.run("arccm 2/3\n");
    EXPECT_EQ(res.status, 0);
    EXPECT_FALSE(contains_text(res.out, "New FLO file")) << res.out;
    EXPECT_EQ(s.get("00020003.CLO"), r.kept + "#" + s.host(BUNDLE_2_3 + ".MO1") + "\r\n");
  }
}

TEST(Arcmail, ABundleListedInAnotherLetterCaseIsNotListedAgain) {
  site s;
  s.put(BUNDLE_2_3 + ".MO1", "earlier");
  std::string listed = "#" + s.host(BUNDLE_2_3 + ".MO1");
  platform::upper_case(listed);
  const std::string before = "C:\\A.TXT\r\n" + listed + "\r\n";
  s.put("00020003.CLO", before);
  s.put("00020003.OUT", packet("2/3"));
  run_result res = s.run("arccm 2/3\n");
  EXPECT_EQ(res.status, 0);
  EXPECT_TRUE(contains_text(res.out, "File already listed for transmission.  \n"))
      << res.out;
  EXPECT_EQ(s.get("00020003.CLO"), before);
  EXPECT_EQ(s.get(BUNDLE_2_3 + ".MO1"), "earlier" + packet("2/3"));
}

// The hold path holds a blank, and so does every bundle line: the line Zarn wrote is
// still known for its own, within a run (a long hold path gives an archiver run per
// packet) and in the next.
TEST(Arcmail, AHoldPathWithABlankListsTheBundleOnceOverTwoRuns) {
  site s("z b/out");
  const std::string bundle_line = "#" + s.host(BUNDLE_2_3 + ".MO1") + "\r\n";
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    s.put("00020003.OUT", packet("2/3 " + std::to_string(run)));
    s.put("00020004.OUT", packet("2/4 " + std::to_string(run)));
    s.dir.write("Route.Ctl", "arccm 2/3 2/4\n");
    run_result res = run_zarn({"-iVelmo.Prm", "-mMsg", "-h" + s.dir.at("z b/out") + "/",
                               "-z1", "-q", "-cRoute.Ctl"},
                              s.dir.path());
    EXPECT_EQ(res.status, 0) << res.out << res.err;
    EXPECT_EQ(s.get("00020003.CLO"), bundle_line) << res.out;
    EXPECT_FALSE(s.has("00020003.OUT"));
    EXPECT_FALSE(s.has("00020004.OUT"));
  }
  std::string bundle = s.get(BUNDLE_2_3 + ".MO1");
  for (const char* p : {"2/3 1", "2/4 1", "2/3 2", "2/4 2"})
    EXPECT_TRUE(contains_text(bundle, packet(p))) << p;
}

TEST(Arcmail, APathWithoutItsOneCharacterPrefixDoesNotListTheBundle) {
  site s;
  s.put(BUNDLE_2_3 + ".MO1", "earlier");
  const std::string line = s.host(BUNDLE_2_3 + ".MO1");
  s.put("00020003.CLO", line + "\r\n");
  s.put("00020003.OUT", packet("2/3"));
  run_result res = s.run("arccm 2/3\n");
  EXPECT_EQ(res.status, 0);
  EXPECT_FALSE(contains_text(res.out, "already listed")) << res.out;
  EXPECT_EQ(s.get("00020003.CLO"), line + "\r\n#" + line + "\r\n");
}

// arcaddcm on a target without a bundle: add mode goes off, so the plain flow file,
// which the flavour step left alone in add mode, is moved into the crash flow file.
TEST(Arcmail, AddModeWithoutABundleListsItAndMovesThePlainFlowFileIn) {
  site s;
  s.put("00020003.FLO", "C:\\F.TXT\r\nC:\\G.TXT\r\n");
  s.put("00020003.CLO", "C:\\C.TXT\r\n");
  s.put("00020003.OUT", packet("2/3"));
  run_result res = s.run("arcaddcm 2/3\n");
  EXPECT_EQ(res.status, 0);
  EXPECT_FALSE(contains_text(res.out, "Add mode for")) << res.out;
  EXPECT_FALSE(s.has("00020003.FLO"));
  EXPECT_EQ(s.get("00020003.CLO"), "C:\\C.TXT\r\nC:\\F.TXT\r\nC:\\G.TXT\r\n#" +
                                       s.host(BUNDLE_2_3 + ".MO1") + "\r\n");
}

TEST(Arcmail, AddModeWithABundleLeavesTheFlowFilesAlone) {
  site s;
  s.put(BUNDLE_2_3 + ".MO1", "earlier");
  s.put("00020003.FLO", "C:\\F.TXT\r\n");
  s.put("00020003.OUT", packet("2/3"));
  run_result res = s.run("arcaddcm 2/3\n");
  EXPECT_EQ(res.status, 0);
  EXPECT_TRUE(contains_text(res.out, "Add mode for 1:2/3\n")) << res.out;
  EXPECT_EQ(s.get(BUNDLE_2_3 + ".MO1"), "earlier" + packet("2/3"));
  EXPECT_EQ(s.get("00020003.FLO"), "C:\\F.TXT\r\n");
  EXPECT_FALSE(s.has("00020003.CLO"));
}

// With a hold path of 12 characters a list takes two temporary paths: 12 + 24 + 25 + 30
// is not more than 100, 12 + 24 + 50 + 30 is.
TEST(Arcmail, TheListIsPackedBeforeItPassesOneHundredCharacters) {
  site s("Outbounddir");
  s.put("00020003.OUT", packet("2/3"));
  s.put("00020004.OUT", packet("2/4"));
  s.put("00020005.OUT", packet("2/5"));
  run_result res = s.run("arccm 2/3 2/4 2/5\n");
  EXPECT_EQ(res.status, 0);
  auto log = s.log();
  ASSERT_EQ(log.size(), 2u) << res.out;
  EXPECT_EQ(log[0].size(), 5u);  // ARCA, the bundle, two packets, /D
  EXPECT_EQ(log[1].size(), 4u);
  EXPECT_EQ(log[0][1], log[1][1]);
  EXPECT_TRUE(contains_text(res.out, "File already listed for transmission.  \n"))
      << res.out;
  EXPECT_EQ(s.get("00020003.CLO"), "#" + s.host(BUNDLE_2_3 + ".MO1") + "\r\n");
  EXPECT_EQ(s.get(BUNDLE_2_3 + ".MO1"), packet("2/3") + packet("2/4") + packet("2/5"));
}

// A node with a normal flow file of its own keeps its packet unless the address shares
// the target's net or node.
TEST(Arcmail, FlowCheckPassesPacketsOver) {
  site s;
  s.put("00020003.OUT", packet("2/3"));
  s.put("00020004.OUT", packet("2/4"));
  s.put("00020004.FLO", "");
  s.put("00050003.OUT", packet("5/3"));
  s.put("00050003.FLO", "");
  s.put("00050006.OUT", packet("5/6"));
  s.put("00050006.FLO", "");
  run_result res = s.run("arccm 2/3 2/4 5/3 5/6\n");
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(s.get(BUNDLE_2_3 + ".MO1"), packet("2/3") + packet("2/4") + packet("5/3"));
  EXPECT_EQ(s.get("00050006.OUT"), packet("5/6"));
  EXPECT_FALSE(s.has("00020004.OUT"));
}

// "others" shares neither the target's net nor its node, whatever address stands
// before it on the line: a node with a flow file of its own keeps its packet.
TEST(Arcmail, OthersAfterTheTargetPassesOverNodesWithTheirOwnFlowFile) {
  site s;
  s.put("00020003.OUT", packet("2/3"));
  s.put("00050006.OUT", packet("5/6"));
  s.put("00050006.FLO", "");
  s.put("00070008.OUT", packet("7/8"));
  run_result res = s.run("arccm 2/3 others\n");
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(s.get(BUNDLE_2_3 + ".MO1"), packet("2/3") + packet("7/8"));
  EXPECT_EQ(s.get("00050006.OUT"), packet("5/6"));
}

// The bundle is listed only when it is there after the archiver ran: an archiver that
// failed is reported, and so is one that exited with 0 but made no bundle.
TEST(Arcmail, AFailingOrMissingArchiverIsReportedAndTheBundleListedOnlyWhenItIsThere) {
  struct row {
    const char* name;
    bool remove_archiver;
    const char* status;  // arc.status, or nullptr
    std::vector<std::string> env;
    const char* err;
    bool bundle_before;  // the bundle holds mail of an earlier run
  };
  const std::string NOT_MADE =
      "\nNo bundle `Out\\" + BUNDLE_2_3 + ".MO1' was made: not listed\n";
  const row rows[] = {
      {"exit status 3", false, "3", {}, "\nARC err#3\n", false},
      {"no archiver", true, nullptr, {"PATH=/nonexistent"}, "\nARC err#-1\n", false},
      {"exit status 0, nothing taken", false, "0", {}, NOT_MADE.c_str(), false},
      {"exit status 3, a bundle there", false, "3", {}, "\nARC err#3\n", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    site s;
    if (r.remove_archiver) ::unlink(s.dir.at("ARCA").c_str());
    if (r.status) s.dir.write("arc.status", r.status);
    s.put("00020003.OUT", packet("2/3"));
    if (r.bundle_before) s.put(BUNDLE_2_3 + ".MO1", packet("2/3"));
    run_result res = s.run("arccm 2/3\n", {}, r.env);
    EXPECT_EQ(res.status, 2);
    EXPECT_TRUE(contains_text(res.out, r.err)) << res.out;
    if (r.bundle_before) {
      EXPECT_EQ(s.get("00020003.CLO"), "#" + s.host(BUNDLE_2_3 + ".MO1") + "\r\n");
    } else {
      EXPECT_FALSE(s.has("00020003.CLO"));
    }
    // The packet the archiver did not take is back under its own name, where the next
    // run finds it; no temporary packet is left behind.
    EXPECT_EQ(s.get("00020003.OUT"), packet("2/3"));
    int temps = 0;
    for (const auto& [name, bytes] : s.dir.snapshot(s.hold))
      if (temp_number(s.host(name)) >= 0) ++temps;
    EXPECT_EQ(temps, 0);
  }
}

TEST(Arcmail, FirstAddressNamingAGroupIsRefused) {
  for (const char* specifier :
       {"all", "world", "others", "ournet", "2/all", "2/others", "net2"}) {
    SCOPED_TRACE(specifier);
    site s;
    s.put("00020003.OUT", packet("2/3"));
    s.put("00020003.FLO", "");
    run_result res = s.run("; bundles\narccm " + std::string(specifier) + " 2/3\n");
    EXPECT_EQ(res.status, 2);  // a route line that could not be run
    EXPECT_TRUE(contains_text(
        res.out, "ERR: can't use `ALL' or `OTHERS' in ARC statement , line 2\n"))
        << res.out;
    EXPECT_TRUE(s.log().empty());
    EXPECT_TRUE(s.has("00020003.OUT"));
    EXPECT_TRUE(s.has("00020003.FLO"));
  }
}

TEST(Arcmail, ContinuationLineBundlesForTheTargetBefore) {
  site s;
  s.put("00020003.OUT", packet("2/3"));
  s.put("00020004.OUT", packet("2/4"));
  s.put("00050006.OUT", packet("5/6"));
  run_result res = s.run("arccm 2/3\n2/all 5/6\n");
  EXPECT_EQ(res.status, 0);
  auto log = s.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1][1], s.host(BUNDLE_2_3 + ".MO1"));
  EXPECT_EQ(log[1].size(), 5u);  // 2/4 and 5/6
  EXPECT_FALSE(s.has("00020004.OUT"));
  EXPECT_FALSE(s.has("00050006.OUT"));
}

TEST(Arcmail, OneBundlePerNode) {
  site s;
  s.put("00020003.OUT", packet("2/3"));
  s.put("00050006.OUT", packet("5/6"));
  run_result res = s.run("onecm all\n");
  EXPECT_EQ(res.status, 0);
  EXPECT_TRUE(contains_text(res.out, "\rONE     1:2/3")) << res.out;
  EXPECT_TRUE(contains_text(res.out, "\rONE     1:5/6")) << res.out;
  // The one-node commands name the crash flow file by their own code letter.
  EXPECT_TRUE(contains_text(res.out, "New FLO file `Out\\00020003.cLO' for 1:2/3\n"))
      << res.out;
  EXPECT_EQ(s.log().size(), 2u);
  EXPECT_EQ(s.get(BUNDLE_2_3 + ".MO1"), packet("2/3"));
  EXPECT_EQ(s.get(BUNDLE_5_6 + ".MO1"), packet("5/6"));
  EXPECT_EQ(s.get("00020003.CLO"), "#" + s.host(BUNDLE_2_3 + ".MO1") + "\r\n");
  EXPECT_EQ(s.get("00050006.CLO"), "#" + s.host(BUNDLE_5_6 + ".MO1") + "\r\n");
}

TEST(Arcmail, OneOthersPassesOurNetOverButGivesItTheFlavour) {
  site s;
  s.put("00640002.OUT", packet("100/2"));
  s.put("00640002.FLO", "C:\\A.TXT\r\n");
  s.put("00020003.OUT", packet("2/3"));
  s.put("00020003.FLO", "C:\\B.TXT\r\n");
  run_result res = s.run("onehold others\n");
  EXPECT_EQ(res.status, 0);
  auto log = s.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0][1], s.host(BUNDLE_2_3 + ".MO1"));
  EXPECT_EQ(s.get("00640002.OUT"), packet("100/2"));
  EXPECT_EQ(s.get("00640002.HLO"), "C:\\A.TXT\r\n");
  EXPECT_EQ(s.get("00020003.HLO"),
            "C:\\B.TXT\r\n#" + s.host(BUNDLE_2_3 + ".MO1") + "\r\n");
}

// A packet that cannot be moved away is found again by every restart of the walk; the
// node is handled once and the command ends.
TEST(Arcmail, OneNodeWhosePacketCannotBeMovedIsHandledOnce) {
  site s;
  s.put("00020003.OUT", packet("2/3"));
  run_result res = s.run("onecm all\n", {}, {"ZARN_TEST_FAULT=rename:1:EACCES"});
  EXPECT_EQ(res.status, 2);
  EXPECT_TRUE(contains_text(res.err, "Can't rename: ")) << res.err;
  EXPECT_TRUE(s.log().empty());
  EXPECT_EQ(s.get("00020003.OUT"), packet("2/3"));
}

TEST(Arcmail, RouteToListsItsBundleByItsFlavour) {
  struct row {
    const char* route;
    const char* flow;
  };
  const row rows[] = {
      {"route-to 2/3\n", "00020003.FLO"},
      {"arccm 7/8\nroute-to 2/3\n", "00020003.CLO"},
      {"archold 7/8\nroute-to 2/3\n", "00020003.HLO"},
      {"uncm 7/8\nroute-to 2/3\n", "00020003.FLO"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.route);
    site s;
    s.put("00020003.OUT", packet("2/3"));
    run_result res = s.run(r.route);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(s.get(r.flow), "#" + s.host(BUNDLE_2_3 + ".MO1") + "\r\n") << res.out;
    EXPECT_EQ(s.dir.list(s.hold),
              (std::vector<std::string>{r.flow, BUNDLE_2_3 + ".MO1"}));
  }
}

// The plain flow file is route-to's own when no flavour is set: it keeps its lines.
TEST(Arcmail, RouteToWithoutAFlavourKeepsThePlainFlowFile) {
  site s;
  s.put("00020003.FLO", "C:\\F.TXT\r\n");
  s.put("00020003.OUT", packet("2/3"));
  run_result res = s.run("route-to 2/3\n");
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(s.get("00020003.FLO"),
            "C:\\F.TXT\r\n#" + s.host(BUNDLE_2_3 + ".MO1") + "\r\n");
}

}  // namespace zarn::test
