// zarn_powercut_check: the large schedule (tests/support/large_schedule.h) for the
// power-cut test (tests/powercut/run.sh), which lays it out on a file system image,
// runs Zarn on it, and checks copies of the image taken in the middle.
//
//   zarn_powercut_check setup  DIR MESSAGES [MODE ZARN]  lays the system out in DIR
//   zarn_powercut_check run    DIR MESSAGES ZARN   one run of the schedule, as cron does
//   zarn_powercut_check cut    DIR MESSAGES        the state a power cut left
//   zarn_powercut_check zero   DIR MESSAGES        a noted packet's header zeroed
//   zarn_powercut_check check  DIR MESSAGES        the state after a finished run
//   zarn_powercut_check finish DIR MESSAGES ZARN   runs Zarn to the end, then "check"
//
// The MODE of setup chooses what the run does (and so where the cuts fall):
//   schedule   the large schedule: packing, then every family of route commands (the
//              default)
//   pack       packing alone (an empty route file)
//   hostroute  hostroute alone, over an outbound that a first run (ZARN) packed
//   arcmail    archive commands alone, to targets and to each node, in normal and in
//              add mode, over an outbound that a first run packed
//
// "cut" passes when every message is still unsent in the message directory or whole in
// a packet, a bundle listed (or to be listed by the next run) or a request file;
// "check" when every message is whole exactly once, every packet reads through and
// nothing is stranded. "zero" reproduces a power cut that lost a new packet's header
// (its block not on disk, the messages after it whole): it zeroes the header of a
// packet the packet journal names whose messages are all still waiting, and says
// which ("zeroed PATH N messages", or "zeroed none"). Each of cut, check and finish
// prints one line of figures first:
//
//   figures lost N damaged N unparseable N stranded N duplicated N status N setaside N
//
// then what is wrong, in words (at most 20 lines), and for "finish" what the run said.
// A finishing run that set a packet aside ends with status 2 (a failure reported), and
// one more run then must end with 0: setaside counts such runs. Exit status 0 when every
// figure is 0 (setaside apart), 1 otherwise, 2 on a usage error. "run" exits with Zarn's
// status.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/large_schedule.h"

namespace {

using namespace zarn::test;

int usage() {
  std::fprintf(stderr,
               "usage: zarn_powercut_check setup DIR MESSAGES [MODE ZARN]\n"
               "       zarn_powercut_check cut|zero|check DIR MESSAGES\n"
               "       zarn_powercut_check run|finish DIR MESSAGES ZARN\n");
  return 2;
}

int report(const outcome& o, int status, const run_result* run, int set_aside = 0) {
  std::printf(
      "figures lost %d damaged %d unparseable %d stranded %d duplicated %d status %d "
      "setaside %d\n",
      o.lost, o.damaged, o.broken, o.stranded, o.duplicates, status, set_aside);
  std::printf("%s%s\n", joined(o.problems).c_str(), joined(o.duplicated).c_str());
  if (run) std::printf("--- the run said:\n%s%s\n", run->out.c_str(), run->err.c_str());
  const bool clean = o.lost == 0 && o.damaged == 0 && o.broken == 0 && o.stranded == 0 &&
                     o.duplicates == 0 && status == 0;
  return clean ? 0 : 1;
}

// The route file of each mode but the schedule's.
const char* mode_route(const std::string& mode) {
  if (mode == "pack") return "";
  if (mode == "hostroute") return "hostroute\r\n";
  if (mode == "arcmail")
    return "arccm 1:2/1 2/2 2/3 2/4\r\n"
           "arcaddcm 1:200/1 200/2 200/3\r\n"
           "arcaddcm 1:200/1 200/4 200/5\r\n"
           "onecm 1:300/all\r\n"
           "arcaddhold 2:500/1 500/2 500/3\r\n";
  return nullptr;
}

// Lays the system out for `mode`: the modes of route commands alone pack the messages
// first, with a run no cut interrupts.
int set_up(large_site& site, const std::string& mode) {
  site.write();
  if (mode == "schedule") return 0;
  const char* route = mode_route(mode);
  if (!route) return usage();
  if (mode != "pack") {
    site.dir.write("Route.Ctl", "");
    run_result r = site.run();
    if (r.status != 0) {
      std::fprintf(stderr, "the packing run ended %d:\n%s%s", r.status, r.out.c_str(),
                   r.err.c_str());
      return 1;
    }
  }
  site.dir.write("Route.Ctl", route);
  return 0;
}

// The packets the packet journal names (the lines of no other kind), as it names them.
std::vector<std::string> noted_packets(const large_site& site) {
  std::vector<std::string> paths;
  std::istringstream in(site.dir.read("Out/zarnpkt.jrnl"));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // written in text mode
    if (line.empty() || line == "D" || (line.size() > 1 && line[1] == ' ')) continue;
    paths.push_back(line);
  }
  return paths;
}

// Zeroes the header of a noted packet whose every message is still waiting, as a power
// cut leaves a new packet whose header block never reached the disk.
int zero_header(const large_site& site) {
  survey s = take_survey(site.dir, LARGE_OUTBOUND, "Msg");
  static const std::regex token("<<M([0-9]+)>>");
  for (const std::string& path : noted_packets(site)) {
    std::ifstream f(path, std::ios::binary);
    if (!f) continue;
    std::string bytes((std::istreambuf_iterator<char>(f)), {});
    parsed_packet p = parse_packet(bytes);
    bool waiting = !p.messages.empty();
    for (const packed_message& m : p.messages) {
      std::smatch t;
      if (!std::regex_search(m.text, t, token)) waiting = false;
      if (!waiting) break;
      const int n = std::stoi(t[1].str());
      waiting = s.stored_attribute.count(n) &&
                !(s.stored_attribute[n] & zarn::ATTR_SENT) &&
                s.stored_token[n] == t[0].str();
    }
    if (!waiting) continue;
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.write(std::string(58, '\0').data(), 58);
    if (!out) return 2;
    std::printf("zeroed %s %zu messages\n", path.c_str(), p.messages.size());
    return 0;
  }
  std::printf("zeroed none\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string what = argv[1];
  schedule_options options;
  options.messages = std::atoi(argv[3]);
  if (options.messages < 1 || options.messages > 32767) return usage();
  large_site site(argv[2], options);
  const bool runs = what == "run" || what == "finish";
  if (what == "setup" && argc == 6) {
    site.zarn = argv[5];
    return set_up(site, argv[4]);
  }
  if (argc != (runs ? 5 : 4)) return usage();
  if (runs) site.zarn = argv[4];

  if (what == "setup") return set_up(site, "schedule");
  if (what == "run") {
    run_result r = site.run();
    std::fputs(r.out.c_str(), stdout);
    std::fputs(r.err.c_str(), stderr);
    return r.status < 0 ? 128 : r.status;
  }
  if (what == "cut") return report(check_cut(site), 0, nullptr);
  if (what == "zero") return zero_header(site);
  if (what == "check") return report(check_finished(site), 0, nullptr);
  if (what == "finish") {
    run_result r = site.run_to_completion();
    int set_aside = 0;
    // A packet set aside is a failure reported, status 2; the run after it is clean.
    if (r.status == 2 &&
        r.out.find("Damaged packet header, set aside as ") != std::string::npos) {
      ++set_aside;
      run_result again = site.run_to_completion();
      again.out = r.out + r.err + "--- and the next run said:\n" + again.out;
      r = again;
    }
    return report(check_finished(site), r.status, &r, set_aside);
  }
  return usage();
}
