// A node run unattended on Linux: own addresses in Zarn.CFG, the run log, the exit
// status, a hold path with a trailing slash and byte-order marks.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run/settings.h"
#include "support/e2e.h"

namespace zarn::test {

namespace {

// The lines of a run log, each taken apart into its mark, process id and text.
struct log_entry {
  char mark = 0;
  std::string pid, text;
};

std::vector<log_entry> read_log(const std::string& content) {
  static const std::regex stamped(
      "([+!]) [0-3][0-9] (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
      "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] \\[([0-9]+)\\] ([^\r]+)");
  std::vector<log_entry> entries;
  EXPECT_TRUE(content.empty() || content.back() == '\n');
  std::istringstream in(content);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, stamped)) << line;
    if (!m.empty()) entries.push_back({m[1].str()[0], m[3].str(), m[4].str()});
  }
  return entries;
}

bool has_entry(const std::vector<log_entry>& log, char mark, const std::string& text) {
  for (const log_entry& e : log)
    if (e.mark == mark && e.text == text) return true;
  return false;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

const std::regex END_LINE(
    "END, [0-9]+ messages packed \\([0-9]+ normal, [0-9]+ crash, [0-9]+ hold, [0-9]+ "
    "direct\\), [0-9]+ files renamed, [0-9]+ bundles made, [0-9]+ failures, [0-9]+ s, "
    "exit status ([0-9]+)");

// Every file of the outbound and the message directory; packet dates, which differ
// from run to run, are blanked.
std::map<std::string, std::string> outcome(const scratch_dir& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& d : {std::string("Out"), std::string("Msg")})
    for (auto& [name, bytes] : dir.snapshot(d)) {
      std::string b = bytes;
      if (name.size() > 2 && name.compare(name.size() - 2, 2, "UT") == 0 &&
          b.size() >= 16)
        b.replace(4, 12, 12, '\0');
      files[d + "/" + name] = b;
    }
  return files;
}

// The console lines that differ only by where the addresses came from.
std::string without_config_lines(const std::string& out) {
  std::string kept;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Reading Zarn.CFG", 0) != 0 && line.rfind("Info path:", 0) != 0)
      kept += line + "\n";
  return kept;
}

}  // namespace

TEST(LinuxNode, AddressesInZarnCfgPackAndRouteAsTheParameterFile) {
  const std::string route = "sched a\nnormcm 2/4\npoll 3/7\n";
  auto fill = [](const scratch_dir& dir) {
    stored_message to_3;
    dir.write("Msg/1.MSG", to_3.bytes());
    stored_message to_4;
    to_4.dest_node = 4;
    dir.write("Msg/2.MSG", to_4.bytes());
    stored_message to_us;  // to our second address: left alone
    to_us.dest_net = 200;
    to_us.dest_node = 5;
    dir.write("Msg/3.MSG", to_us.bytes());
    stored_message crash;
    crash.attribute = 0x0002;
    dir.write("Msg/4.MSG", crash.bytes());
  };

  zarn_site with_prm({{1, 100, 1}, {1, 200, 5}});
  with_prm.quiet = false;
  fill(with_prm.dir);
  run_result a = with_prm.run(route, {"-sA"});

  scratch_dir cfg;
  cfg.mkdir("Msg");
  cfg.mkdir("Out");
  cfg.write("Zarn.CFG",
            "address 1:100/1\naddress 1:200/5\nmessagepath Msg\nholdpath Out\n"
            "routefile Route.Ctl\n");
  cfg.write("Route.Ctl", route);
  fill(cfg);
  run_result b = run_zarn({"-sA"}, cfg.path());

  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(b.status, 0);
  EXPECT_TRUE(contains_text(b.out, "Primary address is 1:100/1\n")) << b.out;
  EXPECT_EQ(without_config_lines(b.out), without_config_lines(a.out));
  auto packed = outcome(cfg);
  EXPECT_EQ(packed, outcome(with_prm.dir));
  // The run did its work: packets for 2/3 and (made crash) 2/4, a poll for 3/7, and
  // the message to our second address still waiting.
  EXPECT_EQ(packed.count("Out/00020003.OUT") + packed.count("Out/00020004.CUT") +
                packed.count("Out/00030007.FLO"),
            3u);
  EXPECT_EQ(packed.count("Out/00c80005.OUT"), 0u);
}

TEST(LinuxNode, LogOfARunWithFailures) {
  zarn_site site;
  site.quiet = false;
  stored_message m;
  site.dir.write("Msg/1.MSG", m.bytes());
  site.dir.write("Msg/2.MSG", m.bytes());
  site.dir.write("Out/00020003.NOT", "held back before");  // leave cannot rename onto it
  site.dir.write("Zarn.CFG", "logfile zarn.log\n");
  site.dir.write("Pre.Ctl", "password 1:2/3 secret1\n");
  const std::string route = "sched a\npassword 2/4 topsecret\nleave 2/3\n";

  run_result r = site.run(route, {"-pPre.Ctl", "-sa"});
  // The run goes through to its end; the failed rename makes it 2 once the route
  // commands count their failures.
  EXPECT_TRUE(r.status == 0 || r.status == 2) << r.status;
  // The password is in the packet, and nowhere in the log.
  EXPECT_TRUE(contains_text(site.dir.read("Out/00020003.OUT"), "SECRET1"));
  std::string content = site.dir.read("zarn.log");
  EXPECT_FALSE(contains_text(upper(content), "SECRET")) << content;
  EXPECT_FALSE(contains_text(content, "\r"));

  std::vector<log_entry> log = read_log(content);
  ASSERT_GE(log.size(), 3u) << content;
  for (const log_entry& e : log) EXPECT_EQ(e.pid, log.front().pid);
  EXPECT_EQ(log.front().text,
            std::string("BEGIN, Zarn ") + ZARN_VERSION + ", schedule A");
  std::smatch end;
  ASSERT_TRUE(std::regex_match(log.back().text, end, END_LINE)) << log.back().text;
  EXPECT_EQ(end[1].str(), std::to_string(r.status));

  // What the console showed, in whole lines: the banner, the report, the packer's
  // destination line with its last message number, the route file's lines, and the
  // failure with the system's text, marked.
  EXPECT_TRUE(has_entry(log, '+', r.err.substr(0, r.err.find('\n')))) << content;
  EXPECT_TRUE(has_entry(log, '+', "Zarn processing schedule 'A' with")) << content;
  EXPECT_TRUE(has_entry(log, '+', "Primary address is 1:100/1")) << content;
  EXPECT_TRUE(has_entry(log, '+', "Scanning mail area...")) << content;
  EXPECT_TRUE(has_entry(log, '+', "2     ... To: 1:2/3 (NORM)")) << content;
  EXPECT_TRUE(has_entry(log, '+', "LEAVE 1:2/3")) << content;
  EXPECT_TRUE(has_entry(log, '!', "can't rename: File exists")) << content;
  EXPECT_TRUE(contains_text(r.err, "can't rename: File exists\n"));

  // The next run appends to the same file.
  site.dir.write("Msg/3.MSG", m.bytes());
  r = site.run("", {"-sb"});
  std::vector<log_entry> both = read_log(site.dir.read("zarn.log"));
  ASSERT_GT(both.size(), log.size());
  for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(both[i].text, log[i].text);
  EXPECT_EQ(both[log.size()].text,
            std::string("BEGIN, Zarn ") + ZARN_VERSION + ", schedule B");
  EXPECT_TRUE(std::regex_match(both.back().text, END_LINE));
}

TEST(LinuxNode, LogOfARunStoppedEarly) {
  struct row {
    const char* name;
    std::string config;
    std::vector<std::string> args;
    std::vector<std::string> failures;  // the lines marked '!', the end line aside
  };
  const row rows[] = {
      {"configuration error",
       "logfile zarn.log\nbogus\n",
       {"-z1"},
       {"Reading Zarn.CFG file..Error (line 2)",
        "Unknown command \"bogus\" in ZARN.CFG file"}},
      {"parameter file missing",
       "logfile zarn.log\n",
       {"-iNone.Prm", "-mMsg", "-hOut"},
       {"Could not open 'None.Prm' - exiting"}},
      {"no hold path",
       "logfile zarn.log\n",
       {"-iVelmo.Prm", "-mMsg"},
       {"No HOLD PATH specified."}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    zarn_site site;
    site.dir.write("Zarn.CFG", r.config);
    run_result res = run_zarn(r.args, site.dir.path());
    EXPECT_EQ(res.status, 1);
    std::vector<log_entry> log = read_log(site.dir.read("zarn.log"));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.front().text.rfind("BEGIN, Zarn ", 0), 0u);
    std::vector<std::string> marked;
    for (const log_entry& e : log)
      if (e.mark == '!') marked.push_back(e.text);
    ASSERT_FALSE(marked.empty());
    std::smatch end;
    ASSERT_TRUE(std::regex_match(marked.back(), end, END_LINE)) << marked.back();
    EXPECT_EQ(end[1].str(), "1");
    marked.pop_back();
    EXPECT_EQ(marked, r.failures);
  }
}

TEST(LinuxNode, CleanRunEndsWithStatusZero) {
  zarn_site site;
  stored_message m;
  site.dir.write("Msg/1.MSG", m.bytes());
  site.dir.write("Zarn.CFG", "logfile zarn.log\n");
  run_result r = site.run("poll 2/3\n");
  EXPECT_EQ(r.status, 0);
  std::vector<log_entry> log = read_log(site.dir.read("zarn.log"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().mark, '+');
  std::smatch end;
  ASSERT_TRUE(std::regex_match(log.back().text, end, END_LINE)) << log.back().text;
  EXPECT_EQ(end[1].str(), "0");
  for (const log_entry& e : log) EXPECT_EQ(e.mark, '+') << e.text;
}

TEST(LinuxNode, NoLogUnlessOneIsNamed) {
  zarn_site site;
  auto before = site.dir.list();
  run_result r = site.run("poll 2/3\n");
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> after = site.dir.list();
  EXPECT_EQ(after.size(), before.size() + 1);  // Route.Ctl, nothing else
}

TEST(LinuxNode, TrailingSlashOnTheHoldPathFindsTheZoneDirectories) {
  for (bool absolute : {false, true}) {
    SCOPED_TRACE(absolute ? "absolute" : "relative");
    zarn_site site({{1, 100, 1}}, true);
    stored_message m;
    m.dest_net = 5;
    m.dest_node = 6;
    m.text = "\x01INTL 2:5/6 1:100/1\rTo zone 2\r";
    site.dir.write("Msg/1.MSG", m.bytes());
    std::string hold = (absolute ? site.dir.at("Out") : std::string("Out")) + "/";
    run_result r =
        run_zarn({"-iVelmo.Prm", "-mMsg", "-h" + hold, "-z1", "-q"}, site.dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(contains_text(r.out, "Can't create OUT file")) << r.out;
    EXPECT_EQ(site.dir.list("Out.002"), std::vector<std::string>{"00050006.OUT"});
    EXPECT_EQ(site.dir.list("Out"), std::vector<std::string>{});
  }
}

TEST(LinuxNode, ByteOrderMarkBeforeARouteFile) {
  zarn_site site;
  run_result r = site.run("\xEF\xBB\xBFpoll 2/3\r\npoll 2/4\r\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(contains_text(r.out, "Can't figure out")) << r.out;
  EXPECT_EQ(site.dir.list("Out"),
            (std::vector<std::string>{"00020003.FLO", "00020004.FLO"}));
}

// A formed path that does not fit its field: the packer stops the run, a route or
// archive line is refused and the route file goes on; either way the run ends with the
// failure status.
TEST(LinuxNode, AFormedPathTooLongEndsWithTheFailureStatus) {
  struct row {
    const char* name;
    bool message;  // a message to pack for 2/3
    std::string route;
    size_t reports;  // "Path too long" reports at least
  };
  const row rows[] = {
      {"the packer", true, "poll 2/4\n", 1},
      {"leave and send", false, "leave 2/3\nsend 2/3\n", 2},
      {"a flavour change", false, "normcm 2/3\n", 1},
      {"poll", false, "poll 2/4\n", 1},
      {"hostroute", false, "hostroute\n", 1},
      {"an archive line", false, "arccm 2/3\n", 1},
      {"a one-node archive line", false, "onecm 2/3\n", 1},
  };
  // 72 characters with its separator: every node file's name takes it past 79.
  const std::string hold(71, 'o');
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    zarn_site site;
    site.dir.mkdir(hold);
    stored_message m;
    if (r.message) site.dir.write("Msg/1.MSG", m.bytes());
    run_result res = site.run(r.route, {"-h" + hold});
    EXPECT_EQ(res.status, 2) << res.out;
    size_t reports = 0;
    for (size_t at = res.out.find("\nPath too long: "); at != std::string::npos;
         at = res.out.find("\nPath too long: ", at + 1))
      ++reports;
    EXPECT_GE(reports, r.reports) << res.out;
    if (r.message) {
      // The packer stops the run: the message waits, the route file does not run.
      EXPECT_TRUE(contains_text(res.out, "\nCan't create OUT file\n")) << res.out;
      EXPECT_EQ(site.dir.read("Msg/1.MSG"), as_string(m.bytes()));
      EXPECT_FALSE(contains_text(res.out, "POLL")) << res.out;
    }
    EXPECT_TRUE(site.dir.list(hold).empty());
  }
}

}  // namespace zarn::test
