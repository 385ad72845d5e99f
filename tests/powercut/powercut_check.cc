// zarn_powercut_check: the large schedule (tests/support/large_schedule.h) for the
// power-cut test (tests/powercut/run.sh), which lays it out on a file system image,
// runs Zarn on it, and checks copies of the image taken in the middle.
//
//   zarn_powercut_check setup  DIR MESSAGES        lays the system out in DIR (empty)
//   zarn_powercut_check run    DIR MESSAGES ZARN   one run of the schedule, as cron does
//   zarn_powercut_check cut    DIR MESSAGES        the state a power cut left
//   zarn_powercut_check check  DIR MESSAGES        the state after a finished run
//   zarn_powercut_check finish DIR MESSAGES ZARN   runs Zarn to the end, then "check"
//
// "cut" passes when every message is still unsent in the message directory or whole in
// a packet, a bundle listed (or to be listed by the next run) or a request file;
// "check" when every message is whole exactly once, every packet reads through and
// nothing is stranded. Both print one line of figures first:
//
//   figures lost N damaged N unparseable N stranded N duplicated N status N
//
// then what is wrong, in words (at most 20 lines), and for "finish" what the run said.
// Exit status 0 when every figure is 0, 1 otherwise, 2 on a usage error. "run" exits
// with Zarn's status.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/large_schedule.h"

namespace {

using namespace zarn::test;

int usage() {
  std::fprintf(stderr,
               "usage: zarn_powercut_check setup|cut|check DIR MESSAGES\n"
               "       zarn_powercut_check run|finish DIR MESSAGES ZARN\n");
  return 2;
}

int report(const outcome& o, int status, const run_result* run) {
  std::printf(
      "figures lost %d damaged %d unparseable %d stranded %d duplicated %d status %d\n",
      o.lost, o.damaged, o.broken, o.stranded, o.duplicates, status);
  std::printf("%s%s\n", joined(o.problems).c_str(), joined(o.duplicated).c_str());
  if (run) std::printf("--- the run said:\n%s%s\n", run->out.c_str(), run->err.c_str());
  const bool clean = o.lost == 0 && o.damaged == 0 && o.broken == 0 && o.stranded == 0 &&
                     o.duplicates == 0 && status == 0;
  return clean ? 0 : 1;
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
  if (argc != (runs ? 5 : 4)) return usage();
  if (runs) site.zarn = argv[4];

  if (what == "setup") {
    site.write();
    return 0;
  }
  if (what == "run") {
    run_result r = site.run();
    std::fputs(r.out.c_str(), stdout);
    std::fputs(r.err.c_str(), stderr);
    return r.status < 0 ? 128 : r.status;
  }
  if (what == "cut") return report(check_cut(site), 0, nullptr);
  if (what == "check") return report(check_finished(site), 0, nullptr);
  if (what == "finish") {
    run_result r = site.run_to_completion();
    return report(check_finished(site), r.status, &r);
  }
  return usage();
}
