// Run control end to end: the command line, Zarn.CFG, the parameter file and the
// reports, up to the point where the outbound is first touched.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "run/settings.h"
#include "support/e2e.h"

namespace zarn::test {

namespace {

// Compared whole with standard output, so any change to the program's usage text, down to a blank
// or a line end, has to be made here too.
const std::string USAGE =
    "Creates `.OUT' and `.FLO' files for outbound matrix traffic. Certain preset\n"
    "data can be specified in the ZARN.CFG file (indicated by \"+'s\" below)\n\n"
    "     USAGE: Zarn -iINFOPATH  -mMESSAGEPATH  -hHOLDPATH -pPRESCANPATH\n"
    "                 -cROUTEFILE -sCHAR -zZONE -f -n -o -q\n\n"
    "         CHAR .......... a single character for this schedule tag\n"
    "       + INFOPATH ...... the Velmo .PRM file to use for network information\n"
    "       + MESSAGEPATH ... the sub-directory containing outbound messages\n"
    "       + HOLDPATH ...... the sub-directory for the OUT/FLO files\n"
    "       + PRESCANPATH ... the file with routing information to be used\n"
    "                         before message scanning takes place\n"
    "       + ROUTEFILE ..... the file with routing information\n"
    "       + ZONE .......... the zone number for our zone\n"
    "         -f tells Zarn to make all 'no-send' packets normal again\n"
    "       + -n tells Zarn not to forward messages from other nodes\n"
    "       + -o tells Zarn to use the old .MO? extensions and not .TU1, etc.\n"
    "       + -a tells Zarn to use pkarc instead of arca\n"
    "       + -g tells Zarn to gate route interzone messages\n"
    "         -q tells Zarn to run quietly (and marginally faster).\n\n"
    "EXAMPLE: Zarn -iVelmo.Prm -mD:\\NET -hC:\\Velmo\\Outbound -cMatrix.Ctl -d -z1 -n\n";

// The settings report as the run writes it.
struct report {
  std::string info = "Velmo.Prm", message = "Msg\\", hold = "Out\\", route;
  bool normalize = false, forward = true, old_names = false, gate = false, pkarc = false;
  char schedule = 0;

  // Builds the text from the fields alone. Without a schedule it begins directly with "with"; with
  // schedule 'A' the first line is "Zarn processing schedule 'A' with".
  std::string text() const {
    std::string s;
    if (schedule) s += std::string("Zarn processing schedule '") + schedule + "' ";
    // Gives the word to put in for a setting that is off: forward = false yields "Zarn will not
    // forward messages for other systems".
    auto is = [](bool holds) { return std::string(holds ? "" : "not "); };
    s += "with\n";
    s += "Info path:    " + info + "\n";
    s += "Message path: " + message + "\n";
    s += "Hold path:    " + hold + "\n";
    s += "Route file:   " + route + "\n";
    s += "Zarn will " + is(normalize) + "normalize the holding area first\n";
    s += "Zarn will " + is(forward) + "forward messages for other systems\n";
    s += "Zarn will " + is(old_names) + "use old style ARCmail names\n";
    s += "Zarn will " + is(gate) + "gate route interzone messages\n";
    s +=
        std::string("Zarn will use ") + (pkarc ? "pkarc" : "arca") + " to pack ARCmail\n";
    return s;
  }
};

// A text shorter than the prefix compares unequal, so output that is cut off early fails the check
// instead of throwing.
bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The text is a regular expression, hence the escaped brackets. ZARN_VERSION goes in unescaped, so
// a dot in it matches any character. The part after the dash is left open but must not be empty.
std::string banner_pattern() {
  return std::string("Zarn \\[") + ZARN_VERSION + "\\] - [^\n]+\n";
}

// regex_match has to cover the whole of standard error, so this also checks that nothing but the
// banner was written there.
void expect_banner(const run_result& r) {
  EXPECT_TRUE(std::regex_match(r.err, std::regex(banner_pattern()))) << r.err;
}

// A version 14 or 15 file: (node, net) records from offset 301.
std::vector<uint8_t> param_file_v15(int version,
                                    const std::vector<std::array<int, 2>>& recs) {
  // Only the first byte carries the version; the rest of the 301 bytes is filler. A reader that
  // took its records from too early an offset would get 0x5555 = 21845 for net and node, not the
  // expected numbers.
  std::vector<uint8_t> b(301, 0x55);
  b[0] = uint8_t(version);
  for (const auto& r : recs) {
    // The node comes first here, unlike the version 16 records with their zone, net, node: {3, 2}
    // is read as 2/3.
    put16(b, r[0]);
    put16(b, r[1]);
  }
  return b;
}

// A working directory with an empty message directory, an outbound and a parameter
// file for 1:2/3.
struct world {
  scratch_dir dir;
  world() {
    dir.mkdir("msg");
    dir.mkdir("out");
    dir.write("Velmo.Prm", param_file_v16({{1, 2, 3}}));
  }
  // Something for a run to damage: a stored message and a no-send packet that -f
  // would turn back into a normal one.
  void fill() {
    stored_message m;
    dir.write("msg/1.MSG", m.bytes());
    dir.write("out/00020003.NUT", std::string(60, 'P'));
    dir.write("out/00020003.FLO", "c:\\files\\a.zip\r\n");
  }
  // The program runs inside the scratch directory, so the short relative paths of the switches,
  // and a Zarn.CFG written there, are found without naming that directory.
  run_result run(const std::vector<std::string>& args) {
    return run_zarn(args, dir.path());
  }
};

// Enough for a run to get past the path checks and print its primary address. No route file is
// named, so such a run then ends normally with status 0.
const std::vector<std::string> BASE_ARGS = {"-iVelmo.Prm", "-mmsg", "-hout", "-z1"};

std::vector<std::string> with_base(std::vector<std::string> extra) {
  std::vector<std::string> args = BASE_ARGS;
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

}  // namespace

// Had the configuration file been read, its bogus line would have put the "Reading Zarn.CFG file"
// text and an error on standard output, and the exact comparison with USAGE would fail.
TEST(RunControl, NoArgumentsShowsUsageWithoutReadingTheConfig) {
  world w;
  w.dir.write("Zarn.CFG", "bogus\n");
  run_result r = w.run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, USAGE);
  expect_banner(r);
}

TEST(RunControl, BadArgumentsShowUsage) {
  struct row {
    std::vector<std::string> args;
    std::string complaint;  // on standard error, after the banner
  };
  // The offending argument is the last of each row, which is what the trace shows. The complaints
  // become part of a regular expression, so one holding a character such as ? or . would have to
  // be escaped.
  const row rows[] = {
      {{"x"}, "zarn: `x' is not a switch"},
      {{"-x"}, "zarn: unknown switch `-x'"},
      {{"-"}, "zarn: unknown switch `-'"},
      {{"-j"}, "zarn: unknown switch `-j'"},
      {{"-mmsg", "-hout", "-iVelmo.Prm", "-3"}, "zarn: unknown switch `-3'"},
      {{"--q"}, "zarn: unknown option `--q'"},
      {{"-sA", "--hepl"}, "zarn: unknown option `--hepl'"},
      {{"-sA", "--config"}, "zarn: option `--config' needs a file name"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.args.back());
    world w;
    run_result res = w.run(r.args);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, USAGE);
    EXPECT_TRUE(
        std::regex_match(res.err, std::regex(banner_pattern() + r.complaint + "\n")))
        << res.err;
  }
}

// Arguments are handled one after the other, and -k and -Q write their lines at once. The usage
// text therefore follows what earlier switches wrote, and quiet mode does not suppress it.
TEST(RunControl, OutputBeforeABadArgumentStays) {
  world w;
  run_result r = w.run({"-k", "-Q", "nothing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "-k not fully supported yet\nQuiet mode\n" + USAGE);
}

TEST(RunControl, BuildInfo) {
  // Node name and time of compilation differ from build to build, so only their form is checked.
  // The report starts with an empty line, which separates it from whatever was printed before.
  const std::regex report(std::string("\nZarn Version ") + ZARN_VERSION +
                          "\nCompiled at node [^\n]+\n"
                          "Compile Timestamp: [A-Z][a-z]{2} [0-9]{2} [0-9]{4}  "
                          "[0-9]{2}:[0-9]{2}:[0-9]{2}\n");
  {
    world w;
    run_result r = w.run({"-?", "-x"});  // nothing after -? is looked at
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.out, report)) << r.out;
    expect_banner(r);
  }
  {
    // The paths are not checked: -? comes first.
    world w;
    // The file is found under its lower-case name, yet the program still calls it Zarn.CFG. Its
    // comment line counts, so two lines give two dots.
    w.dir.write("zarn.cfg", "; presets\nholdpath out\n");
    run_result r = w.run({"-z3", "-?"});
    EXPECT_EQ(r.status, 0);
    // This must stop the test on failure: substr below throws if the output is shorter than 24
    // characters.
    ASSERT_TRUE(starts_with(r.out, "Reading Zarn.CFG file..\n")) << r.out;
    // "Reading Zarn.CFG file" is 21 characters; two dots and the line end make 24, so the report
    // starts at offset 24.
    EXPECT_TRUE(std::regex_match(r.out.substr(24), report)) << r.out;
  }
  {
    world w;
    // The configuration file is read before the switches are acted on, so its error ends the run
    // with status 1 even though -? would have ended it with 0.
    w.dir.write("Zarn.CFG", "route a\n");
    run_result r = w.run({"-?"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "Reading Zarn.CFG file.Error (line 1)\n"
              "Unknown command \"route\" in ZARN.CFG file\n");
  }
}

TEST(RunControl, MissingPaths) {
  struct row {
    std::vector<std::string> args;
    std::string out;
  };
  // An empty switch clears the value: "-m" after "-mmsg" leaves no message path, and a bare "-i"
  // leaves no parameter file. Leaving -i out altogether is not reported here, since it has a
  // default. The last row lacks both paths and names only the message path, which is checked
  // before the hold path.
  const row rows[] = {
      {{"-mmsg"}, "No HOLD PATH specified.\n"},
      {{"-hout"}, "No MESSAGE PATH specified.\n"},
      {{"-i", "-hout", "-mmsg"}, "No .PRM file specified.\n"},
      {{"-mmsg", "-hout", "-m"}, "No MESSAGE PATH specified.\n"},
      {{"-q", "-n"}, "Quiet mode\nNo MESSAGE PATH specified.\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.out);
    world w;
    run_result res = w.run(r.args);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, r.out);
  }
}

TEST(RunControl, SettingsReportAndPrimaryAddress) {
  world w;
  run_result r = w.run(BASE_ARGS);
  expect_banner(r);
  EXPECT_TRUE(starts_with(r.out, report{}.text() + "Primary address is 1:2/3\n"))
      << r.out;
  // No route file given: the run ends normally.
  EXPECT_EQ(r.status, 0);
}

// No Matrix.Ctl exists in these worlds, so a run that names it cannot go on normally. Only the
// start of the output is compared, and the exit status is left alone.
TEST(RunControl, SwitchesInTheReport) {
  struct row {
    std::vector<std::string> args;
    report expected;
    std::string first;  // written while the switches are handled
  };
  report all;
  all.normalize = true;
  all.forward = false;
  all.old_names = all.gate = all.pkarc = true;
  // The switch is given as -sa: letters are turned to upper case, while a digit as in -s1 stays as
  // it is.
  all.schedule = 'A';
  all.route = "Matrix.Ctl";
  report upper;
  upper.message = "D\\";  // -M equals -m; the later value wins
  report sched1;
  sched1.schedule = '1';
  report kept;
  const row rows[] = {
      {{"-f", "-n", "-o", "-g", "-a", "-sa", "-cMATRIX.CTL", "-d"}, all, ""},
      {{"-n"},
       [] {
         report r;
         r.forward = false;
         return r;
       }(),
       ""},
      {{"-M/no/such", "-md"}, upper, ""},
      {{"-s1"}, sched1, ""},
      {{"-sa", "-s"}, report{}, ""},  // -s alone: no schedule
      {{"-K"}, kept, "-k not fully supported yet\n"},
      {{"-fNONSENSE"},
       [] {
         report r;
         r.normalize = true;
         return r;
       }(),
       ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.args.front());
    world w;
    run_result res = w.run(with_base(r.args));
    // Text that a switch writes while it is handled comes before the settings report, as with the
    // line for -K.
    std::string expected = r.first + r.expected.text() + "Primary address is 1:2/3\n";
    EXPECT_TRUE(starts_with(res.out, expected)) << res.out;
  }
}

// The result is the default report although the switches are written in other cases and -h is
// given twice, the last one counting. The prescan path has no line in the report. The primary
// address shows that the parameter file was really found and read.
TEST(RunControl, PathSwitchesAreNormalised) {
  world w;
  run_result r = w.run({"-ivelmo.PRM", "-MMSG", "-hA", "-hout", "-z1", "-pPRE.CTL"});
  report expected;
  EXPECT_TRUE(starts_with(r.out, expected.text() + "Primary address is 1:2/3\n"))
      << r.out;
}

TEST(RunControl, QuietRun) {
  struct row {
    std::vector<std::string> args;
    std::string out;
  };
  // Quiet mode leaves out the settings but not the line end, so without a schedule an empty line
  // remains. With one, the blank after 'B' is the one that stands before "with" in the full
  // report.
  const row rows[] = {
      {{"-q"}, "Quiet mode\n\n"},
      {{"-Q", "-sb"}, "Quiet mode\nZarn processing schedule 'B' \n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.out);
    world w;
    run_result res = w.run(with_base(r.args));
    EXPECT_TRUE(starts_with(res.out, r.out)) << res.out;
    EXPECT_EQ(res.out.find("Info path"), std::string::npos);
    EXPECT_EQ(res.out.find("Primary address"), std::string::npos);
  }
}

TEST(RunControl, ZoneSwitch) {
  struct row {
    const char* arg;
    const char* primary;
  };
  // The value is read as a leading number: blanks and one sign are accepted, and text without
  // digits gives 0. It is kept in 16 bits, so 65537 - 65536 = 1. The parameter file says zone 1,
  // yet the zone of the switch is shown.
  const row rows[] = {
      {"-z2", "Primary address is 2:2/3\n"},     {"-zfoo", "Primary address is 0:2/3\n"},
      {"-z -5", "Primary address is -5:2/3\n"},  {"-z\t+5", "Primary address is 5:2/3\n"},
      {"-z- 5", "Primary address is 0:2/3\n"},  // nothing between the sign and digits
      {"-z65537", "Primary address is 1:2/3\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.arg);
    world w;
    run_result res = w.run({"-iVelmo.Prm", "-mmsg", "-hout", r.arg});
    EXPECT_NE(res.out.find(r.primary), std::string::npos) << res.out;
  }
}

TEST(RunControl, ConfigFilePresetsTheSettings) {
  world w;
  // Found without regard to case; comments, empty and blank lines count as lines.
  w.dir.write("ZARN.CFG",
              "; Zarn presets\r\n"
              "   ; an indented note\r\n"
              "\r\n"
              "HoldPath ;out\r\n"
              "messagepath: msg ; the mail\r\n"
              "infopath:velmo.prm\r\n"
              "zone 2\r\n"
              "pkarc\r\n"
              "MO?\r\n"
              "gateroute\r\n"
              "forward\r\n"
              "routefile matrix.ctl\r\n");
  run_result r = w.run({"-z1"});  // the command line overrides the file
  report expected;
  expected.pkarc = expected.old_names = expected.gate = true;
  expected.route = "Matrix.Ctl";
  EXPECT_TRUE(starts_with(r.out, "Reading Zarn.CFG file............\n" + expected.text() +
                                     "Primary address is 1:2/3\n"))
      << r.out;
}

// The lines are applied in order, so the later arca wins and the report is the default one. Two
// lines read give two dots.
TEST(RunControl, ConfigArcaUndoesPkarc) {
  world w;
  w.dir.write("Zarn.CFG", "pkarc\narca\n");
  run_result r = w.run(BASE_ARGS);
  EXPECT_TRUE(starts_with(r.out, "Reading Zarn.CFG file..\n" + report{}.text())) << r.out;
}

TEST(RunControl, ConfigStops) {
  struct row {
    const char* name;
    std::string config;
    std::string out;
  };
  // One semicolon and 199 x's, 200 characters in all. A line is read in pieces of at most 127
  // characters, so the first piece is the semicolon with 126 x's and the second has the other 73.
  // Only the first begins with a semicolon, so the second is taken for a keyword.
  const std::string comment200 = ";" + std::string(199, 'x') + "\n";
  const std::string long_path(80, 'p');
  const row rows[] = {
      {"unknown keyword on line 4",
       "zone 1\nholdpath out\nmessagepath msg\nROUTE a\nbogus\n",
       "Reading Zarn.CFG file....Error (line 4)\n"
       "Unknown command \"route\" in ZARN.CFG file\n"},
      // The second piece of a long line is a line of its own.
      {"200-character comment", comment200,
       "Reading Zarn.CFG file..Error (line 2)\nUnknown command \"" +
           std::string(73, 'x') + "\" in ZARN.CFG file\n"},
      {"path too long", "zone 1\nholdpath " + long_path + "\n",
       "Reading Zarn.CFG file..Error (line 2)\nPath too long for holdpath: " + long_path +
           "\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    world w;
    w.dir.write("Zarn.CFG", r.config);
    // The command line gives every path that is needed, yet the run stops: an error in the
    // configuration file is not made good by switches.
    run_result res = w.run(BASE_ARGS);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, r.out);
  }
}

TEST(RunControl, ConfigLineOf127CharactersIsTwoPieces) {
  world w;
  std::string line = "holdpath out";
  // The blanks fill the first piece exactly, so the line end is left over as a second, empty
  // piece. With the messagepath line that makes three dots for two lines. The blanks after "out"
  // do not become part of the path.
  line.resize(127, ' ');
  w.dir.write("Zarn.CFG", line + "\nmessagepath msg\n");
  run_result r = w.run({"-iVelmo.Prm"});
  EXPECT_TRUE(starts_with(r.out, "Reading Zarn.CFG file...\n" + report{}.text()))
      << r.out;
}

TEST(RunControl, PathSwitchTooLong) {
  world w;
  // A path field holds 79 characters, and 79 plus the backslash makes 80. The path is reported as
  // it was given, without the backslash, and no settings report is written.
  std::string dir79(79, 'd');  // the added backslash does not fit
  run_result r = w.run({"-iVelmo.Prm", "-mmsg", "-h" + dir79, "-z1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Path too long for -h: " + dir79 + "\n");
}

TEST(RunControl, ParameterFiles) {
  struct row {
    const char* name;
    std::vector<uint8_t> bytes;  // written as Velmo.Prm
    bool write;
    int status;        // -1: the run goes on
    std::string tail;  // after the settings report
  };
  std::vector<uint8_t> v200 = param_file_v16({{1, 2, 3}});
  // Versions above 16 are read in the layout of version 16, while 13 below is refused.
  v200[0] = 200;
  std::vector<uint8_t> v13 = param_file_v16({{1, 2, 3}});
  v13[0] = 13;
  std::vector<std::array<int, 3>> fifteen;
  // The first record is 1:9/4, the address expected in the row without a terminator; the others
  // differ from it, so a wrong choice would show.
  for (int i = 0; i < 15; ++i) fifteen.push_back({1, 9 + i, 4 + i});
  std::vector<uint8_t> no_end = param_file_v16(fifteen);
  // Two bytes for the version and 8 for each of the 15 records, 122 in all. The reader must stop
  // after 15 records by itself, as no terminator or further data follows.
  no_end.resize(2 + 8 * 15);  // no terminator, and nothing after the 15th record
  const row rows[] = {
      {"missing", {}, false, 1, "Could not open 'Velmo.Prm' - exiting\n"},
      {"empty", {}, true, 1, "Could not read from 'Velmo.Prm' - exiting\n"},
      {"version 13", v13, true, 1,
       "Wrong control file version found in 'Velmo.Prm' - exiting\n"},
      {"version 14", param_file_v15(14, {{3, 2}, {0, 0}}), true, -1,
       "Primary address is 1:2/3\n"},
      {"version 15", param_file_v15(15, {{3, 2}, {7, 5}, {0, 0}}), true, -1,
       "Primary address is 1:2/3\n"},
      {"version 16, zone of the file not shown", param_file_v16({{2, 2, 3}}), true, -1,
       "Primary address is 1:2/3\n"},
      {"version 200", v200, true, -1, "Primary address is 1:2/3\n"},
      {"15 records, no terminator", no_end, true, -1, "Primary address is 1:9/4\n"},
      {"first record net 0", param_file_v16({{1, 0, 5}}), true, -1,
       "Primary address is 1:0/5\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // A plain directory is used instead of world, whose constructor would write a valid Velmo.Prm
    // and so spoil the "missing" row. An empty vector with write set gives an empty file, which is
    // a read failure and not an opening failure.
    scratch_dir dir;
    dir.mkdir("msg");
    dir.mkdir("out");
    if (r.write) dir.write("Velmo.Prm", r.bytes);
    run_result res = run_zarn(BASE_ARGS, dir.path());
    std::string expected = report{}.text() + r.tail;
    // A run that stops must print exactly this and nothing more; one that goes on may print
    // further text after the primary address.
    if (r.status >= 0) {
      EXPECT_EQ(res.status, r.status);
      EXPECT_EQ(res.out, expected);
    } else {
      EXPECT_TRUE(starts_with(res.out, expected)) << res.out;
    }
  }
}

TEST(RunControl, ParameterFileDefaultsToTheWorkingDirectory) {
  world w;
  // The program reports the resolved path, so symbolic links in the scratch path are resolved here
  // too before the name is normalised like the program's own.
  std::string cwd = std::filesystem::canonical(w.dir.path()).string();
  normalize_dir_path(cwd);
  // Without -i the working directory itself is taken as the parameter file. The Velmo.Prm lying in
  // it is not searched for, so the run fails at opening.
  run_result r = w.run({"-mmsg", "-hout"});
  EXPECT_EQ(r.status, 1);
  report expected;
  expected.info = cwd;
  EXPECT_EQ(r.out, expected.text() + "Could not open '" + cwd + "' - exiting\n");
}

// A working directory too long for the field is named whole, not cut, and matters only
// when no parameter file is given.
TEST(RunControl, LongWorkingDirectory) {
  world w;
  // This part alone has 5 + 40 + 1 + 40 = 86 characters, so the whole path exceeds the 79 of the
  // field wherever the scratch directory lies.
  const std::string deep = "deep/" + std::string(40, 'a') + "/" + std::string(40, 'b');
  w.dir.mkdir(deep + "/msg");
  w.dir.mkdir(deep + "/out");
  w.dir.write(deep + "/Velmo.Prm", param_file_v16({{1, 2, 3}}));
  std::string cwd = std::filesystem::canonical(w.dir.at(deep)).string();
  ASSERT_GT(cwd.size(), 79u);
  normalize_dir_path(cwd);

  run_result r = run_zarn({"-mmsg", "-hout"}, w.dir.at(deep));
  EXPECT_EQ(r.status, 1);
  report expected;
  expected.info = cwd;
  EXPECT_EQ(r.out, expected.text() + "Could not open '" + cwd + "' - exiting\n");

  // In the same directory, the short relative paths of BASE_ARGS are enough for a normal start.
  r = run_zarn(BASE_ARGS, w.dir.at(deep));
  EXPECT_TRUE(starts_with(r.out, report{}.text() + "Primary address is 1:2/3\n"))
      << r.out;
}

TEST(RunControl, StopsBeforeNormalizingTouchNothing) {
  struct row {
    const char* name;
    std::string config;  // Zarn.CFG, when not empty
    std::vector<std::string> args;
    std::vector<uint8_t> params;  // Velmo.Prm replaced, when not empty
  };
  std::vector<uint8_t> v13 = param_file_v16({{1, 2, 3}});
  v13[0] = 13;
  // Every row passes -f, otherwise an untouched outbound would show nothing. The parameter file
  // must stay the second element, because the "missing" arguments replace it by its index.
  const std::vector<std::string> run_args = {"-f", "-iVelmo.Prm", "-mmsg", "-hout",
                                             "-z1"};
  std::vector<std::string> missing = run_args;
  missing[1] = "-iNone.Prm";
  const row rows[] = {
      {"usage", "", {"-f", "-mmsg", "-hout", "bad"}, {}},
      {"no hold path", "", {"-f", "-mmsg", "-iVelmo.Prm"}, {}},
      {"config error", "holdpath out\nnothing\n", run_args, {}},
      {"path too long", "", {"-f", "-mmsg", "-hout", "-i" + std::string(80, 'v')}, {}},
      {"parameter file missing", "", missing, {}},
      {"parameter file of version 13", "", run_args, v13},
      {"build info", "", {"-f", "-mmsg", "-hout", "-?"}, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    world w;
    w.fill();
    if (!r.config.empty()) w.dir.write("Zarn.CFG", r.config);
    if (!r.params.empty()) w.dir.write("Velmo.Prm", r.params);
    // Taken after Zarn.CFG and Velmo.Prm are in place, so that the test's own writes do not count
    // as changes made by the run.
    auto before = w.dir.snapshot();
    run_result res = w.run(r.args);
    // The name is a char pointer; comparing with a std::string compares the text and not the
    // addresses.
    EXPECT_EQ(res.status, r.name == std::string("build info") ? 0 : 1);
    EXPECT_EQ(w.dir.snapshot(), before);
    // The .NUT packet still has its name, which is what -f would have changed.
    EXPECT_EQ(w.dir.list("out"),
              (std::vector<std::string>{"00020003.FLO", "00020003.NUT"}));
  }
}

TEST(RunControl, HelpAndVersionEndWithStatusZero) {
  const std::regex build_report(
      std::string("\nZarn Version ") + ZARN_VERSION +
      "\nCompiled at node [^\n]+\nCompile Timestamp: [A-Z][a-z]{2} "
      "[0-9]{2} [0-9]{4}  [0-9]{2}:[0-9]{2}:[0-9]{2}\n");
  struct row {
    std::vector<std::string> args;
    bool help;
  };
  const row rows[] = {
      {{"--help"}, true},
      {{"-x", "--help", "-?"}, true},  // before any switch is looked at
      {{"--log-only", "--help"}, true},
      {{"--version"}, false},
      {{"-mmsg", "--version", "--help"}, false},  // the first of the two wins
  };
  // The two reports use the streams differently: --version writes the banner to standard error
  // like a run, while --help writes nothing there.
  for (const row& r : rows) {
    SCOPED_TRACE(r.args.front());
    world w;
    w.dir.write("Zarn.CFG", "bogus\n");  // not read: neither is a run
    run_result res = w.run(r.args);
    EXPECT_EQ(res.status, 0);
    if (!r.help) {
      expect_banner(res);
      EXPECT_TRUE(std::regex_match(res.out, build_report)) << res.out;
      continue;
    }
    // In the GNU manner: on standard output alone, a usage line, then every switch and
    // long option on a line of its own.
    EXPECT_EQ(res.err, "");
    EXPECT_TRUE(starts_with(res.out, "Usage: zarn [SWITCH]... [OPTION]...\n")) << res.out;
    for (const char* option : {"-iFILE",
                               "-mDIR",
                               "-hDIR",
                               "-pFILE",
                               "-cFILE",
                               "-sCHAR",
                               "-zZONE",
                               "-f",
                               "-n",
                               "-o",
                               "-a",
                               "-g",
                               "-k",
                               "-d",
                               "-q",
                               "-?",
                               "    --config=FILE",
                               "    --log-only",
                               "    --help",
                               "    --version"}) {
      // The line end and the indent before the option, and the blank after it, tie the match to
      // the start of a line, so an option merely mentioned in another one's description does not
      // count.
      EXPECT_TRUE(contains_text(res.out, std::string("\n  ") + option + " ")) << option;
    }
    // Measures each line without its line end; at most 80 characters are allowed.
    for (size_t at = 0, end; (end = res.out.find('\n', at)) != std::string::npos;
         at = end + 1)
      EXPECT_LE(end - at, 80u) << res.out.substr(at, end - at);
  }
}

TEST(RunControl, ConfigFileNamedOnTheCommandLineOrInTheEnvironment) {
  struct row {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
  };
  // The heading repeats the name just as it was given. In the last row the environment names a
  // file that does not exist, which would end the run if it were used, so status 0 shows that the
  // option wins.
  const row rows[] = {
      {"--config FILE", {"--config", "etc/zarn.conf", "-z1"}, {}},
      {"--config=FILE", {"-z1", "--config=etc/zarn.conf"}, {}},
      {"ZARN_CONFIG", {"-z1"}, {"ZARN_CONFIG=etc/zarn.conf"}},
      {"--config over ZARN_CONFIG",
       {"--config", "etc/zarn.conf", "-z1"},
       {"ZARN_CONFIG=none.cfg"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    world w;
    w.dir.write("Zarn.CFG", "bogus\n");  // passed over for the file named
    w.dir.mkdir("etc");
    w.dir.write("etc/zarn.conf", "infopath Velmo.Prm\nmessagepath msg\nholdpath out\n");
    run_result res = run_zarn(r.args, w.dir.path(), r.env);
    EXPECT_EQ(res.status, 0);
    EXPECT_TRUE(starts_with(res.out, "Reading etc/zarn.conf file...\n" + report{}.text() +
                                         "Primary address is 1:2/3\n"))
        << res.out;
  }
}

TEST(RunControl, ConfigFileNamedButWrong) {
  struct row {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string out;
  };
  // A configuration file that is asked for must exist, unlike the default Zarn.CFG, whose absence
  // is passed over. Errors name the file as given. An option without a name counts as a bad
  // command line, hence the usage text, even when all other arguments are good.
  const row rows[] = {
      {"missing",
       {"--config", "none.cfg"},
       {},
       "Could not open configuration file 'none.cfg' - exiting\n"},
      {"missing in ZARN_CONFIG",
       BASE_ARGS,
       {"ZARN_CONFIG=none.cfg"},
       "Could not open configuration file 'none.cfg' - exiting\n"},
      {"unknown keyword",
       {"--config=my.cfg"},
       {},
       "Reading my.cfg file..Error (line 2)\nUnknown command \"bogus\" in my.cfg file\n"},
      {"no file after --config", with_base({"--config"}), {}, USAGE},
      {"empty --config=", {"--config="}, {}, USAGE},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    world w;
    w.dir.write("my.cfg", "zone 1\nbogus\n");
    run_result res = run_zarn(r.args, w.dir.path(), r.env);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, r.out);
  }
}

TEST(RunControl, OwnAddressesFromTheConfigFile) {
  struct row {
    const char* name;
    std::string config;  // after the message and hold paths
    std::vector<std::string> args;
    std::string primary;
  };
  // A lone -s sets no schedule; it is there because an empty command line would only show the
  // usage. The first address is the primary one and also gives the zone, unless a zone keyword or
  // -z is present, which replaces the zone alone: 2:5020/1 with -z3 becomes 3:5020/1.
  const row rows[] = {
      {"the primary's zone", "address 2:5020/1\naddress 1:100/7\n", {"-s"}, "2:5020/1"},
      {"zone keyword", "zone 1\naddress 2:5020/1\n", {"-s"}, "1:5020/1"},
      {"zone switch", "address 2:5020/1\n", {"-z3"}, "3:5020/1"},
      {"a point", "address 2:5047/999.1\n", {"-s"}, "2:5047/999.1"},
      {"point 0 is the node", "address 2:5047/999.0\n", {"-s"}, "2:5047/999"},
      // A parameter file named holds over the addresses of the file.
      {"parameter file switch", "address 2:5020/1\n", {"-iVelmo.Prm", "-z1"}, "1:2/3"},
      {"parameter file keyword",
       "infopath velmo.prm\nzone 1\naddress 2:5020/1\n",
       {"-s"},
       "1:2/3"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    world w;
    w.dir.write("Zarn.CFG", "messagepath msg\nholdpath out\n" + r.config);
    run_result res = w.run(r.args);
    EXPECT_EQ(res.status, 0);
    EXPECT_TRUE(contains_text(res.out, "Primary address is " + r.primary + "\n"))
        << res.out;
  }
}

TEST(RunControl, BadOwnAddressLinesStop) {
  std::string fifteen;
  for (int i = 1; i <= 15; ++i) fifteen += "address 1:100/" + std::to_string(i) + "\n";
  struct row {
    const char* name;
    std::string config;
    std::string out;
  };
  // The zone must be written in the address itself; an earlier zone line does not supply it. 65536
  // is the first point number that no longer fits in 16 bits.
  const row rows[] = {
      {"no zone", "zone 1\naddress 100/1\n",
       "Reading Zarn.CFG file..Error (line 2)\nBad address \"100/1\" in ZARN.CFG file\n"},
      {"a point beyond 65535", "address 1:100/1.65536\n",
       "Reading Zarn.CFG file.Error (line 1)\nBad address \"1:100/1.65536\" in ZARN.CFG "
       "file\n"},
      {"no value", "address\n",
       "Reading Zarn.CFG file.Error (line 1)\nBad address \"\" in ZARN.CFG file\n"},
      {"a 16th", fifteen + "address 1:100/16\n",
       "Reading Zarn.CFG file" + std::string(16, '.') +
           "Error (line 16)\nMore than 15 addresses in ZARN.CFG file\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    world w;
    w.dir.write("Zarn.CFG", r.config);
    run_result res = w.run({"-mmsg", "-hout"});
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, r.out);
  }
}

TEST(RunControl, ByteOrderMarkBeforeTheConfigFile) {
  world w;
  // The three bytes are the UTF-8 byte order mark; unless they are skipped, the first keyword is
  // not recognised. The \xBF escape ends at the h, which is no hex digit. A keyword starting with
  // a to f, such as address, would be drawn into the escape and need a literal of its own.
  w.dir.write("Zarn.CFG", "\xEF\xBB\xBFholdpath out\r\nmessagepath msg\r\n");
  run_result r = w.run({"-iVelmo.Prm", "-z1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(starts_with(r.out, "Reading Zarn.CFG file..\n" + report{}.text())) << r.out;
}

}  // namespace zarn::test
