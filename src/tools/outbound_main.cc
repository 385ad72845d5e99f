// zarn-outbound: what waits to be packed and what waits for the mailer, at a glance.
#include <string>

#include "core/context.h"
#include "platform/console.h"
#include "run/settings.h"
#include "tools/outbound_report.h"
#include "tools/tool_setup.h"

namespace zarn {

namespace {

// Turns the switches into one printed report and an exit status. The options and settings come
// first, then our own addresses, which decide what counts as mail to us; only then are the
// directories read, once, and formatted as a table or as JSON. An early failure leaves before
// anything is read.
constexpr const char* PROGRAM = "zarn-outbound";

const char* const HELP =
    "Usage: zarn-outbound [OPTION]...\n"
    "Shows what waits in the message directory of Zarn.CFG (the unsent messages, by\n"
    "destination) and in the outbound of its hold path, with the zones' directories\n"
    "beside it and the points' .pnt directories: by node and point, each packet with\n"
    "its flavour and messages, each flow and request file with its lines, bundles,\n"
    "busy flags and no-send files. It changes nothing.\n"
    "\n"
    "      --json             the same as one JSON object, for scripts\n"
    "      --config FILE      the configuration file (default: Zarn.CFG here)\n"
    "      --help             this text\n"
    "      --version          the version\n";

const std::vector<option_spec> OPTIONS = {
    {"json", 0, false}, {"config", 0, true}, {"help", 0, false}, {"version", 0, false}};

int show(int argc, char** argv) {
  parsed_options options;
  int status = take_options(PROGRAM, HELP, OPTIONS, false, argc, argv, options);
  // A negative status means carry on; zero or above is already the exit status.
  if (status >= 0) return status;
  run_context ctx;
  if (load_settings(ctx, options, PROGRAM) != 0) return 1;
  // Without our addresses every message counts as waiting; that is all it costs.
  std::string quiet;
  // Console output goes into quiet while the addresses load and is then dropped. The outer target
  // must be back before the report is printed.
  std::string* outer = platform::capture_output(&quiet);
  if (!ctx.settings.addresses.empty() || ctx.settings.info_path_named)
    load_own_addresses(ctx, PROGRAM);
  platform::capture_output(outer);
  outbound_report report = read_outbound(ctx);
  const std::string text =
      options.has("json") ? format_json(report) : format_table(report);
  platform::out("%s", text.c_str());
  // The report is printed either way; 2 tells a script that the message directory or the hold path
  // was not found.
  return report.message_path_there && !report.directories.empty() ? 0 : 2;
}

}  // namespace

}  // namespace zarn

int main(int argc, char** argv) {
  int status = zarn::show(argc, argv);
  zarn::platform::flush_console();
  return status;
}
