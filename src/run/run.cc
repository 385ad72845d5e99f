// The entry point and the run sequence: settings, own addresses, then the stages.
#include "run/run.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "arcmail/archive_commands.h"
#include "core/context.h"
#include "core/failure.h"
#include "core/text.h"
#include "netmail/packer.h"
#include "netmail/scan.h"
#include "outbound/busy.h"
#include "outbound/normalizer.h"
#include "outbound/packet_journal.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/run_lock.h"
#include "recovery/recovery.h"
#include "route/flavour_commands.h"
#include "route/hostroute.h"
#include "route/password.h"
#include "route/poll.h"
#include "route/route_file.h"
#include "run/check.h"
#include "run/config.h"
#include "run/node_params.h"
#include "run/run_log.h"
#include "run/settings.h"

namespace zarn {

namespace {

// What handling the command line leads to.
enum class switch_result { go_on, usage, build_info, stop };

// The records the stages of a run hand on to each other.
struct run_records {
  // Held from before the stages touch the outbound until after every flag and journal
  // of the run is gone; dropped last.
  platform::run_lock lock;
  outbound_state outbound;
  dest_queue queue;
  route_reader reader;
  arcmail_state arcmail;
};

// The GNU-style options, looked at before the configuration file, which --config
// names. The switches of old stay as they are; these are only whole words.
struct long_options {
  enum class action { run, help, version, usage };
  action what = action::run;
  bool check = false;  // --check: the set-up checked, nothing run
  std::string config;  // --config FILE or --config=FILE
  bool config_named = false;
  bool log_only = false;    // --log-only
  std::string complaint;    // why the usage is shown, for standard error
  std::vector<bool> taken;  // arguments that belong to a long option
};

long_options read_long_options(int argc, char** argv) {
  long_options o;
  o.taken.assign(size_t(argc), false);
  auto refuse = [&o](std::string why) {
    o.what = long_options::action::usage;
    o.complaint = std::move(why);
    return o;
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help") {
      o.what = long_options::action::help;
      return o;
    }
    if (arg == "--version") {
      o.what = long_options::action::version;
      return o;
    }
    if (arg == "--check") {
      o.check = true;
      o.taken[size_t(i)] = true;
      continue;
    }
    if (arg == "--log-only") {
      o.taken[size_t(i)] = true;
      o.log_only = true;
      continue;
    }
    std::string_view value;
    if (arg == "--config") {
      if (i + 1 >= argc) return refuse("zarn: option `--config' needs a file name");
      o.taken[size_t(i)] = true;
      value = argv[++i];
    } else if (arg.starts_with("--config=")) {
      value = arg.substr(9);
    } else if (arg.starts_with("--") && arg.size() > 2) {
      return refuse("zarn: unknown option `" + std::string(arg) + "'");
    } else {
      continue;
    }
    o.taken[size_t(i)] = true;
    if (value.empty()) return refuse("zarn: option `--config' needs a file name");
    o.config.assign(value);
    o.config_named = true;
  }
  return o;
}

// What the run says before the usage text about the argument it could not take.
std::string argument_complaint(std::string_view arg) {
  if (arg.empty() || arg[0] != '-')
    return "zarn: `" + std::string(arg) + "' is not a switch";
  return "zarn: unknown switch `" + std::string(arg) + "'";
}

route_commands make_route_commands(run_context& ctx, run_records& rec) {
  outbound_state& ob = rec.outbound;
  arcmail_state& arc = rec.arcmail;
  route_commands c;
  c.flavour_change = [&](const route_line& l) { flavour_change_command(ctx, ob, l); };
  c.leave = [&](const route_line& l) { leave_command(ctx, ob, l); };
  c.send = [&](const route_line& l) { send_command(ctx, ob, l); };
  c.docm = [&](const route_line&) { docm_command(ctx, ob); };
  c.poll = [&](const route_line& l) { poll_command(ctx, ob, l); };
  c.hostroute = [&](const route_line&) { hostroute_command(ctx, ob); };
  c.archive_each_node = [&](const route_line& l) { archive_each_node(ctx, ob, arc, l); };
  c.archive_to_target = [&](const route_line& l) { archive_to_target(ctx, ob, arc, l); };
  c.password = [&](const route_line& l) { password_handler(ctx, ob.passwords, l); };
  return c;
}

// The run lock's file in the hold path: not of the 8.3 form, so no search reports it.
constexpr const char* RUN_LOCK_NAME = "zarnrun.lock";
// The exit status of a run that found the outbound another run's for too long, or
// could not take the lock at all.
constexpr int LOCK_HELD_STATUS = 3;

// One run at a time per outbound: two runs started together (cron and a mailer's hook)
// would each mend, sweep and pack what the other is writing. The lock is taken before
// anything touches the outbound and held to the end of the run. 0 when held, or when no
// lock file can be made where this run could not write either (a hold path on a
// read-only file system, or one missing or closed to this user with no lock file in
// it, whose own failures the stages report); -1 with the run stopped otherwise: a lock
// file that is there but cannot be opened or locked may be another run's (a root run's,
// left 0600), and two runs without it would send the same mail twice.
int take_run_lock(run_context& ctx, platform::run_lock& lock) {
  const std::string path = ctx.settings.hold_path + RUN_LOCK_NAME;
  const int wait = ctx.settings.lock_timeout_seconds;
  if (lock.acquire(path, 0) == 0) return 0;
  if (platform::last_error() == EWOULDBLOCK && wait > 0) {
    platform::out("Another run holds %s: waiting up to %d seconds\n", path.c_str(), wait);
    if (lock.acquire(path, wait) == 0) return 0;
  }
  const int code = platform::last_error();
  if (code == EWOULDBLOCK) {
    fail(ctx, "\nAnother run holds %s: gave up after %d seconds, nothing done\n",
         path.c_str(), wait);
    ctx.stop(LOCK_HELD_STATUS);
    return -1;
  }
  if (code == EROFS) return 0;
  const std::string reason = platform::error_text();
  if ((code == EACCES || code == EPERM || code == ENOENT) && !platform::exists(path))
    return 0;
  // A link or a special file under the lock's name, one this user may not open, or an
  // error of the system.
  fail(ctx, "\nCan't take the run lock %s: %s - nothing done\n", path.c_str(),
       reason.c_str());
  ctx.stop(LOCK_HELD_STATUS);
  return -1;
}

switch_result set_path_switch(run_context& ctx, std::string& field,
                              std::string_view value, bool directory, const char* name) {
  if (set_path_setting(field, value, directory) == 0) return switch_result::go_on;
  report_long_path(name, value);
  ctx.stop(1);
  return switch_result::stop;
}

switch_result handle_switch(run_context& ctx, std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return switch_result::usage;
  run_settings& s = ctx.settings;
  std::string_view value = arg.substr(2);
  switch (ascii_lower(arg[1])) {
    case '?':
      return switch_result::build_info;
    case 'a':
      s.use_pkarc = true;
      break;
    case 'c':
      return set_path_switch(ctx, s.route_file, value, false, "-c");
    case 'd':
      break;  // accepted for old batch files: Zarn converts no dates
    case 'f':
      s.normalize_first = true;
      break;
    case 'g':
      s.gate_route = true;
      break;
    case 'h':
      return set_path_switch(ctx, s.hold_path, value, true, "-h");
    case 'i':
      s.info_path_named = true;
      return set_path_switch(ctx, s.info_path, value, false, "-i");
    case 'k':
      platform::out("-k not fully supported yet\n");
      s.keep_messages = true;
      break;
    case 'm':
      return set_path_switch(ctx, s.message_path, value, true, "-m");
    case 'n':
      s.no_forward = true;
      break;
    case 'o':
      s.old_arcmail_names = true;
      break;
    case 'p':
      return set_path_switch(ctx, s.prescan_path, value, false, "-p");
    case 'q':
      platform::out("Quiet mode\n");
      s.quiet = true;
      break;
    case 's':
      s.schedule = value.empty() ? 0 : ascii_upper(value[0]);
      break;
    case 'z':
      s.zone = read_zone_number(value);
      break;
    default:
      return switch_result::usage;
  }
  return switch_result::go_on;
}

// The working directory is only a placeholder for the parameter file: it names where
// the file was not found. A directory too long for the field is kept whole rather than
// cut, so that message names the real place.
void set_initial_info_path(run_settings& s) {
  if (platform::current_dir(s.info_path) != 0) {
    s.info_path.clear();
    return;
  }
  normalize_dir_path(s.info_path);
}

// ZARN_CONFIG names the configuration file where no --config does.
void take_config_from_environment(long_options& options) {
  if (!options.config_named) {
    const char* from_env = std::getenv("ZARN_CONFIG");
    if (from_env != nullptr && *from_env != 0) {
      options.config = from_env;
      options.config_named = true;
    }
  }
}

// Reads the configuration file, then the switches over it: -1 to run on, or the exit
// status. With `report` (--check) the file is read to its end and its problems kept.
// `config_read` tells whether a configuration file was read.
int read_settings(run_context& ctx, const long_options& options, int argc, char** argv,
                  check_report* report, bool& config_read) {
  set_initial_info_path(ctx.settings);
  config_read = true;
  if (report != nullptr) {
    platform::no_log();
    check_config(ctx, options.config_named ? options.config : "Zarn.CFG",
                 options.config_named, *report);
  } else {
    config_read =
        options.config_named ? read_config(ctx, options.config, true) : read_config(ctx);
  }
  if (ctx.stopped) return ctx.exit_status;

  for (int i = 1; i < argc; ++i) {
    if (options.taken[size_t(i)]) continue;
    switch (handle_switch(ctx, argv[i])) {
      case switch_result::go_on:
        break;
      case switch_result::usage:
        platform::err_fail("%s\n", argument_complaint(argv[i]).c_str());
        write_usage();
        return 1;
      case switch_result::build_info:
        // Asked for: shown whatever --log-only says.
        platform::no_log();
        platform::set_console(platform::standard_output_kind());
        write_build_info();
        return 0;
      case switch_result::stop:
        return ctx.exit_status;
    }
  }
  return -1;
}

// True when the settings name every path a run needs; otherwise says which is missing,
// and where the paths were looked for when no file gave them.
bool paths_given(const run_settings& s, bool config_read) {
  const char* missing = s.info_path.empty()      ? "No .PRM file specified.\n"
                        : s.message_path.empty() ? "No MESSAGE PATH specified.\n"
                        : s.hold_path.empty()    ? "No HOLD PATH specified.\n"
                                                 : nullptr;
  if (missing == nullptr) return true;
  platform::print_failure("%s", missing);
  std::string cwd;
  if (!config_read && platform::current_dir(cwd) == 0)
    platform::err_fail(
        "zarn: no Zarn.CFG in %s (the working directory), and no --config FILE\n",
        cwd.c_str());
  return false;
}

// The stages over the outbound, with the run lock held: what a killed run left first,
// then the normalizer, the prescan file, the packer and the route file.
int run_stages(run_context& ctx, run_records& rec) {
  const run_settings& s = ctx.settings;
  // Packets a killed run left written in part are mended first, and packets and
  // bundles it left between its archive steps are put back or listed.
  outbound_state& ob = rec.outbound;
  packet_journal packets(ctx, ob.notes);
  // A lock file that a killed run left dates from that run's start (this run's own, made
  // now, from now): the flags made since that name no process are what a power cut
  // left of that run's.
  int64_t lock_since = -1;
  platform::file_status lock_file;
  if (rec.lock.held() && platform::stat(s.hold_path + RUN_LOCK_NAME, lock_file) == 0)
    lock_since = lock_file.write_time;
  recover_killed_run(ctx, ob, rec.arcmail.journal, lock_since);
  if (ctx.stopped) return ctx.exit_status;

  const route_commands commands = make_route_commands(ctx, rec);
  if (s.normalize_first) {
    normalize_flavour(ctx, ob, s.zone, "*.N*", flavour_change::send, true, false, true);
    if (ctx.stopped) return ctx.exit_status;
  }
  if (!s.prescan_path.empty()) {
    read_route_file(ctx, rec.reader, s.prescan_path, 0, commands);
    if (ctx.stopped) return ctx.exit_status;
  }
  if (scan_mail_area(ctx, rec.queue) != 0) {
    if (ctx.stopped) return ctx.exit_status;
    pack_messages(ctx, ob, rec.queue);
  } else {
    // "No messages" from a directory that is not there: mail waits somewhere else.
    note_missing_directory(ctx, "message path", s.message_path);
  }
  if (ctx.stopped) return ctx.exit_status;

  int status = read_route_file(ctx, rec.reader, s.route_file, s.schedule, commands);
  if (ctx.stopped) return ctx.exit_status;
  return status;
}

int run(run_context& ctx, run_records& rec, int argc, char** argv) {
  run_settings& s = ctx.settings;
  long_options options = read_long_options(argc, argv);
  // Asked for, these are shown whatever --log-only says.
  if (options.what == long_options::action::help) {
    platform::no_log();
    write_help();
    return 0;
  }
  if (options.what == long_options::action::version) {
    platform::no_log();
    show_banner();
    write_build_info();
    return 0;
  }
  if (options.log_only) platform::set_console(platform::console_kind::log_only);
  show_banner();
  if (argc < 2) {
    write_usage();
    return 1;
  }
  if (options.what == long_options::action::usage) {
    platform::err_fail("%s\n", options.complaint.c_str());
    write_usage();
    return 1;
  }
  take_config_from_environment(options);
  check_report report;
  bool config_read = false;
  int status = read_settings(ctx, options, argc, argv, options.check ? &report : nullptr,
                             config_read);
  if (status >= 0) return status;
  if (options.check) return check_setup(ctx, report);
  // The settings are complete: the log can name the schedule in its first line.
  start_run_log(ctx, options.log_only);
  if (!paths_given(s, config_read)) return 1;

  write_settings_report(s);

  // A parameter file named holds over the addresses of Zarn.CFG.
  if (!s.info_path_named && !s.addresses.empty())
    use_config_addresses(ctx);
  else
    read_node_params(ctx, s.info_path);
  if (ctx.stopped) return ctx.exit_status;
  if (!s.quiet)
    platform::out("Primary address is %s\n",
                  address_text({s.zone, ctx.own.primary().net, ctx.own.primary().node,
                                ctx.own.primary().point})
                      .c_str());

  if (take_run_lock(ctx, rec.lock) != 0) return ctx.exit_status;
  // Nothing can be packed into, or released from, a hold path that is not there.
  note_missing_directory(ctx, "hold path", s.hold_path);
  return run_stages(ctx, rec);
}

}  // namespace

int zarn_main(int argc, char** argv) {
  run_context ctx;
  run_records rec;
  const int64_t started = platform::now_seconds();
  // What the console shows before the settings name the log is kept for it.
  platform::keep_log_lines();
  int status = run(ctx, rec, argc, argv);
  // Every taker drops its flag on its way out; this holds for any way not foreseen.
  release_busy_flags(ctx, rec.outbound.busy);
  // The lock file goes too, so that the outbound holds nothing of a run that ended.
  if (rec.lock.held() && rec.lock.release_and_remove() != 0)
    report_error(ctx, (ctx.settings.hold_path + RUN_LOCK_NAME).c_str());
  // A log lost on the way leaves the run unlogged from there on.
  if (platform::log_failed()) note_failure(ctx);
  status = final_status(status, ctx.totals);
  // A run stopped before its settings were complete logs to the file named so far.
  if (platform::log_waiting()) start_run_log(ctx, false);
  end_run_log(ctx, platform::now_seconds() - started, status);
  platform::end_console();
  return status;
}

}  // namespace zarn
