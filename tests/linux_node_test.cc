// A node run unattended on Linux: own addresses in Zarn.CFG, the run log, the exit
// status, a hold path with a trailing slash and byte-order marks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "run/settings.h"
#include "support/delivery.h"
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

const std::regex END_LINE(
    "END, [0-9]+ messages? packed \\([0-9]+ normal, [0-9]+ crash, [0-9]+ hold, [0-9]+ "
    "direct\\), [0-9]+ files? renamed, [0-9]+ bundles? made, [0-9]+ failures?, [0-9]+ s, "
    "exit status ([0-9]+)");

// An END line without the seconds the run took, which vary.
std::string without_seconds(const std::string& end) {
  return std::regex_replace(end, std::regex(", [0-9]+ s, "), ", ");
}

// The lines of the log marked as failures, the END line aside.
std::vector<std::string> failure_lines(const std::vector<log_entry>& log) {
  std::vector<std::string> marked;
  for (const log_entry& e : log)
    if (e.mark == '!' && e.text.rfind("END, ", 0) != 0) marked.push_back(e.text);
  return marked;
}

// Stand-ins for ARCA in a directory of their own, put on PATH by archiver_env: one that
// appends every listed file to the bundle and deletes it, and one that fails.
const char* const GOOD_ARCA =
    "#!/bin/sh\n"
    "bundle=$1; shift\n"
    "for w in \"$@\"; do\n"
    "  [ \"$w\" = /D ] && continue\n"
    "  cat \"$w\" >> \"$bundle\" && rm -f \"$w\"\n"
    "done\n";
const char* const FAILING_ARCA = "#!/bin/sh\necho 'disk full' >&2\nexit 1\n";

std::vector<std::string> archiver_env(const scratch_dir& dir, const char* arca) {
  dir.write("bin/ARCA", arca);
  ::chmod(dir.at("bin/ARCA").c_str(), 0755);
  return {"PATH=" + dir.at("bin") + ":/usr/bin:/bin"};
}

// A packet for 100/1 to net/node holding one message.
std::string packet_for(int net, int node) {
  packed_message m;
  m.dest_net = net;
  m.dest_node = node;
  return packet_bytes(packet_header(100, 1, net, node, {126, 0, 1, 12, 0, 0}), {m});
}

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
    crash.attribute = ATTR_CRASH;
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
  // The run goes through to its end; the failed rename makes it 2.
  EXPECT_EQ(r.status, 2);
  // The password is in the packet, and nowhere in the log.
  EXPECT_TRUE(contains_text(site.dir.read("Out/00020003.OUT"), "SECRET1"));
  std::string content = site.dir.read("zarn.log");
  EXPECT_FALSE(contains_text(platform::upper_cased(content), "SECRET")) << content;
  EXPECT_FALSE(contains_text(content, "\r"));

  std::vector<log_entry> log = read_log(content);
  ASSERT_GE(log.size(), 3u) << content;
  for (const log_entry& e : log) EXPECT_EQ(e.pid, log.front().pid);
  EXPECT_EQ(log.front().text,
            std::string("BEGIN, Zarn ") + ZARN_VERSION + ", schedule A");
  std::smatch end;
  ASSERT_TRUE(std::regex_match(log.back().text, end, END_LINE)) << log.back().text;
  EXPECT_EQ(end[1].str(), std::to_string(r.status));
  EXPECT_EQ(log.back().mark, '!');
  EXPECT_EQ(without_seconds(log.back().text),
            "END, 2 messages packed (2 normal, 0 crash, 0 hold, 0 direct), 0 files "
            "renamed, 0 bundles made, 1 failure, exit status 2");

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
        "Unknown command \"bogus\" in ZARN.CFG file", "Zarn.CFG line 2: bogus"}},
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

// Every kind of failure a run can go on after is marked in the log, and counted; the
// lines of the run's ordinary work are not marked.
TEST(LinuxNode, LogOfARunWithFailuresMarksEveryFailure) {
  zarn_site site;
  site.quiet = false;
  site.dir.write("Zarn.CFG", "logfile zarn.log\n");
  stored_message normal;
  site.dir.write("Msg/1.MSG", normal.bytes());
  stored_message attach;  // one of its two files is missing
  attach.dest_node = 5;
  attach.attribute = ATTR_FILE_ATTACHED | ATTR_LOCAL;
  attach.subject = "ATT.TXT NONE.TXT";
  site.dir.write("Msg/2.MSG", attach.bytes());
  site.dir.write("ATT.TXT", "attached");
  site.dir.write("Out/00020007.OUT", packet_for(2, 7));
  site.dir.write("Out/00030001.OUT", packet_for(3, 1));
  // The prescan file runs before the packer makes any packet: its rename is the first.
  site.dir.write("Pre.Ctl", "password 2/3 prepass\nleave 2/7\n");
  std::vector<std::string> env = archiver_env(site.dir, FAILING_ARCA);
  env.push_back("ZARN_TEST_FAULT=rename:1:EACCES");

  run_result r =
      site.run("password 3/1 routepass\narccm 3/1\npoll 2/9\n", {"-pPre.Ctl"}, env);
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  // The work after the failures was done.
  EXPECT_TRUE(site.dir.exists("Out/00020009.FLO"));
  EXPECT_TRUE(contains_text(site.dir.read("Out/00020003.OUT"), "PREPASS"));

  std::string content = site.dir.read("zarn.log");
  EXPECT_FALSE(contains_text(platform::upper_cased(content), "PREPASS")) << content;
  EXPECT_FALSE(contains_text(platform::upper_cased(content), "ROUTEPASS")) << content;
  std::vector<log_entry> log = read_log(content);
  ASSERT_GE(log.size(), 3u) << content;
  EXPECT_EQ(
      failure_lines(log),
      (std::vector<std::string>{
          "can't rename: " + std::string(std::strerror(EACCES)),
          "2     ... To: 1:2/5           can't find file 'NONE.TXT' - not sent",
          // Cut to the eight characters of the packet header, and said so.
          "Route.Ctl line 1: password longer than 8 characters: password 3/1 ********",
          "ARC err#1",
      }))
      << content;
  EXPECT_TRUE(has_entry(log, '+', "LEAVE 1:2/7")) << content;
  EXPECT_TRUE(has_entry(log, '+', "Archive is to 1:3/1")) << content;
  EXPECT_EQ(log.back().mark, '!');
  EXPECT_EQ(without_seconds(log.back().text),
            "END, 2 messages packed (1 normal, 0 crash, 0 hold, 1 direct), 0 files "
            "renamed, 0 bundles made, 3 failures, exit status 2");
}

// A run that goes through to its end after a failed rename or archiver ends with 2, and
// a clean run of the same commands with 0.
TEST(LinuxNode, ExitStatusAfterAFailedRenameOrArchiverAndAfterACleanRun) {
  struct row {
    const char* name;
    std::string route;
    const char* arca;
    std::string fault;  // ZARN_TEST_FAULT, or ""
    int status;
    std::string said;  // in what the run printed
  };
  const row rows[] = {
      {"clean", "leave 2/3\nsend 2/3\nnormcm 2/4\narccm 3/1\n", GOOD_ARCA, "", 0, ""},
      {"leave's rename fails", "leave 2/3\n", GOOD_ARCA, "rename:1:EACCES", 2,
       "can't rename: " + std::string(std::strerror(EACCES)) + "\n"},
      {"a flavour change's rename fails", "normcm 2/4\n", GOOD_ARCA, "rename:1:EIO", 2,
       "\nCan't rename 'Out\\00020004.OUT' to 'Out\\00020004.CUT'\n"},
      {"the archiver fails", "arccm 3/1\n", FAILING_ARCA, "", 2, "\nARC err#1\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    zarn_site site;
    site.dir.write("Out/00020003.OUT", packet_for(2, 3));
    site.dir.write("Out/00020004.OUT", packet_for(2, 4));
    site.dir.write("Out/00030001.OUT", packet_for(3, 1));
    std::vector<std::string> env = archiver_env(site.dir, r.arca);
    if (!r.fault.empty()) env.push_back("ZARN_TEST_FAULT=" + r.fault);
    // A line after the failure still runs.
    run_result res = site.run(r.route + "poll 2/9\n", {}, env);
    EXPECT_EQ(res.status, r.status) << res.out << res.err;
    EXPECT_TRUE(contains_text(res.out + res.err, r.said)) << res.out << res.err;
    EXPECT_TRUE(site.dir.exists("Out/00020009.FLO"));
    if (r.status == 0) {
      // Nothing but the banner on the error stream.
      EXPECT_EQ(std::count(res.err.begin(), res.err.end(), '\n'), 1) << res.err;
      EXPECT_TRUE(site.dir.exists("Out/00020003.OUT"));  // left and sent back
      EXPECT_TRUE(site.dir.exists("Out/00020004.CUT"));
      EXPECT_FALSE(site.dir.exists("Out/00030001.OUT"));  // in its bundle
      EXPECT_EQ(site.dir.read("Out/00610000.MO1"), packet_for(3, 1));
    }
  }
}

// The END line's totals for a small run: messages by the flavour of their packet, the
// outbound files renamed, the bundles made.
TEST(LinuxNode, TheEndLineCountsWhatTheRunDid) {
  zarn_site site;
  site.dir.write("Zarn.CFG", "logfile zarn.log\n");
  stored_message first, second;  // two normal messages for 2/3
  site.dir.write("Msg/1.MSG", first.bytes());
  site.dir.write("Msg/2.MSG", second.bytes());
  stored_message crash;  // a crash message reopens 2/3's crash packet
  crash.attribute = ATTR_CRASH;
  site.dir.write("Msg/3.MSG", crash.bytes());
  stored_message hold;
  hold.dest_node = 4;
  hold.attribute = ATTR_HOLD;
  site.dir.write("Msg/4.MSG", hold.bytes());
  stored_message attach;  // an attach goes into a direct packet
  attach.dest_node = 5;
  attach.attribute = ATTR_FILE_ATTACHED | ATTR_LOCAL;
  attach.subject = "ATT.TXT";
  site.dir.write("Msg/5.MSG", attach.bytes());
  site.dir.write("ATT.TXT", "attached");
  stored_message request;  // a request is no packed message
  request.dest_node = 8;
  request.attribute = ATTR_FILE_REQUEST;
  request.subject = "FILES.ZIP";
  site.dir.write("Msg/6.MSG", request.bytes());
  site.dir.write("Out/00020006.OUT", packet_for(2, 6));
  site.dir.write("Out/00020007.OUT", packet_for(2, 7));
  site.dir.write("Out/00020007.FLO", "/tmp/file\r\n");
  site.dir.write("Out/00030001.OUT", packet_for(3, 1));

  run_result r = site.run("normhold 2/6\nleave 2/7\narccm 3/1\n", {},
                          archiver_env(site.dir, GOOD_ARCA));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const char* name :
       {"00020003.OUT", "00020003.CUT", "00020004.HUT", "00020005.DUT", "00020006.HUT",
        "00020007.NOT", "00020007.NFO", "00610000.MO1", "00030001.CLO", "00020008.REQ"})
    EXPECT_TRUE(site.dir.exists(std::string("Out/") + name)) << name;
  std::vector<log_entry> log = read_log(site.dir.read("zarn.log"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().mark, '+');
  EXPECT_EQ(without_seconds(log.back().text),
            "END, 5 messages packed (2 normal, 1 crash, 1 hold, 1 direct), 3 files "
            "renamed, 1 bundle made, 0 failures, exit status 0");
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
