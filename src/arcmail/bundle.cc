// ARCmail bundles: the bundle's name, the archiver run and the flow-file entry.
#include "arcmail/bundle.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "arcmail/arc_journal.h"
#include "core/failure.h"
#include "core/text.h"
#include "outbound/flow_file.h"
#include "outbound/naming.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/process.h"

namespace zarn {

namespace {

constexpr std::array<const char*, 7> DAYS{"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
constexpr int MONDAY = 1;
// Bundles and flow files lie in the outbound, which other programs share: a symbolic
// link or a special file under such a name is refused rather than followed.
constexpr platform::file_check OUTBOUND = platform::file_check::regular_only;

// Flow-file lines are read in pieces of this many characters.
constexpr size_t FLOW_LINE_PIECE = 79;

// Our primary net and node minus the target's, each as an unsigned 16-bit value.
std::string bundle_base(const run_context& ctx, const net_address& t) {
  const net_address& own = ctx.own.primary();
  return node_base_name(int16_t(uint16_t(own.net - t.net)),
                        int16_t(uint16_t(own.node - t.node)));
}

std::string bundle_path(const std::string& dir, const std::string& base, int day,
                        int digit) {
  return dir + base + "." + DAYS[size_t(day)] + char('0' + digit);
}

// The path with its extension in upper case: the one-node commands name their flow
// file with a lower-case code letter, and the file is the same as that of the
// upper-case letter, so it is created under that name.
std::string with_upper_extension(std::string path) {
  size_t i = path.size();
  while (i > 0 && path[i - 1] != '.' && path[i - 1] != '\\' && path[i - 1] != '/') --i;
  if (i > 0 && path[i - 1] == '.')
    for (size_t j = i; j < path.size(); ++j) path[j] = ascii_upper(path[j]);
  return path;
}

// One whole line, however long (a bundle's host path can be longer than a DOS path).
// 0, or -1 at the end of the file.
int read_whole_line(platform::file& f, std::string& line) {
  line.clear();
  std::string piece;
  while (f.read_line(piece, FLOW_LINE_PIECE) == 0) {
    line += piece;
    if (line.back() == '\n') return 0;
  }
  return line.empty() ? -1 : 0;
}

// True when a line of the open flow file is a one-character prefix and `path`. The whole
// line counts: a path may hold blanks.
bool already_listed(platform::file& f, const std::string& path) {
  std::string line;
  while (read_whole_line(f, line) == 0) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.size() > 1 && equal_ignoring_case(std::string_view(line).substr(1), path))
      return true;
  }
  return false;
}

// Copies the lines of the plain flow file to the end of the flavoured one and deletes
// the plain one once its lines are safely written. False when there is no plain flow
// file.
bool move_plain_lines(run_context& ctx, const std::string& flow_path,
                      const std::string& plain) {
  platform::file in;
  if (in.open(plain, platform::open_mode::read, platform::file_type::text, OUTBOUND) != 0)
    return false;
  platform::file flow;
  // The plain file goes only once its lines are on disk in the flavoured one.
  if (open_list_end(flow_path, flow) != 0 || copy_list_lines(in, flow) != 0 ||
      flow.sync() != 0 || flow.close() != 0) {
    report_error(ctx, flow_path.c_str());
    return true;
  }
  if (in.error()) {
    // Lines not read are still in the plain file: keep it.
    report_error(ctx, plain.c_str());
    return true;
  }
  in.close();
  if (platform::remove(plain, OUTBOUND) != 0) report_error(ctx, plain.c_str());
  return true;
}

}  // namespace

std::string bundle_name(run_context& ctx, const archive_job& job) {
  const net_address& t = job.target;
  platform::out("\nArchive is to %d:%d/%d\n", t.zone, t.net, t.node);
  const std::string dir = outbound_dir(ctx, t.zone);
  const std::string base = bundle_base(ctx, t);
  if (check_path(ctx, bundle_path(dir, base, MONDAY, 1)) != 0) return "";

  for (int day = 0; day < int(DAYS.size()); ++day) {
    for (int digit = 0; digit <= 9; ++digit) {
      std::string path = bundle_path(dir, base, day, digit);
      platform::file_status st;
      if (platform::stat(path, st, OUTBOUND) != 0) {
        if (platform::last_error() != ELOOP && platform::last_error() != EINVAL) continue;
        // A link or a special file under a bundle's name: the archiver must not write
        // through it, nor the mailer send what it leads to. The packets stay.
        report_error(ctx, path.c_str());
        return "";
      }
      if (st.size > 0) {
        platform::out("Adding bundle to `%s'\n", path.c_str());
        return path;
      }
      // The mailer has sent it and cut it to nothing.
      platform::out("Deleting old truncated `%s'\n", path.c_str());
      if (platform::remove(path, OUTBOUND) != 0) report_error(ctx, "Can't delete");
      if (digit >= 1 && digit <= 8) return bundle_path(dir, base, day, digit + 1);
      if (digit == 9) return bundle_path(dir, base, day, 0);
      if (ctx.settings.old_arcmail_names) return bundle_path(dir, base, MONDAY, 1);
      return bundle_path(dir, base, (day + 1) % int(DAYS.size()), 1);
    }
  }
  std::string path = bundle_path(dir, base, MONDAY, 1);
  platform::out("New archive `%s'\n", path.c_str());
  return path;
}

namespace {

// The length of each entry when the list is made of temporary packets of one directory
// ("<directory><8 hex digits>.pkt ", as the gathering makes it); 0 when it is not.
size_t temp_entry_length(const std::string& arc_list) {
  size_t at = arc_list.find(".pkt ");
  while (at != std::string::npos && at < 8) at = arc_list.find(".pkt ", at + 1);
  if (at == std::string::npos) return 0;
  for (size_t i = at - 8; i < at; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(arc_list[i]))) return 0;
  const size_t length = at + 5;
  if (arc_list.size() % length != 0) return 0;
  const size_t dir = length - 13;
  for (size_t start = 0; start < arc_list.size(); start += length) {
    if (arc_list.compare(start, dir, arc_list, 0, dir) != 0 ||
        arc_list.compare(start + length - 5, 5, ".pkt ") != 0)
      return 0;
  }
  return length;
}

}  // namespace

std::vector<std::string> arc_list_paths(const std::string& arc_list) {
  std::vector<std::string> paths;
  // A directory with a blank in its name must not cut a path into two words.
  if (size_t length = temp_entry_length(arc_list)) {
    for (size_t start = 0; start < arc_list.size(); start += length)
      paths.push_back(arc_list.substr(start, length - 1));
    return paths;
  }
  size_t pos = 0;
  while (pos < arc_list.size()) {
    size_t blank = arc_list.find(' ', pos);
    if (blank == std::string::npos) blank = arc_list.size();
    if (blank > pos) paths.push_back(arc_list.substr(pos, blank - pos));
    pos = blank + 1;
  }
  return paths;
}

std::vector<std::string> archiver_words(archiver_kind archiver, const std::string& bundle,
                                        const std::vector<std::string>& paths) {
  std::vector<std::string> words;
  if (archiver == archiver_kind::zoo) {
    words = {"zoo", "-move", bundle};
    words.insert(words.end(), paths.begin(), paths.end());
  } else if (archiver == archiver_kind::pkarc) {
    words = {"PKARC", "-OCT", "M", bundle};
    words.insert(words.end(), paths.begin(), paths.end());
  } else {
    words = {"ARCA", bundle};
    words.insert(words.end(), paths.begin(), paths.end());
    words.push_back("/D");
  }
  return words;
}

int run_archiver(run_context& ctx, const archive_job& job, const std::string& bundle,
                 const std::string& arc_list) {
  // The archiver is a program of this host: it is given host paths.
  std::vector<std::string> paths;
  for (const std::string& p : arc_list_paths(arc_list))
    paths.push_back(platform::host_path(p));
  std::vector<std::string> words =
      archiver_words(job.archiver, platform::host_path(bundle), paths);
  const std::string program = words.front();
  words.erase(words.begin());
  int status = platform::run_program(program, words);
  if (status != 0) fail(ctx, "\nARC err#%d\n", status);
  return status;
}

char flow_letter_of(int command, char flavour) {
  if (command != 'r') return char(command);
  return (flavour == 'C' || flavour == 'D' || flavour == 'H') ? flavour : 'F';
}

std::string flavoured_flow_path(const run_context& ctx, const archive_job& job) {
  const net_address& t = job.target;
  const std::string plain =
      outbound_dir(ctx, t.zone) + node_base_name(t.net, t.node) + ".FLO";
  return replace_ext(plain, std::string(1, job.flow_letter) + "LO");
}

int list_bundle(run_context& ctx, const archive_job& job, const std::string& bundle) {
  const net_address& t = job.target;
  const std::string plain =
      outbound_dir(ctx, t.zone) + node_base_name(t.net, t.node) + ".FLO";
  std::string flow = flavoured_flow_path(ctx, job);
  // The mailer reads the flow file on this host: it gets the bundle's host path.
  const std::string listed_path = platform::host_path(bundle);

  bool is_new = false;
  if (!platform::exists(flow)) {
    platform::out("New FLO file `%s' for %d:%d/%d\n", flow.c_str(), t.zone, t.net,
                  t.node);
    flow = with_upper_extension(flow);
    is_new = true;
  }
  // Moving a flow file into itself would delete it.
  if (!equal_ignoring_case(plain, flow) && move_plain_lines(ctx, flow, plain))
    is_new = false;

  if (!is_new) {
    platform::file f;
    if (f.open(flow, platform::open_mode::read, platform::file_type::text, OUTBOUND) != 0)
      return report_error(ctx, flow.c_str());
    if (already_listed(f, listed_path)) {
      platform::out("File already listed for transmission.  \n");
      return 0;
    }
  }

  platform::file f;
  if (open_list_end(flow, f) != 0) {
    // No flow file to write to: the bundle waits in the outbound unlisted.
    return report_error(ctx, is_new ? "Can't create FLO file" : flow.c_str());
  }
  // Each step's word is reported once a step has failed.
  bool failed = false;
  auto step = [&](int result, const char* word) {
    if (result != 0) failed = true;
    if (failed) platform::print_error(word);
  };
  step(f.print("#%s\n", listed_path.c_str()), "PRINT");
  // On disk (and a new flow file's name with it) before the journal says it is listed.
  step(f.sync(), "SYNC");
  step(f.close(), "CLOSE");
  if (is_new && !failed) step(platform::sync_directory(flow), "SYNC");
  if (!failed) return 0;
  note_failure(ctx);
  return -1;
}

void pack_bundle(run_context& ctx, outbound_state& ob, arc_journal& journal,
                 archive_job& job, std::string& arc_list) {
  if (arc_list.empty()) return;
  const std::string bundle = bundle_name(ctx, job);
  // Add mode adds to a bundle that is already listed; a new bundle must be listed.
  if (!bundle.empty() && job.add_mode && !platform::exists(bundle)) job.add_mode = false;
  // The journal names the bundle before the archiver runs, so that a run stopped
  // before the listing has it listed by the next, and one stopped before the archiver
  // deleted what it took (in add mode too) has the next delete it rather than put it
  // back to be bundled again.
  if (!bundle.empty() && journal_bundle(ctx, journal, job.target, job.flow_letter, bundle,
                                        job.add_mode) == 0) {
    const bool archived = run_archiver(ctx, job, bundle, arc_list) == 0;
    if (job.add_mode) {
      const net_address& t = job.target;
      platform::out("Add mode for %d:%d/%d\n", t.zone, t.net, t.node);
      if (archived) ++ctx.totals.bundles_made;
    } else if (!platform::exists(bundle)) {
      // A line for a bundle that is not there would list nothing. An archiver that
      // failed said so already; one that took nothing, or wrote elsewhere, did not.
      if (archived) fail(ctx, "\nNo bundle `%s' was made: not listed\n", bundle.c_str());
    } else if (list_bundle(ctx, job, bundle) == 0) {
      journal_listed(ctx, journal, bundle);
      if (archived) ++ctx.totals.bundles_made;
    }
  }
  // What the archiver did not take goes back under its own name.
  settle_journal(ctx, ob, journal, arc_list_paths(arc_list));
  arc_list.clear();
}

}  // namespace zarn
