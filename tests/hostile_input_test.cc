// Hostile and broken input: message files that are no messages, fields without their
// NUL, INTL lines of garbage, route and configuration files of binary garbage and of
// very long lines, an outbound that cannot be written, a missing zone directory; and
// the security of the archiver run and of passwords. Each gives a clear message and its
// status, and touches nothing it should not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "netmail/message.h"
#include "support/e2e.h"

namespace zarn::test {

namespace {

// Our system 1:100/1 in zone 1 (zarn_site), run without -q: the tests read what it
// says.
struct site : zarn_site {
  site() { quiet = false; }
  // The one packet for 2/3, taken apart.
  parsed_packet packet() const { return parse_packet(dir.read("Out/00020003.OUT")); }
};

TEST(HostileInput, MessageFilesThatAreNoMessagesArePassedOver) {
  site s;
  s.dir.mkdir("Msg/5.MSG");                                           // a directory
  ASSERT_EQ(::symlink("nowhere", s.dir.at("Msg/6.MSG").c_str()), 0);  // leads nowhere
  s.dir.write("Msg/7.MSG", std::string(100, 'x'));                    // too short
  stored_message m;
  s.dir.write("Msg/8.MSG", m.bytes());
  run_result r = s.run("");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  parsed_packet p = s.packet();
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.messages.size(), 1u);
  EXPECT_TRUE(s.dir.exists("Msg/5.MSG"));
  EXPECT_EQ(s.dir.read("Msg/7.MSG"), std::string(100, 'x'));
}

// Header fields that fill their field with no NUL, a subject of 72 non-blank bytes, and
// INTL lines of garbage: the packet still reads, each string within its field, and the
// destination is that of the header.
TEST(HostileInput, FieldsWithoutTheirNulAndGarbageIntlLines) {
  const std::string garbage_intl[] = {
      "\x01INTL",
      "\x01INTL \x01\x02\xff:/:",
      "\x01INTL 99999:-1",
      "\x01INTL" + std::string(5000, ':'),
      std::string("\x01INTL \0 2:3/4", 13),
  };
  site s;
  int number = 1;
  for (const std::string& intl : garbage_intl) {
    stored_message m;
    m.from = std::string(36, 'F');
    m.to = std::string(36, 'T');
    m.subject = std::string(72, 'S');
    m.date = std::string(20, 'D');
    m.text = intl + "\rBody\r";
    s.dir.write("Msg/" + std::to_string(number++) + ".MSG", m.bytes());
  }
  run_result r = s.run("");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  parsed_packet p = s.packet();
  ASSERT_TRUE(p.ok) << r.out;
  ASSERT_EQ(p.messages.size(), std::size(garbage_intl));
  for (const packed_message& m : p.messages) {
    EXPECT_EQ(m.from, std::string(35, 'F'));
    EXPECT_EQ(m.to, std::string(35, 'T'));
    EXPECT_EQ(m.subject, std::string(71, 'S'));
    EXPECT_EQ(m.date, std::string(19, 'D'));
  }
}

// A request and an attach whose subject is 72 bytes without a blank or a NUL.
TEST(HostileInput, ASubjectOfSeventyTwoNonBlankBytes) {
  site s;
  const std::string name(72, 'N');
  stored_message request;
  request.subject = name;
  request.attribute = ATTR_FILE_REQUEST;
  s.dir.write("Msg/1.MSG", request.bytes());
  stored_message attach;
  attach.subject = name;
  attach.attribute = ATTR_FILE_ATTACHED | ATTR_LOCAL;
  attach.dest_node = 4;
  s.dir.write("Msg/2.MSG", attach.bytes());
  run_result r = s.run("");
  EXPECT_EQ(r.status, 2) << r.out << r.err;  // the attached file was not sent
  EXPECT_EQ(s.dir.read("Out/00020003.REQ"), name + "\r\n");
  EXPECT_TRUE(contains_text(r.out, " can't find file '" + name + "' - not sent\n"))
      << r.out;
  ASSERT_TRUE(parse_packet(s.dir.read("Out/00020004.DUT")).ok);
}

std::string binary_garbage(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(size, '\0');
  for (char& c : s) c = char(random() & 0xff);
  return s;
}

TEST(HostileInput, RouteFilesOfGarbageAndOfVeryLongLines) {
  const std::string routes[] = {
      binary_garbage(20000, 1),
      "send " + std::string(100000, '1') + "\r\n",
      std::string(100000, 'x'),
      std::string(50000, ';') + "\r\nsend 2/3\r\n",
  };
  for (const std::string& route : routes) {
    site s;
    s.dir.write("Out/00020003.OUT", "not a packet, and left as it is");
    run_result r = s.run(route);
    // A line of garbage is a failure of its own, never a stop.
    EXPECT_TRUE(r.status == 0 || r.status == 2) << r.status << r.err;
    EXPECT_EQ(s.dir.read("Out/00020003.OUT"), "not a packet, and left as it is");
  }
}

TEST(HostileInput, ConfigurationFilesOfGarbageAndOfVeryLongLines) {
  struct row {
    std::string cfg;
    const char* said;
  };
  const row rows[] = {
      {binary_garbage(5000, 2), "Unknown command"},
      {"holdpath " + std::string(100000, 'x') + "\r\n", "Path too long for holdpath: "},
      {"holdpath Out" + std::string(200, ' ') + "x\r\n", "Unknown command"},
      {std::string("zone\0 1\r\nbogus\r\n", 16), "Unknown command \"bogus\""},
  };
  for (const row& r : rows) {
    site s;
    s.dir.write("Zarn.CFG", r.cfg);
    stored_message m;
    s.dir.write("Msg/1.MSG", m.bytes());
    run_result res = s.run("");
    EXPECT_EQ(res.status, 1);
    EXPECT_TRUE(contains_text(res.out, r.said)) << res.out.substr(0, 2000);
    // A stop at the configuration touches nothing.
    EXPECT_EQ(s.dir.list("Out"), std::vector<std::string>{});
    EXPECT_EQ(s.dir.read("Msg/1.MSG"), as_string(m.bytes()));
  }
}

// Runs zarn in `cwd` as the user "nobody" (root writes into any directory); what it
// printed goes to the files out and err there.
int run_as_nobody(const std::string& cwd, const std::vector<std::string>& args) {
  std::vector<std::string> words{zarn_binary()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
      _exit(126);
    int out = ::open("out", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int err = ::open("err", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || err < 0) _exit(126);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HostileInput, AReadOnlyOutbound) {
  site s;
  stored_message m;
  s.dir.write("Msg/1.MSG", m.bytes());
  int status = 0;
  std::string out;
  if (::geteuid() == 0) {
    s.dir.write("Route.Ctl", "");
    // The scratch tree open to "nobody", but for the outbound.
    for (const char* p : {"", "/Msg", "/Msg/1.MSG", "/Velmo.Prm", "/Route.Ctl"})
      ::chmod((s.dir.path() + p).c_str(),
              std::string(p).find('.') == std::string::npos ? 0777 : 0666);
    ::chmod(s.dir.at("Out").c_str(), 0555);
    status = run_as_nobody(s.dir.path(),
                           {"-iVelmo.Prm", "-mMsg", "-hOut", "-z1", "-cRoute.Ctl"});
    out = s.dir.read("out");
    if (status == 126 || status == 127) GTEST_SKIP() << "cannot run zarn as nobody here";
  } else {
    ::chmod(s.dir.at("Out").c_str(), 0555);
    run_result r = s.run("");
    status = r.status;
    out = r.out;
  }
  ::chmod(s.dir.at("Out").c_str(), 0755);
  EXPECT_EQ(status, 1) << out;
  EXPECT_TRUE(contains_text(out, "\nCan't create OUT file\n")) << out;
  EXPECT_EQ(s.dir.read("Msg/1.MSG"), as_string(m.bytes()));
  EXPECT_EQ(s.dir.list("Out"), std::vector<std::string>{});
}

// A zone's outbound directory is made the first time a message needs it, with the hold
// path's mode; one that cannot be made keeps that message, and nothing else, waiting.
TEST(HostileInput, AMissingZoneDirectoryIsMade) {
  site s;
  stored_message m;
  m.dest_net = 500;
  m.dest_node = 1;
  m.text = "\x01INTL 2:500/1 1:100/1\rBody\r";
  s.dir.write("Msg/1.MSG", m.bytes());
  run_result r = s.run("");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(s.dir.exists("Out.002/01f40001.OUT")) << r.out << r.err;
  struct stat made {
  }, hold{};
  ASSERT_EQ(::stat(s.dir.at("Out.002").c_str(), &made), 0);
  ASSERT_EQ(::stat(s.dir.at("Out").c_str(), &hold), 0);
  EXPECT_EQ(made.st_mode, hold.st_mode);
  EXPECT_TRUE(get16(s.dir.read("Msg/1.MSG"), 186) & ATTR_SENT);
}

TEST(HostileInput, AZoneDirectoryThatCannotBeMade) {
  site s;
  s.dir.write("Out.002", "a file where the directory would be");
  stored_message interzone;
  interzone.dest_net = 500;
  interzone.dest_node = 1;
  interzone.text = "\x01INTL 2:500/1 1:100/1\rBody\r";
  s.dir.write("Msg/1.MSG", interzone.bytes());
  stored_message local;
  s.dir.write("Msg/2.MSG", local.bytes());
  run_result r = s.run("");
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_TRUE(contains_text(r.err, "Out.002\\: Not a directory")) << r.err;
  EXPECT_EQ(s.dir.read("Msg/1.MSG"), as_string(interzone.bytes()));
  EXPECT_TRUE(get16(s.dir.read("Msg/2.MSG"), 186) & ATTR_SENT);
  EXPECT_EQ(s.packet().messages.size(), 1u);
}

// The archiver is started without a shell: a path full of shell metacharacters reaches
// it as one word and runs nothing.
TEST(Security, NoShellBetweenZarnAndTheArchiver) {
  site s;
  const std::string hold = "Out;touch PWNED1`touch PWNED2`$(touch PWNED3)'\"&|";
  s.dir.mkdir(hold);
  std::vector<uint8_t> header(58, 0);
  header[18] = 2;
  s.dir.write(hold + "/00020003.OUT",
              std::string(header.begin(), header.end()) + std::string(2, '\0'));
  // A stand-in ARCA that writes each word it was given on a line of its own, and makes
  // the bundle.
  s.dir.write("ARCA",
              "#!/bin/sh\nfor w in \"$@\"; do printf '%s\\n' \"$w\"; done > words\n"
              ": > \"$1\"\n");
  ::chmod(s.dir.at("ARCA").c_str(), 0755);
  s.dir.write("Route.Ctl", "arccm 2/3\r\n");
  run_result r = run_zarn({"-iVelmo.Prm", "-mMsg", "-h" + hold, "-z1", "-cRoute.Ctl"},
                          s.dir.path(), {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::string words = s.dir.read("words");
  ASSERT_FALSE(words.empty()) << r.out << r.err;
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < words.size();) {
    size_t end = words.find('\n', pos);
    lines.push_back(words.substr(pos, end - pos));
    pos = end + 1;
  }
  ASSERT_EQ(lines.size(), 3u) << words;  // the bundle, the packet, "/D"
  EXPECT_TRUE(contains_text(lines[0], hold + "/")) << lines[0];
  EXPECT_TRUE(contains_text(lines[1], hold + "/")) << lines[1];
  EXPECT_EQ(lines[2], "/D");
  for (const char* pwned : {"PWNED1", "PWNED2", "PWNED3"})
    EXPECT_FALSE(s.dir.exists(pwned)) << pwned;
}

// Packet and request passwords go into the files that carry them, never to the console.
TEST(Security, PasswordsNeverOnTheConsole) {
  site s;
  s.dir.write("Prescan.Ctl", "password 1:2/3 pktsecret\r\n");
  stored_message m;
  s.dir.write("Msg/1.MSG", m.bytes());
  stored_message request;
  request.subject = "FILES.LST !reqsecret";
  request.attribute = ATTR_FILE_REQUEST;
  request.dest_node = 4;
  s.dir.write("Msg/2.MSG", request.bytes());
  run_result r = s.run(
      "password 1:2/3 pktsecret\r\npassword 2/4 othersecret\r\n"
      "password 2/5\r\npassword garbage badsecret\r\n",
      {"-pPrescan.Ctl"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;  // the two bad password lines
  ASSERT_EQ(s.dir.read("Out/00020003.OUT").substr(26, 8), "PKTSECRE");
  EXPECT_EQ(s.dir.read("Out/00020004.REQ"), "FILES.LST !reqsecret\r\n");
  std::string said = r.out + r.err;
  for (const char* secret : {"pktsecret", "PKTSECRE", "othersecret", "OTHERSECRET",
                             "badsecret", "BADSECRET", "reqsecret"})
    EXPECT_FALSE(contains_text(said, secret)) << secret << " in:\n" << said;
}

}  // namespace

}  // namespace zarn::test
