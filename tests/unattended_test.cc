// Runs nobody watches: --log-only as cron runs it (silent unless something failed), the
// console written to a file in whole lines, and the run log of the example system, which
// holds every console line once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "netmail/message.h"
#include "support/e2e.h"

namespace zarn::test {

namespace {

// Standard output a file, not taken for a terminal: as under cron.
const std::string NO_TERMINAL = "ZARN_TEST_TERMINAL=";

// The texts of a run log's lines, their stamps checked and cut.
std::vector<std::string> log_texts(const std::string& content, char mark = 0) {
  static const std::regex stamped(
      "([+!]) [0-3][0-9] [A-Z][a-z]{2} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] \\[[0-9]+\\] "
      "(.*)");
  EXPECT_TRUE(content.empty() || content.back() == '\n');
  std::vector<std::string> texts;
  std::istringstream in(content);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, stamped)) << line;
    if (m.empty() || (mark != 0 && m[1].str()[0] != mark)) continue;
    texts.push_back(m[2].str());
  }
  return texts;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Two messages for 2/3, and the log.
void fill(zarn_site& site) {
  site.quiet = false;
  site.message(1, 2, 3);
  site.message(2, 2, 3);
  site.dir.write("Zarn.CFG", "logfile zarn.log\n");
}

}  // namespace

TEST(Unattended, LogOnlyRunWritesNothingWhenNothingFailed) {
  zarn_site site;
  fill(site);
  run_result r = site.run("poll 2/9\n", {"--log-only"}, {NO_TERMINAL});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(site.dir.exists("Out/00020003.OUT"));
  EXPECT_TRUE(site.dir.exists("Out/00020009.FLO"));
  // What the console would have shown is in the log.
  std::vector<std::string> log = log_texts(site.dir.read("zarn.log"));
  for (const char* line :
       {"Primary address is 1:100/1", "Scanning mail area...",
        "1     ... To: 1:2/3 (NORM)", "2     ... To: 1:2/3 (NORM)", "POLL    1:2/9"})
    EXPECT_EQ(std::count(log.begin(), log.end(), line), 1) << line;
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().rfind("END, 2 messages packed", 0), 0u) << log.back();
}

TEST(Unattended, LogOnlyRunTellsEachFailureOnceOnStandardError) {
  zarn_site site;
  fill(site);
  stored_message attach;  // one of its two files is missing
  attach.dest_node = 5;
  attach.attribute = ATTR_FILE_ATTACHED | ATTR_LOCAL;
  attach.subject = "ATT.TXT NONE.TXT";
  site.dir.write("Msg/3.MSG", attach.bytes());
  site.dir.write("ATT.TXT", "attached");
  site.dir.write("Out/00020007.OUT", "packet for 2/7");
  // The prescan file's rename is the run's first: it fails.
  site.dir.write("Pre.Ctl", "leave 2/7\n");

  run_result r = site.run("poll 2/9\n", {"--log-only", "-pPre.Ctl"},
                          {NO_TERMINAL, "ZARN_TEST_FAULT=rename:1:EACCES"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  const std::vector<std::string> failures = {
      "can't rename: " + std::string(std::strerror(EACCES)),
      "3     ... To: 1:2/5           can't find file 'NONE.TXT' - not sent",
  };
  EXPECT_EQ(lines_of(r.err), failures) << r.err;
  // The same lines, marked, in the log, with the END line after them.
  std::vector<std::string> marked = log_texts(site.dir.read("zarn.log"), '!');
  ASSERT_EQ(marked.size(), failures.size() + 1);
  EXPECT_EQ(std::vector<std::string>(marked.begin(), marked.end() - 1), failures);
  EXPECT_EQ(marked.back().rfind("END, ", 0), 0u);
  // The work after the failures was done.
  EXPECT_TRUE(site.dir.exists("Out/00020009.FLO"));
}

TEST(Unattended, LogOnlyWithoutALogSaysSoAndStillTellsFailures) {
  zarn_site site;
  site.message(1, 2, 3);
  run_result r = site.run_with({"--log-only"}, {NO_TERMINAL});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "zarn: --log-only, but no logfile in the configuration: only failures are "
            "shown\n");
  // A switch it cannot take is told, and so is where the settings were looked for.
  r = run_zarn({"--log-only", "-x"}, site.dir.path(), {NO_TERMINAL});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "zarn: unknown switch `-x'\n");
  r = run_zarn({"--log-only", "-sA"}, site.dir.path(), {NO_TERMINAL});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string cwd = std::filesystem::canonical(site.dir.path()).string();
  EXPECT_EQ(r.err,
            "zarn: --log-only, but no logfile in the configuration: only failures "
            "are shown\nNo MESSAGE PATH specified.\nzarn: no Zarn.CFG in " +
                cwd + " (the working directory), and no --config FILE\n");
}

// Without --log-only, to a file: whole lines, each destination's progress once, as it
// stood when its line ended, and a line end after the last line.
TEST(Unattended, ConsoleToAFileIsWrittenInWholeLines) {
  zarn_site site;
  fill(site);
  site.message(3, 2, 4);
  run_result r = site.run("poll 2/9\n", {}, {NO_TERMINAL});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  std::vector<std::string> lines = lines_of(r.out);
  auto count = [&lines](const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
  };
  EXPECT_EQ(count("2     ... To: 1:2/3 (NORM)"), 1) << r.out;
  EXPECT_EQ(count("1     ... To: 1:2/3 (NORM)"), 0) << r.out;
  EXPECT_EQ(count("3     ... To: 1:2/4 (NORM)"), 1) << r.out;
  EXPECT_EQ(lines.back(), "POLL    1:2/9");
  EXPECT_TRUE(contains_text(r.err, "Zarn [")) << r.err;  // the banner stays on stderr

  // The installed program takes no variable for a terminal: only the test build does.
  site.message(4, 2, 3);
  r = run_program(ZARN_PLAIN_BINARY, {"-iVelmo.Prm", "-mMsg", "-hOut", "-z1", "-q"},
                  site.dir.path(), {"ZARN_TEST_TERMINAL=1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
  EXPECT_TRUE(contains_text(r.out, "\n4     ... To: 1:2/3 (NORM) (APPEND)\n")) << r.out;
}

TEST(Unattended, NoConfigFileNamesWhereItWasLookedFor) {
  zarn_site site;
  run_result r = run_zarn({"-sA"}, site.dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "No MESSAGE PATH specified.\n");
  const std::string cwd = std::filesystem::canonical(site.dir.path()).string();
  EXPECT_TRUE(contains_text(r.err, "zarn: no Zarn.CFG in " + cwd +
                                       " (the working "
                                       "directory), and no --config FILE\n"))
      << r.err;
  // With a file found, its settings are what is missing: no word about the file.
  site.dir.write("Zarn.CFG", "zone 1\n");
  r = run_zarn({"-sA"}, site.dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(contains_text(r.err, "no Zarn.CFG")) << r.err;
}

// The example system's night schedule (make demo) on a terminal: every line the console
// showed, between carriage returns and line ends, is in the log once and in order, and
// none keeps the end of a longer line before it.
TEST(Unattended, TheExampleSystemsLogHoldsEachConsoleLineOnce) {
  scratch_dir dir;
  std::filesystem::copy(source_dir() + "/examples/system", dir.path(),
                        std::filesystem::copy_options::recursive);
  for (const char* d : {"netmail", "outbound", "outbound.002"}) dir.mkdir(d);
  const std::string build = zarn_binary().substr(0, zarn_binary().rfind('/'));
  run_result w = run_program(build + "/example_writer",
                             {source_dir() + "/examples/netmail.txt", dir.path()}, "/");
  ASSERT_EQ(w.status, 0) << w.out << w.err;
  dir.write("Zarn.CFG", dir.read("Zarn.CFG") + "logfile zarn.log\n");
  const std::string archivers = program_on_path("arc").empty()
                                    ? source_dir() + "/examples/stand-in"
                                    : source_dir() + "/contrib/archivers";
  const char* path = std::getenv("PATH");
  run_result r = run_zarn({"-sA"}, dir.path(),
                          {"PATH=" + archivers + ":" + (path ? path : "/usr/bin:/bin")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  // The console's lines: the banner, then standard output cut at every carriage return
  // and line end, blanks at the end cut, empty ones left out.
  std::vector<std::string> shown = {r.err.substr(0, r.err.find('\n'))};
  std::string piece;
  for (char c : r.out + "\n") {
    if (c != '\r' && c != '\n') {
      piece.push_back(c);
      continue;
    }
    size_t end = piece.find_last_not_of(' ');
    if (end != std::string::npos) shown.push_back(piece.substr(0, end + 1));
    piece.clear();
  }
  std::vector<std::string> log = log_texts(dir.read("zarn.log"));
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.front().rfind("BEGIN, ", 0), 0u);
  EXPECT_EQ(log.back().rfind("END, ", 0), 0u);
  std::vector<std::string> logged(log.begin() + 1, log.end() - 1);
  ASSERT_EQ(logged.size(), shown.size()) << r.out;
  for (size_t i = 0; i < shown.size(); ++i) {
    // A message number alone stands before the destination its line still shows.
    EXPECT_EQ(logged[i].rfind(shown[i], 0), 0u) << logged[i] << " | " << shown[i];
    EXPECT_FALSE(logged[i].ends_with("))")) << logged[i];
  }
  for (const char* line :
       {"1     ... To: 1:200/3 (NORM)", "2     ... To: 1:200/3 (NORM)",
        "4     ... To: 1:300/12 (NORM)", "5     ... To: 1:300/12 (HOLD)",
        "6     ... To: 1:300/12 (REQ)", "7     ... To: 1:300/12 (UPDATE)",
        "POLL    1:200/0"})
    EXPECT_EQ(std::count(logged.begin(), logged.end(), line), 1) << line;
}

}  // namespace zarn::test
