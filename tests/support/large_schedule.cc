// The large schedule (POSIX: tests start, kill and look at the runs directly).
#include "support/large_schedule.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ascii.h"

namespace zarn::test {

namespace fs = std::filesystem;

// Message n of plan_messages() takes entry n % 23 here and entry n % 10 of large_kinds(), so
// message 1 goes to 1:2/2 and message 23 to 1:2/1. As 23 and 10 share no factor, 230 messages in a
// row meet every pairing of node and kind, and the default 300 cover them; a list of 20 or 25
// nodes would leave pairings out.
const std::vector<destination>& large_destinations() {
  static const std::vector<destination> d = [] {
    std::vector<destination> d;
    for (int node = 1; node <= 10; ++node) d.push_back({1, 2, node});
    for (int node = 1; node <= 5; ++node) d.push_back({1, 200, node});
    for (int node = 1; node <= 5; ++node) d.push_back({1, 300, node});
    for (int node = 1; node <= 3; ++node) d.push_back({2, 500, node});
    return d;
  }();
  return d;
}

// The order counts: message 6 is a file request and message 10 a normal one. With the default
// large_every of 40, the large messages (40, 80 and so on to 280) fall on entry 0 and are normal
// ones.
const std::vector<int>& large_kinds() {
  static const std::vector<int> k = {0,
                                     ATTR_CRASH,
                                     ATTR_HOLD,
                                     ATTR_KILL_SENT,
                                     ATTR_IN_TRANSIT,
                                     ATTR_FILE_ATTACHED | ATTR_LOCAL,
                                     ATTR_FILE_REQUEST,
                                     ATTR_UPDATE_REQUEST,
                                     ATTR_IS_RETURN_RECEIPT,
                                     ATTR_KILL_SENT | ATTR_CRASH};
  return k;
}

const char* const LARGE_ROUTE_FILE =
    "password 2/1 secret\r\n"
    "poll 1:400/1\r\n"
    "arccm 1:300/1 300/2 300/3\r\n"
    "onehold 300/all\r\n"
    "route-to 1:2/9 2/10\r\n"
    "leave 2/5\r\n"
    "send 2/5\r\n"
    "normhold 2/6\r\n"
    "unhold 2/6\r\n"
    "normcm 2/7\r\n"
    "uncm 2/7\r\n"
    "leave 2/8\r\n"
    "docm\r\n"
    "hostroute\r\n";

// The order of the lines matters, for a later line works on what an earlier one set or made: 300/4
// gets onehold, then uncm, then oneaddhold, which so finds a bundle to add to. Node 200/1 is left
// before docm and sent again after it.
const char* const EVERY_COMMAND_ROUTE_FILE =
    "password 2/1 secret\r\n"
    "password 200/1 pw\r\n"
    "poll 1:400/1\r\n"
    "poll 2/2\r\n"
    "arccm 1:300/1 300/2\r\n"
    "uncm 300/1\r\n"
    "arcaddcm 1:300/1 300/3\r\n"
    "onehold 300/4\r\n"
    "uncm 300/4\r\n"
    "oneaddhold 300/4\r\n"
    "onedirect 300/5\r\n"
    "unhold 300/5\r\n"
    "oneadddirect 300/5\r\n"
    "archold 1:200/5 200/4\r\n"
    "unhold 200/5\r\n"
    "arcaddhold 1:200/5\r\n"
    "arcdirect 1:200/3\r\n"
    "oneaddcm 200/2\r\n"
    "arcadddirect 1:2/10\r\n"
    "onecm 2/9\r\n"
    "route-to 1:2/7 2/6\r\n"
    "leave 2/5\r\n"
    "send 2/5\r\n"
    "normhold 2/4\r\n"
    "unhold 2/4\r\n"
    "normcm 2/3\r\n"
    "uncm 2/3\r\n"
    "normdirect 2/8\r\n"
    "undirect 2/8\r\n"
    "leave 200/1\r\n"
    "docm\r\n"
    "send 200/1\r\n"
    "zoocm 2:500/1\r\n"
    "uncm 2:500/1\r\n"
    "zooaddcm 2:500/1\r\n"
    "zoohold 2:500/2\r\n"
    "unhold 2:500/2\r\n"
    "zooaddhold 2:500/2\r\n"
    "z1direct 2:500/3\r\n"
    "undirect 2:500/3\r\n"
    "z1adddirect 2:500/3\r\n"
    "zoodirect 2:500/1\r\n"
    "zooadddirect 2:500/1\r\n"
    "z1cm 2:500/2\r\n"
    "z1addcm 2:500/2\r\n"
    "z1hold 2:500/3\r\n"
    "z1addhold 2:500/3\r\n"
    "leave 2:500/1\r\n"
    "send 2:500/1\r\n"
    "normcm 2:500/2\r\n"
    "uncm 2:500/2\r\n"
    "hostroute\r\n";

const std::vector<std::string> LARGE_OUTBOUND = {"Out", "Out.002"};

// zoo's words ("zoo -move BUNDLE FILE..."), the bundle made in ARC form by the ARCA
// adapter, so that the checks and recovery read it as they read every other bundle.
const char* const ZOO_STAND_IN =
    "#!/bin/sh\n"
    "[ \"$1\" = -move ] || exit 2\n"
    "shift\n"
    "exec ARCA \"$@\" /D\n";

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every zone but 1 maps to Out.002, so this holds for destinations in zones 1 and 2. A third zone
// needs its directory here and in LARGE_OUTBOUND.
std::string outbound_of(const destination& to) {
  return to.zone == 1 ? "Out" : "Out.002";
}

// The text of every file of the node in its outbound directory whose extension passes
// `kind` (the extension in upper case, without its dot).
std::string node_files(const large_site& site, const destination& to,
                       bool (*kind)(const std::string&)) {
  const std::string dir = outbound_of(to);
  char base[16];
  // Net and node take four hex digits each: 1:200/3 gives "00c80003." and 2:500/1 gives
  // "01f40001.". The width is a minimum, so both numbers must lie in 0 to 65535 for the length
  // test below to hold.
  std::snprintf(base, sizeof base, "%04x%04x.", unsigned(to.net), unsigned(to.node));
  std::string text;
  for (const std::string& name : site.dir.list(dir)) {
    if (name.size() != 12 || platform::lower_cased(name.substr(0, 9)) != base) continue;
    if (kind(platform::upper_cased(name.substr(9))))
      text += site.dir.read(dir + "/" + name);
  }
  return text;
}

// Relies on node_files() to pass three characters in upper case. It takes LO after any first
// character, such as CLO, or N and O around any middle one; NOT ends in T and is no flow file.
bool is_flow(const std::string& ext) {
  return ext.substr(1) == "LO" || (ext[0] == 'N' && ext[2] == 'O');
}
bool is_pms(const std::string& ext) { return ext == "PMS"; }

bool is_request(const planned_message& p) { return !p.request.empty(); }

// A path as the site's runs name it, comparable with another: relative paths are the
// site's, letter case does not count.
std::string comparable(const large_site& site, const std::string& path) {
  fs::path p(path);
  // The path is joined and normalized as text, without a look at the disk, so a bundle that is
  // named but not there still compares. "Out/./A.MO1" and "Out/a.mo1" come out equal.
  if (p.is_relative()) p = fs::path(site.dir.path()) / p;
  return platform::upper_cased(p.lexically_normal().string());
}

// The bundles that whole "B" lines of the ARCmail journal name: the next run lists
// those that no flow file lists yet.
std::set<std::string> journal_bundles(const large_site& site) {
  std::set<std::string> bundles;
  const std::string text = site.dir.read("Out/zarnarc.jrnl");
  size_t pos = 0;
  // Only text that ends in a line feed is taken. A last line that a kill cut short has none, so
  // the loop stops before it and its bundle does not count as named.
  for (size_t end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1) {
    std::vector<std::string> fields;
    std::string line = text.substr(pos, end - pos);
    for (size_t at = 0;;) {
      size_t tab = line.find('\t', at);
      fields.push_back(line.substr(at, tab == std::string::npos ? tab : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    // The split keeps empty fields, so a complete line has six tabs and seven fields, the path
    // last. A line with more or fewer is passed over.
    if (fields.size() == 7 && fields[0] == "B")
      bundles.insert(comparable(site, fields[6]));
  }
  return bundles;
}

}  // namespace

std::vector<planned_message> plan_messages(const schedule_options& o) {
  std::vector<planned_message> plan;
  for (int n = 1; n <= o.messages; ++n) {
    planned_message m{n, o.destinations[size_t(n) % o.destinations.size()],
                      o.kinds[size_t(n) % o.kinds.size()], "", ""};
    if (m.attribute & (ATTR_FILE_REQUEST | ATTR_UPDATE_REQUEST))
      m.request = "R" + std::to_string(n) + ".ZIP";
    // The stored header fields hold net and node but no zone, so a message to another zone names
    // it here: one to 2:500/1 begins with INTL 2:500/1 1:100/1. The line is part of the text the
    // checks expect.
    std::string intl = m.to.zone == 1 ? ""
                                      : "\x01INTL " + std::to_string(m.to.zone) + ":" +
                                            std::to_string(m.to.net) + "/" +
                                            std::to_string(m.to.node) + " 1:100/1\r";
    // A large message spans several writes of the packer.
    const bool large = o.large_every > 0 && n % o.large_every == 0;
    // The token stands before the filler, so a copy cut short within the filler can still be found
    // by its token and then fails the comparison of the whole text.
    m.text = intl + "Body " + message_token(n) + "\r" +
             std::string(large ? 150000 : 300, 'x') + "\r";
    plan.push_back(std::move(m));
  }
  return plan;
}

large_site::large_site(const schedule_options& o) : options(o), plan(plan_messages(o)) {
  args = {"-iVelmo.Prm", "-mMsg", "-hOut", "-z1", "-q", "-cRoute.Ctl"};
  if (o.keep_messages) args.push_back("-k");
  write();
}

// The body writes no files. The plan is worked out again from `o`, so pass the options the
// directory was laid out with, or the checks look for other messages than those in it.
large_site::large_site(const std::string& root, const schedule_options& o)
    : options(o), dir(scratch_dir::existing{root}), plan(plan_messages(o)) {
  args = {"-iVelmo.Prm", "-mMsg", "-hOut", "-z1", "-q", "-cRoute.Ctl"};
  if (o.keep_messages) args.push_back("-k");
}

void large_site::write() const {
  dir.write("Velmo.Prm", param_file_v16({{1, 100, 1}}));
  dir.mkdir("Msg");
  for (const std::string& out : LARGE_OUTBOUND) dir.mkdir(out);
  dir.write("ATT.TXT", "an attached file\r\n");
  dir.write("Route.Ctl", options.route ? options.route_file : "");
  // In the working directory, where an archiver is looked for first.
  dir.write("zoo", ZOO_STAND_IN);
  ::chmod(dir.at("zoo").c_str(), 0755);
  for (const planned_message& p : plan) {
    stored_message m;
    m.dest_net = p.to.net;
    m.dest_node = p.to.node;
    m.attribute = p.attribute;
    m.subject = is_request(p) ? p.request
                : (p.attribute & ATTR_FILE_ATTACHED)
                    ? "ATT.TXT"
                    : "Message " + std::to_string(p.number);
    // A stored_message comes from 100/1 by default, which is our own address. Mail in transit has
    // to come from another system, hence 9/9.
    if (p.attribute & ATTR_IN_TRANSIT) m.orig_net = 9, m.orig_node = 9;
    m.text = p.text;
    dir.write("Msg/" + std::to_string(p.number) + ".MSG", m.bytes());
  }
}

std::vector<std::string> large_site::env(std::vector<std::string> more) const {
  more.push_back("TZ=UTC0");
  more.push_back("PATH=" + source_dir() + "/contrib/archivers:/usr/bin:/bin");
  return more;
}

run_result large_site::run(const std::vector<std::string>& more_env) const {
  return run_program(zarn, args, dir.path(), env(more_env));
}

run_result large_site::run_to_completion() const {
  run_result r;
  for (int attempt = 0; attempt < 10; ++attempt) {
    r = run();
    // Ends the loop on a failure or when no node was skipped. After ten tries with 100 ms between
    // them the last result is returned even if it still says busy, so the caller has to look at
    // it.
    if (r.status != 0 || r.out.find("busy, skipped") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return r;
}

pid_t large_site::start(const std::string& output,
                        const std::vector<std::string>& more_env) const {
  // Everything the child needs is made before the fork: the tests run threads.
  std::vector<std::string> argv_s{zarn};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s = environment_with(env(more_env));
  std::vector<char*> argv, envp;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);
  const std::string out = output.empty() ? "/dev/null" : output;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    int null = ::open("/dev/null", O_RDONLY);
    // Opened before the chdir, so a relative `output` is taken from the caller's directory and not
    // from the site's. O_APPEND lets several runs share one file without writing over each other.
    int to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(null, 0);
    ::dup2(to, 1);
    ::dup2(to, 2);
    if (::chdir(dir.path().c_str()) != 0) _exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // Parent and child both set the group, so it exists whichever of them runs first;
  // run_killed_after() signals the whole group and needs it there. Once the child has reached
  // execve this call fails, which does no harm, as the child has set the group by then.
  if (pid > 0) ::setpgid(pid, pid);
  return pid;
}

int large_site::wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void large_site::run_killed_after(std::chrono::microseconds delay) const {
  pid_t pid = start();
  std::this_thread::sleep_for(delay);
  ::kill(-pid, SIGKILL);
  // Until it is waited for, the killed process stays a zombie that keeps its id in use, and a
  // later run that meets its busy flag could take it for alive.
  wait_for(pid);
}

outcome check_finished(const large_site& site) {
  outcome o;
  auto count = [&](int& counter, const std::string& what) {
    ++counter;
    o.problems.push_back(what);
  };
  survey s = take_survey(site.dir, LARGE_OUTBOUND, "Msg");
  for (const std::string& b : s.broken) count(o.broken, "broken packet " + b);
  for (const std::string& t : s.temporary) count(o.stranded, "stranded packet " + t);
  for (const std::string& b : s.unlisted) count(o.stranded, "unlisted bundle " + b);
  for (const std::string& out : LARGE_OUTBOUND)
    for (const std::string& name : site.dir.list(out))
      if (name.size() > 4 && name.substr(name.size() - 4) == ".bsy")
        count(o.stranded, "busy flag left " + out + "/" + name + " holding \"" +
                              site.dir.read(out + "/" + name) + "\"");
  const bool keep = site.options.keep_messages;
  for (const planned_message& p : site.plan) {
    const std::string what = "message " + std::to_string(p.number);
    // With -k these kinds may stay unsent in Msg when the run is done, so they do not count as
    // waiting. In exchange each must be named in its node's PMS file, which is tested further
    // down.
    const bool listed_instead =
        keep &&
        (p.attribute & (ATTR_KILL_SENT | ATTR_IN_TRANSIT | ATTR_IS_RETURN_RECEIPT |
                        ATTR_FILE_REQUEST | ATTR_UPDATE_REQUEST));
    // Still in the message directory as it was: not lost, but the work is not done.
    const bool waiting = s.stored_attribute.count(p.number) &&
                         !(s.stored_attribute[p.number] & ATTR_SENT) && !listed_instead &&
                         s.stored_token[p.number] == message_token(p.number);
    // Each message counts once as lost or stranded, with every reason said.
    std::vector<std::string> stranded;
    int copies = 0;
    if (is_request(p)) {
      copies = s.request_lines[p.request];
      if (copies > 1)
        o.duplicated.push_back(what + ": " + std::to_string(copies) + " request lines");
    } else {
      // Copies are found by token, whole or not. A message that is gone from Msg and whose one
      // copy is cut short counts as damaged here and, with no whole copy, as lost below.
      for (const packed_copy& c : s.copies[message_token(p.number)]) {
        if (same_text(c, p.text))
          ++copies;
        else
          count(o.damaged, what + " damaged in " + c.file);
      }
      if (copies > 1)
        o.duplicated.push_back(what + ": " + std::to_string(copies) + " whole copies");
    }
    // Counts once for a message, however many copies it has. The words go to o.duplicated and not
    // to o.problems, so a caller that wants no duplicates has to test for them as well.
    if (copies > 1) ++o.duplicates;
    if (copies == 0 && !waiting) {
      count(o.lost, what + (is_request(p) ? " (request)" : "") + " lost");
      continue;
    }
    if (copies == 0) stranded.push_back(what + " still waiting, never packed");
    if (copies > 0 && waiting) stranded.push_back(what + " still waiting, though packed");
    if (listed_instead &&
        !contains(node_files(site, p.to, is_pms), std::to_string(p.number) + ".MSG\r\n"))
      stranded.push_back(what + " not in the packed-message list");
    if ((p.attribute & ATTR_FILE_ATTACHED) &&
        !contains(node_files(site, p.to, is_flow), "ATT.TXT"))
      stranded.push_back(what + ": its attach is in no flow file");
    if ((p.attribute & ATTR_UPDATE_REQUEST) &&
        !contains(site.dir.read(outbound_of(p.to) + "/requests.upd"), p.request + " "))
      stranded.push_back(what + " not in the update log");
    if (!stranded.empty()) ++o.stranded;
    o.problems.insert(o.problems.end(), stranded.begin(), stranded.end());
  }
  return o;
}

outcome check_cut(const large_site& site) {
  outcome o;
  survey s = take_survey(site.dir, LARGE_OUTBOUND, "Msg");
  // Bundles a copy may lie in: those a flow file lists, and those the next run lists.
  const std::set<std::string> pending = journal_bundles(site);
  const std::set<std::string> unlisted(s.unlisted.begin(), s.unlisted.end());
  std::set<std::string> kept;
  // A bundle that a flow file lists counts as it is; an unlisted one counts if the journal names
  // it. That comparison goes through comparable(), since the two may spell the path differently.
  for (const std::string& b : s.bundles)
    if (!unlisted.count(b) || pending.count(comparable(site, b))) kept.insert(b);
  for (const planned_message& p : site.plan) {
    const std::string token = message_token(p.number);
    const bool stored = s.stored_attribute.count(p.number) > 0;
    const bool marked = stored && (s.stored_attribute[p.number] & ATTR_SENT);
    // Unsent and with its own token, the message is still there for the next run. The token is
    // compared so that another text under the same number does not pass for it.
    if (stored && !marked && s.stored_token[p.number] == token) continue;
    bool kept_whole = false;
    if (is_request(p)) {
      kept_whole = s.request_lines[p.request] > 0;
    } else {
      // An empty c.bundle marks a copy that lies in a packet itself. A whole copy in a bundle
      // outside `kept` does not save the message.
      for (const packed_copy& c : s.copies[token])
        if (same_text(c, p.text) && (c.bundle.empty() || kept.count(c.bundle)))
          kept_whole = true;
    }
    if (kept_whole) continue;
    ++o.lost;
    o.problems.push_back(
        "message " + std::to_string(p.number) + (stored ? " marked sent" : " gone") +
        ", and " +
        (is_request(p) ? "in no request file" : "no whole copy in a packet or bundle"));
  }
  return o;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  // A line break leads each line, so the result can follow a sentence directly, and an empty list
  // gives "". Of 23 lines, 20 are shown and then "... 3 more".
  for (size_t i = 0; i < lines.size() && i < 20; ++i) s += "\n  " + lines[i];
  if (lines.size() > 20) s += "\n  ... " + std::to_string(lines.size() - 20) + " more";
  return s;
}

}  // namespace zarn::test
