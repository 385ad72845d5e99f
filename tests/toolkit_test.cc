// The sysop's toolkit: zarn --check over good and bad set-ups, the same faults in a real
// run, and zarn-post, zarn-purge and zarn-outbound on a scratch system.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "netmail/message.h"
#include "platform/run_lock.h"
#include "support/e2e.h"

namespace zarn::test {

namespace {

std::string tool(const std::string& name) {
  return std::string(ZARN_TOOLS_DIR) + "/" + name;
}

// Our system 1:100/1, also 2:250/5, set up by Zarn.CFG: the parameter file, Msg/, Out/
// and Out.002/, a prescan file with a password and a route file with two schedules.
struct toolkit_site : zarn_site {
  std::vector<std::string> config = {
      "infopath    Velmo.Prm", "messagepath Msg",       "holdpath    Out",
      "prescanpath Pre.Ctl",   "routefile   Route.Ctl", "zone        1",
      "logfile     zarn.log",
  };
  std::string prescan = "password 2:250/10 gatepw\n";
  // Runs with -sA pack and route the mail; runs with -sB leave everything, which shows in the .NOT
  // name of a packet.
  std::string route = "sched A\nsend all\npoll 1:100/9\nhostroute\nsched B\nleave all\n";

  toolkit_site() : zarn_site({{1, 100, 1}, {2, 250, 5}}, true) {}
  // Writes the three files from the members, and zarn() and post() call it before each run. So
  // change the members and not the files, which are written over. A test that starts a tool
  // through run_program() has to call this itself first.
  void write_files() const {
    std::string cfg;
    for (const std::string& line : config) cfg += line + "\n";
    dir.write("Zarn.CFG", cfg);
    dir.write("Pre.Ctl", prescan);
    dir.write("Route.Ctl", route);
  }
  // Passes just the arguments given, unlike run_with() of the base, which adds -i, -m, -h and -z.
  // The paths and the zone therefore come from Zarn.CFG, and faults planted there take effect.
  run_result zarn(const std::vector<std::string>& args,
                  const std::vector<std::string>& env = {}) const {
    write_files();
    return run_zarn(args, dir.path(), env);
  }
  run_result post(const std::vector<std::string>& args) const {
    write_files();
    return run_program(tool("zarn-post"), args, dir.path());
  }
};

// The log's lines marked '!', without their stamps.
std::vector<std::string> failure_lines(const std::string& log) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < log.size()) {
    size_t end = log.find('\n', pos);
    std::string line = log.substr(pos, end - pos);
    pos = end == std::string::npos ? log.size() : end + 1;
    // The stamp ends at the first "] ", and what follows is the text. Lines with another mark, or
    // with no such bracket, are left out.
    size_t text = line.find("] ");
    if (line.starts_with("! ") && text != std::string::npos)
      lines.push_back(line.substr(text + 2));
  }
  return lines;
}

bool has_line_with(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& l : lines)
    if (contains_text(l, part)) return true;
  return false;
}

}  // namespace

TEST(Check, TheExampleSystemPasses) {
  scratch_dir dir;
  std::filesystem::copy(source_dir() + "/examples/system", dir.path(),
                        std::filesystem::copy_options::recursive);
  for (const char* d : {"netmail", "outbound", "outbound.002"}) dir.mkdir(d);
  run_result w =
      run_program(tool("example_writer"),
                  {source_dir() + "/examples/netmail.txt", dir.path()}, dir.path());
  ASSERT_EQ(w.status, 0) << w.err;
  const char* path = std::getenv("PATH");
  // The adapters go in front of the caller's PATH, which may be unset; getenv() then returns null,
  // and null must not be made into a string.
  const std::vector<std::string> env = {"PATH=" + source_dir() +
                                        "/contrib/archivers:" + (path ? path : "")};
  const auto before = dir.snapshot("outbound");
  run_result r = run_zarn({"--check"}, dir.path(), env);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "OK\n");
  run_result a = run_zarn({"--check", "-sA"}, dir.path(), env);
  EXPECT_EQ(a.out, "OK\n");
  EXPECT_EQ(dir.snapshot("outbound"), before);  // it touches nothing
  // The example text gives eleven messages, and after both checks they must all still be there.
  // The outbound is compared by content above, the message directory by its count.
  EXPECT_EQ(dir.list("netmail").size(), 11u);
}

// Each planted fault: what zarn --check says of it, and what a real run of schedule A
// does (its status, and the '!' line of its log; status -1: not run).
TEST(Check, NamesEveryPlantedFaultAndARealRunFailsOnIt) {
  // `plant` changes the members of a fresh site before its files are written. `log_says` need only
  // be part of a line, while `check_says` must be the entire output. `env` comes last with a
  // default, so that rows without a special environment can leave it out.
  struct row {
    const char* name;
    std::function<void(toolkit_site&)> plant;
    std::string check_says;
    int run_status;
    std::string log_says;
    std::vector<std::string> env = {};
  };
  // The expected run status follows the kind of fault: 1 when Zarn.CFG or the parameter file
  // cannot be used, 2 for faults in the route or prescan file and for missing message or hold
  // paths, and 0 for the long password, with which the run goes on. The check itself gives 1 for
  // every row.
  const std::vector<row> rows = {
      {"unknown keyword in Zarn.CFG",
       [](toolkit_site& s) { s.config.push_back("bogus x"); },
       "Zarn.CFG:8: Unknown command \"bogus\" in ZARN.CFG file: bogus x", 1,
       "Zarn.CFG line 8: bogus x"},
      {"own address that does not parse",
       [](toolkit_site& s) { s.config.push_back("address 2:250/x"); },
       "Zarn.CFG:8: Bad address \"2:250/x\" in ZARN.CFG file: address 2:250/x", 1,
       "Zarn.CFG line 8: address 2:250/x"},
      {"unknown route command",
       [](toolkit_site& s) { s.route = "sched A\nsend all\nsned all\n"; },
       "Route.Ctl:3: unknown command: sned all", 2,
       "Route.Ctl line 3: unknown command: sned all"},
      {"misspelt keyword", [](toolkit_site& s) { s.route = "sched A\nhostrute\n"; },
       "Route.Ctl:2: unknown command: hostrute", 2,
       "Route.Ctl line 2: unknown command: hostrute"},
      {"address that does not parse",
       [](toolkit_site& s) { s.route = "sched A\nnormhold 5020/foo\n"; },
       "Route.Ctl:2: unknown address `foo': normhold 5020/foo", 2,
       "Route.Ctl line 2: unknown address `foo': normhold 5020/foo"},
      {"a group of nodes to poll",
       [](toolkit_site& s) { s.route = "sched A\npoll all\n"; },
       "Route.Ctl:2: a group of nodes to poll: poll all", 2,
       "Route.Ctl line 2: a group of nodes to poll: poll all"},
      {"every point of a node to poll",
       [](toolkit_site& s) { s.route = "sched A\npoll 100/1.*\n"; },
       "Route.Ctl:2: a group of nodes to poll: poll 100/1.*", 2,
       "Route.Ctl line 2: a group of nodes to poll: poll 100/1.*"},
      {"bad password line", [](toolkit_site& s) { s.prescan = "password garbage\n"; },
       "Pre.Ctl:1: bad password line: password garbage ********", 2,
       "Pre.Ctl line 1: bad password line: password garbage ********"},
      // The packet header holds eight characters: the run cuts it, and says so.
      {"password too long",
       [](toolkit_site& s) { s.prescan = "password 2:250/10 abcdefghijklmnopqrstu\n"; },
       "Pre.Ctl:1: password longer than 8 characters: password 2:250/10 ********", 0,
       "Pre.Ctl line 1: password longer than 8 characters: password 2:250/10 ********"},
      {"message path that does not exist",
       [](toolkit_site& s) { s.config[1] = "messagepath Nmail"; },
       "Zarn.CFG:2: message path Nmail\\: No such file or directory: messagepath Nmail",
       2, "message path Nmail\\: No such file or directory"},
      {"hold path that does not exist",
       [](toolkit_site& s) { s.config[2] = "holdpath Outb"; },
       "Zarn.CFG:3: hold path Outb\\: No such file or directory: holdpath Outb", 2,
       "hold path Outb\\: No such file or directory"},
      // A missing one is made by the run; one that cannot be made is a problem.
      {"zone outbound directory that cannot be made",
       [](toolkit_site& s) {
         // This remove() takes a directory only when it is empty, as Out.002 is here because
         // nothing has run yet. The file then takes its name, so the directory cannot be made.
         std::filesystem::remove(s.dir.at("Out.002"));
         s.dir.write("Out.002", "a file where the directory would be");
       },
       "Zarn.CFG:3: outbound directory of zone 2 Out.002\\: Not a directory: "
       "holdpath    Out",
       -1, ""},
      {"route file that does not exist",
       [](toolkit_site& s) { s.config[4] = "routefile Matrix.Ctl"; },
       "Zarn.CFG:5: route file Matrix.Ctl: No such file or directory: routefile "
       "Matrix.Ctl",
       -1, ""},
      {"parameter file that does not exist",
       [](toolkit_site& s) { s.config[0] = "infopath None.Prm"; },
       "Zarn.CFG:1: Could not open 'None.Prm': infopath None.Prm", 1,
       "Could not open 'None.Prm' - exiting"},
      {"archiver not found",
       [](toolkit_site& s) { s.route = "sched A\narccm 100/7\n"; },
       "Route.Ctl:2: archiver ARCA not found: arccm 100/7",
       -1,
       "",
       {"PATH=/nonexistent"}},
  };
  {
    // The site without a fault has to pass first; otherwise a failure in the rows below could come
    // from the set-up and not from what was planted.
    toolkit_site good;
    run_result r = good.zarn({"--check"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "OK\n");
  }
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    toolkit_site s;
    r.plant(s);
    run_result check = s.zarn({"--check"}, r.env);
    EXPECT_EQ(check.status, 1) << check.out << check.err;
    // Compared whole, so one fault must give exactly one line and bring no further complaints
    // after it.
    EXPECT_EQ(check.out, r.check_says + "\n");
    EXPECT_FALSE(contains_text(check.out, "GATEPW") ||
                 contains_text(check.out, "gatepw") ||
                 contains_text(check.out, "abcdefgh"))
        << check.out;
    // Has to come before the real run below, which writes this log.
    EXPECT_FALSE(s.dir.exists("zarn.log"));  // it touches nothing
    // Every schedule, or the one named, is checked the same.
    EXPECT_EQ(s.zarn({"--check", "-sA"}, r.env).out, check.out);
    if (r.run_status < 0) continue;
    run_result run = s.zarn({"-sA"}, r.env);
    EXPECT_EQ(run.status, r.run_status) << run.out << run.err;
    const std::string log = s.dir.read("zarn.log");
    EXPECT_TRUE(has_line_with(failure_lines(log), r.log_says)) << log;
    EXPECT_FALSE(contains_text(log, "ABCDEFGH") || contains_text(log, "abcdefgh")) << log;
  }
}

// A section of a schedule not named is checked too, unless a schedule is named.
TEST(Check, EverySectionUnlessAScheduleIsNamed) {
  toolkit_site s;
  s.route = "sched A\nsend all\nsched B\nsned all\n";
  run_result all = s.zarn({"--check"});
  EXPECT_EQ(all.status, 1);
  EXPECT_EQ(all.out, "Route.Ctl:4: unknown command: sned all\n");
  run_result a = s.zarn({"--check", "-sA"});
  EXPECT_EQ(a.status, 0) << a.out;
  EXPECT_EQ(a.out, "OK\n");
}

// zarn-post writes a message of the fields given, which the scan and the packer take.
TEST(Post, WritesTheMessageAsGivenUnderTheNextNumber) {
  toolkit_site s;
  stored_message old;
  // The one message there has number 7, so the next is 8: the new number follows the highest and
  // does not fill the gap from 1 to 6.
  s.dir.write("Msg/7.MSG", old.bytes());
  // The three lines end in LF, in CR LF and in nothing. In the stored text each must end in a
  // single CR, with no LF left.
  s.dir.write("Body.txt", "First line\nSecond line\r\nThird");
  run_result r =
      s.post({"--from", "Sys Op", "-t", "Gate Keeper", "--subject=Across", "--private",
              "--crash", "--kill", "--file", "Body.txt", "2:250/10.3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "8\n");
  std::string b = s.dir.read("Msg/8.MSG");
  // Stops the test on a short or missing message, since decode() reads the header from these bytes
  // and substr(190) needs them to be there.
  ASSERT_GT(b.size(), 190u);
  msg_header h = msg_header::decode(reinterpret_cast<const uint8_t*>(b.data()));
  EXPECT_EQ(field_text(h.from_user), "Sys Op");
  EXPECT_EQ(field_text(h.to_user), "Gate Keeper");
  EXPECT_EQ(field_text(h.subject), "Across");
  EXPECT_EQ(h.dest_net, 250);
  EXPECT_EQ(h.dest_node, 10);
  // Ours in zone 2: 2:250/5.
  EXPECT_EQ(h.orig_net, 250);
  EXPECT_EQ(h.orig_node, 5);
  // Local was not asked for on the command line; zarn-post sets it on its own beside the three
  // flags given.
  EXPECT_EQ(h.attribute, ATTR_PRIVATE | ATTR_CRASH | ATTR_KILL_SENT | ATTR_LOCAL);
  std::string text = b.substr(190);
  EXPECT_TRUE(
      text.starts_with("\x01INTL 2:250/10 2:250/5\r\x01TOPT 3\r\x01MSGID: 2:250/5 "))
      << text;
  EXPECT_TRUE(contains_text(text, "\r\x01PID: zarn-post "));
  // The closing NUL is added as a string of one character, because a NUL inside a plain literal
  // would end the text there and not be compared.
  EXPECT_TRUE(text.ends_with("\rFirst line\rSecond line\rThird\r" + std::string(1, '\0')))
      << text;
  EXPECT_FALSE(contains_text(text, "\n"));

  // zarn packs it for the zone-2 node, crash.
  run_result run = s.zarn({"-sA"});
  EXPECT_EQ(run.status, 0) << run.out;
  // The name is net and node in hex, 250 as 00fa and 10 as 000a, and the C of CUT comes from
  // --crash. The point is not in it: it travels in the TOPT line.
  parsed_packet p = parse_packet(s.dir.read("Out.002/00fa000a.CUT"));
  ASSERT_TRUE(p.ok);
  // Message 7 goes to net 2, the default of stored_message, so it does not turn up in this packet.
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_EQ(p.messages[0].subject, "Across");
}

// On a point (address 1:100/1.7), zarn-post names the point as the origin (FMPT), and
// zarn sends the message to the boss.
TEST(Post, OnAPointTheOriginIsThePoint) {
  toolkit_site s;
  // Takes the place of the infopath line, so the address comes from Zarn.CFG alone and no
  // parameter file is named.
  s.config[0] = "address     1:100/1.7";
  run_result r = s.post({"-s", "From the point", "1:200/3"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string b = s.dir.read("Msg/1.MSG");
  ASSERT_GT(b.size(), 190u);
  msg_header h = msg_header::decode(reinterpret_cast<const uint8_t*>(b.data()));
  EXPECT_EQ(h.orig_net, 100);
  EXPECT_EQ(h.orig_node, 1);
  // The literal is split because F is a hex digit: in one piece, "\x01FMPT" would be read as the
  // escape \x01F followed by MPT.
  EXPECT_TRUE(contains_text(b.substr(190),
                            "\x01"
                            "FMPT 7\r"))
      << b.substr(190);
  run_result run = s.zarn({"-sB"});  // schedule B leaves everything unsent
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // The file name is that of 100/1 (100 is 0064 in hex), our boss, although the message is for
  // 200/3. Inside the packet the message keeps its own destination, as the last line of the test
  // shows.
  parsed_packet p = parse_packet(s.dir.read("Out/00640001.NOT"));
  ASSERT_TRUE(p.ok) << ::testing::PrintToString(s.dir.list("Out"));
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_EQ(p.messages[0].dest_net, 200);
}

TEST(Post, BadInputWritesNothing) {
  struct row {
    const char* name;
    std::vector<std::string> args;
    std::string says;
    std::function<void(toolkit_site&)> setup = nullptr;
  };
  // The lengths and the point lie just past their limits: 72 characters where 71 fit, 36 where 35
  // fit, and 65536 after 65535. A change of a limit needs a change of the row and of its words.
  const std::vector<row> rows = {
      {"address that does not parse", {"1:2/x"}, "bad address `1:2/x'"},
      {"point beyond 65535", {"1:2/3.65536"}, "bad address"},
      {"subject longer than its field",
       {"-s", std::string(72, 's'), "1:2/3"},
       "subject longer than 71 characters"},
      {"name longer than its field",
       {"-t", std::string(36, 't'), "1:2/3"},
       "to name longer than 35 characters"},
      {"no message path",
       {"1:2/3"},
       "Zarn.CFG names no messagepath",
       [](toolkit_site& s) { s.config.erase(s.config.begin() + 1); }},
      {"message path that does not exist",
       {"1:2/3"},
       "Nmail",
       [](toolkit_site& s) { s.config[1] = "messagepath Nmail"; }},
      {"attach of a file that is not there",
       {"--attach", "NONE.ZIP", "1:2/3"},
       "NONE.ZIP: no such file to attach"},
      {"unknown option", {"--bogus", "1:2/3"}, "unknown option `--bogus'"},
      {"no address", {"-s", "Hello"}, "one destination address"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    toolkit_site s;
    // Rows without a setup hold an empty function, and calling one throws.
    if (r.setup) r.setup(s);
    run_result res = s.post(r.args);
    EXPECT_EQ(res.status, 1);
    EXPECT_TRUE(contains_text(res.err, r.says)) << res.err;
    EXPECT_EQ(res.out, "");
    // An empty list also rules out a temporary file left by a post that gave up.
    EXPECT_EQ(s.dir.list("Msg"), std::vector<std::string>{});
  }
}

// Posts started together take a number each: none shares one, none is lost, and a
// message the board wrote meanwhile is never written over.
TEST(Post, PostsAtOnceNeverShareANumber) {
  toolkit_site s;
  // Written once before the threads start, which then call run_program() and not s.post(): that
  // would write the configuration anew while other posts are reading it.
  s.write_files();
  constexpr int WRITERS = 4, EACH = 6;
  // Sized before the threads start, and each thread appends to its own inner list, so no lock is
  // needed. The lists are read only after the joins.
  std::vector<std::vector<std::string>> numbers(WRITERS);
  std::vector<std::thread> writers;
  for (int w = 0; w < WRITERS; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < EACH; ++i) {
        const std::string subject = "Post " + std::to_string(w) + "." + std::to_string(i);
        run_result r =
            run_program(tool("zarn-post"), {"-s", subject, "1:2/3"}, s.dir.path());
        // A failure is kept as text and judged after the join. It starts with "failed", so it
        // cannot pass for a number.
        numbers[size_t(w)].push_back(r.status == 0 ? r.out : "failed: " + r.err);
      }
    });
  for (std::thread& t : writers) t.join();
  std::set<std::string> seen;
  for (const auto& list : numbers)
    for (const std::string& n : list) {
      EXPECT_FALSE(n.starts_with("failed")) << n;
      EXPECT_TRUE(seen.insert(n).second) << "number given twice: " << n;
    }
  EXPECT_EQ(seen.size(), size_t(WRITERS * EACH));
  std::set<std::string> subjects;
  for (const auto& [name, bytes] : s.dir.snapshot("Msg")) {
    EXPECT_TRUE(name.ends_with(".MSG")) << name << " left behind";
    // The subject starts at byte 72, behind the two names of 36 bytes each, and runs to its NUL.
    // Counting 24 different subjects shows that no post replaced the message of another, which the
    // numbers alone would not.
    subjects.insert(bytes.substr(72, bytes.find('\0', 72) - 72));
  }
  EXPECT_EQ(subjects.size(), size_t(WRITERS * EACH));
}

// zarn-purge removes sent messages older than the days given, and nothing else; it waits
// for the run lock as a run does.
TEST(Purge, RemovesOnlyOldSentMessages) {
  toolkit_site s;
  // The age is set through the file's modification time. All these messages carry the same date in
  // their headers, so that time is the one thing that tells old from young.
  auto put = [&](int number, int attribute, int days_old) {
    stored_message m;
    m.attribute = attribute;
    const std::string name = "Msg/" + std::to_string(number) + ".MSG";
    s.dir.write(name, m.bytes());
    std::filesystem::last_write_time(s.dir.at(name),
                                     std::filesystem::file_time_type::clock::now() -
                                         std::chrono::hours(24 * days_old));
  };
  put(1, ATTR_SENT, 40);                   // goes
  put(2, ATTR_SENT | ATTR_KILL_SENT, 31);  // goes
  put(3, 0, 400);                          // never sent: stays
  put(4, ATTR_SENT, 10);                   // too young: stays
  put(5, ATTR_LOCAL | ATTR_CRASH, 90);     // unsent: stays
  s.dir.write("Msg/6.MSG", "short");       // no header: stays
  // zarn-post's temporary files: one a killed post left a week ago, one being written.
  s.dir.write("Msg/ZP00C0DE.TMP", "left");
  std::filesystem::last_write_time(
      s.dir.at("Msg/ZP00C0DE.TMP"),
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 7));
  s.dir.write("Msg/ZP00BEEF.TMP", "being written");
  s.write_files();
  // With the default timeout the purge below would wait for the held lock; 0 makes it give up at
  // once. The files are written again so that the tool sees the new line.
  s.config.push_back("locktimeout 0");
  s.write_files();

  {
    // A run holds the lock: nothing goes.
    platform::run_lock lock;
    // The lock lives as long as this block, and the two purges after it need it gone. While it is
    // held the purge must end with status 3 and leave all eight files, six messages and two
    // temporary ones.
    ASSERT_EQ(lock.acquire(s.dir.at("Out/zarnrun.lock"), 0), 0);
    run_result held = run_program(tool("zarn-purge"), {"--days", "30"}, s.dir.path());
    EXPECT_EQ(held.status, 3) << held.out << held.err;
    EXPECT_EQ(s.dir.list("Msg").size(), 8u);
  }
  run_result dry =
      run_program(tool("zarn-purge"), {"-d", "30", "--dry-run"}, s.dir.path());
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(s.dir.list("Msg").size(), 8u);
  EXPECT_TRUE(contains_text(dry.out, "2 messages would be removed")) << dry.out;
  EXPECT_TRUE(contains_text(dry.out, "1 temporary files of posts killed")) << dry.out;

  run_result r = run_program(tool("zarn-purge"), {"--days=30"}, s.dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // Of eight files three are gone: messages 1 and 2 and the week-old temporary file. The fresh
  // temporary file stays, as a post may still be writing it.
  EXPECT_EQ(s.dir.list("Msg"), (std::vector<std::string>{"3.MSG", "4.MSG", "5.MSG",
                                                         "6.MSG", "ZP00BEEF.TMP"}));
  EXPECT_FALSE(s.dir.exists("Out/zarnrun.lock"));
}

// zarn-outbound shows, by destination, what the message directory holds unsent, and by
// node and point what the outbound holds, the .pnt directories among it.
TEST(Outbound, ShowsWhatWaitsAtAGlance) {
  toolkit_site s;
  s.write_files();
  ASSERT_EQ(s.post({"-s", "Crash", "--crash", "1:200/3"}).status, 0);
  ASSERT_EQ(s.post({"-s", "Later", "1:200/3.4"}).status, 0);
  ASSERT_EQ(s.post({"--request", "FILES.LST", "1:200/7"}).status, 0);
  ASSERT_EQ(s.post({"-s", "For our point", "1:100/1.7"}).status, 0);
  run_result before = run_program(tool("zarn-outbound"), {}, s.dir.path());
  EXPECT_EQ(before.status, 0) << before.err;
  EXPECT_TRUE(contains_text(before.out, "Message directory Msg\\: 4 unsent messages"))
      << before.out;
  // Mail for our own point waits for it; it is not for us.
  EXPECT_TRUE(contains_text(before.out, "  1:100/1.7                   1      0      0"))
      << before.out;
  // Only the message posted with --crash has a 1 in the second column. Node 1:200/3 and its point
  // 4 get a line each, although their mail later goes into one packet.
  EXPECT_TRUE(contains_text(before.out, "  1:200/3                     1      1      0"))
      << before.out;
  EXPECT_TRUE(contains_text(before.out, "  1:200/3.4                   1      0      0"))
      << before.out;

  ASSERT_EQ(s.zarn({"-sA"}).status, 0);
  // Builds a point directory by hand: 00c80003.pnt belongs to 200/3, and 00000004 is the point
  // number in hex, so the tool has to show these files under 1:200/3.4.
  s.dir.write("Out/00c80003.pnt/00000004.CUT", s.dir.read("Out/00c80003.CUT"));
  s.dir.write("Out/00c80003.pnt/00000004.BSY", "1\n");
  s.dir.write("Out/00c80009.NOT", "");
  run_result after = run_program(tool("zarn-outbound"), {}, s.dir.path());
  EXPECT_EQ(after.status, 0) << after.err;
  // Each entry need only occur somewhere in the output; their order is not tested. The crash
  // packet holds two messages, the one for 1:200/3 and the one for its point 4. The request file
  // has 11 bytes: the nine of FILES.LST and a line end of two.
  for (const char* line : {
           "Message directory Msg\\: 0 unsent messages (3 sent, 0 to us)",
           "Outbound Out\\00640001.pnt\\\n",
           "  1:200/3              packet   00C80003.CUT ",
           "crash, 2 messages",
           "  1:200/7              request  00C80007.REQ        11  1 line\n      "
           "FILES.LST\n",
           "  1:200/9              no-send  00C80009.NOT         0",
           "Outbound Out\\00c80003.pnt\\\n",
           "  1:200/3.4            busy     00000004.BSY",
           "  1:200/3.4            packet   00000004.CUT",
           "Outbound Out.002\\\n  (empty)\n",
       })
    EXPECT_TRUE(contains_text(after.out, line)) << line << " not in\n" << after.out;

  run_result json = run_program(tool("zarn-outbound"), {"--json"}, s.dir.path());
  EXPECT_EQ(json.status, 0);
  // Escaped twice: the four backslashes in this literal are two in the output, which JSON reads as
  // the single one that ends the path. The directory names below follow the same rule.
  EXPECT_TRUE(json.out.starts_with("{\"message_path\":\"Msg\\\\\",")) << json.out;
  EXPECT_TRUE(contains_text(
      json.out,
      "{\"directory\":\"Out\\\\00c80003.pnt\\\\\",\"file\":\"00000004.CUT\","
      "\"node\":\"1:200/3.4\",\"kind\":\"packet\",\"bytes\":"))
      << json.out;
  EXPECT_TRUE(contains_text(
      json.out, "\"kind\":\"request\",\"bytes\":11,\"lines\":[\"FILES.LST\"]"))
      << json.out;
}

}  // namespace zarn::test
