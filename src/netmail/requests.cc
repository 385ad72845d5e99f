// File and update requests: each requested name becomes a line of the destination's
// request file; update requests also get the time of our newest copy and a log line.
#include "netmail/requests.h"

#include <algorithm>
#include <cstdint>

#include "core/failure.h"
#include "core/text.h"
#include "outbound/flow_file.h"
#include "outbound/naming.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dir_search.h"

namespace zarn {

namespace {

std::vector<std::string_view> split_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == ',')) ++i;
    size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != ',') ++i;
    if (i > start) tokens.push_back(text.substr(start, i - start));
  }
  return tokens;
}

// Time stamps and sizes are 32-bit on the wire and in the log; wrap like the
// mailers that read them do.
int32_t wrap32(int64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// The newest time stamp of the local files matching one name, minus the zone offset
// (0 when none can be read), raising `largest` to the largest size seen. `directory` is
// where the name is looked for: its own directory, or the working directory.
int find_update_time(run_context& ctx, const request_name& name,
                     const std::string& directory, int32_t& largest, int32_t& update) {
  update = 0;
  std::string pattern =
      name.has_directory ? name.directory + "\\" + name.file_name : name.file_name;
  if (check_path(ctx, pattern) != 0) return -1;
  bool counted = false;
  int32_t latest = 0;
  platform::dir_search search;
  platform::find_entry entry;
  for (int r = platform::find_first(search, pattern, entry); r == 0;
       r = platform::find_next(search, entry)) {
    int32_t size = wrap32(entry.size);
    if (size > largest) largest = size;
    std::string path = directory + "\\" + entry.name;
    if (check_path(ctx, path) != 0) return -1;
    platform::file_status status;
    if (platform::stat(path, status) != 0) continue;
    int32_t stamp = wrap32(status.access_time);
    if (!counted || stamp > latest) latest = stamp;
    counted = true;
  }
  if (counted) update = wrap32(int64_t(latest) - platform::tz_offset_seconds());
  return 0;
}

// A line end in a name would put a line of its own into the request file (or the log);
// false (reported) when one does: such a message waits.
bool names_are_safe(run_context& ctx, const std::vector<request_name>& names,
                    const std::string& message_name) {
  for (const request_name& n : names) {
    if (has_control_char(n.file_name) || has_control_char(n.password) ||
        has_control_char(n.directory)) {
      fail(ctx, "\nControl character in a requested file's name in %s: message left\n",
           message_name.c_str());
      return false;
    }
  }
  return true;
}

// What an update request's lines and log lines need of each name: the time of our
// newest copy, and the largest size seen up to it over the message.
struct update_stamps {
  std::string cwd;  // where a name without a directory is looked for
  std::vector<int32_t> times, largest;
};

// The update stamps of every name; 0, or -1 (reported).
int find_update_stamps(run_context& ctx, const std::vector<request_name>& names,
                       update_stamps& stamps) {
  bool need_cwd = std::any_of(names.begin(), names.end(),
                              [](const request_name& n) { return !n.has_directory; });
  if (need_cwd && platform::current_dir(stamps.cwd) != 0)
    return report_failure(ctx, "\nCan't read ", "current directory");
  stamps.times.assign(names.size(), 0);
  stamps.largest.assign(names.size(), 0);
  int32_t largest = 0;  // over the whole message
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& dir = names[i].has_directory ? names[i].directory : stamps.cwd;
    if (find_update_time(ctx, names[i], dir, largest, stamps.times[i]) != 0) return -1;
    stamps.largest[i] = largest;
  }
  return 0;
}

// Opens the update log for adding; 0, or -1 (reported).
int open_update_log(run_context& ctx, const std::string& path, platform::file& log) {
  if (check_path(ctx, path) != 0) return -1;
  if (log.open(path, platform::open_mode::append, platform::file_type::text,
               platform::file_check::regular_only) != 0)
    return report_failure(ctx, "\nCan't open ", path);
  return 0;
}

// Opens the destination's request file at its end, when it is not open yet; 0, or -1
// (reported).
int open_request_file(run_context& ctx, pack_destination& dest, const std::string& path) {
  if (dest.request_file.is_open()) return 0;
  if (check_path(ctx, path) != 0) return -1;
  if (open_list_end(path, dest.request_file) != 0)
    return report_failure(ctx, "\nCan't open ", path);
  return 0;
}

// The files an update request writes to, and the time its step began.
struct request_paths {
  std::string request, log;
  int64_t step_time = 0;
};

// Writes a request line for each name (and, for an update request, with `stamps`, its
// log line) and hands them to the system: the log's first, so that request lines a
// stopped run handed over, which the next run takes for the message's, always have
// theirs. 0, or -1 (reported).
// Writes the update log's line of the request name `i` of `n`; 0 or -1.
int print_log_line(platform::file& log, const request_name& n,
                   const update_stamps& stamps, size_t i, const net_address& a,
                   int64_t step_time) {
  const std::string& dir = n.has_directory ? n.directory : stamps.cwd;
  return log.print("%s %s %+ld %s %ld %ld %ld\n", n.file_name.c_str(), dir.c_str(),
                   long(stamps.times[i]), address_text(a).c_str(), long(stamps.times[i]),
                   long(stamps.largest[i]), long(step_time));
}

int write_request_lines(run_context& ctx, pack_destination& dest,
                        const std::vector<request_name>& names,
                        const update_stamps* stamps, platform::file& log,
                        const request_paths& paths) {
  const net_address& a = dest.address;
  for (size_t i = 0; i < names.size(); ++i) {
    const request_name& n = names[i];
    std::string line = n.file_name;
    if (!n.password.empty()) line += " !" + n.password;
    if (stamps) line += " +" + std::to_string(long(stamps->times[i]));
    line += "\n";
    if (dest.request_file.write_text(line) != 0)
      return report_failure(ctx, "\nError writing ", paths.request);
    if (!stamps) continue;
    if (print_log_line(log, n, *stamps, i, a, paths.step_time) != 0)
      return report_failure(ctx, "\nError writing ", paths.log);
  }
  if (stamps && log.close() != 0)
    return report_failure(ctx, "\nError writing ", paths.log);
  if (dest.request_file.flush() != 0)
    return report_failure(ctx, "\nError writing ", paths.request);
  return 0;
}

}  // namespace

int log_update_request(run_context& ctx, const net_address& a,
                       const std::vector<request_name>& names) {
  const std::string path = outbound_dir(ctx, a.zone) + "requests.upd";
  update_stamps stamps;
  platform::file log;
  if (find_update_stamps(ctx, names, stamps) != 0 || open_update_log(ctx, path, log) != 0)
    return -1;
  const int64_t step_time = platform::now_seconds();
  for (size_t i = 0; i < names.size(); ++i)
    if (print_log_line(log, names[i], stamps, i, a, step_time) != 0)
      return report_failure(ctx, "\nError writing ", path);
  if (log.close() != 0) return report_failure(ctx, "\nError writing ", path);
  return 0;
}

std::string update_log_path(const run_context& ctx, int16_t zone) {
  return platform::host_path(outbound_dir(ctx, zone) + "requests.upd");
}

std::vector<request_name> split_request_subject(std::string_view subject) {
  std::vector<request_name> names;
  std::vector<std::string_view> tokens = split_tokens(subject);
  for (size_t i = 0; i < tokens.size();) {
    std::string_view token = tokens[i++];
    request_name name;
    size_t sep = token.rfind('\\');
    if (sep == std::string_view::npos) sep = token.rfind('/');
    std::string_view file = token;
    if (sep != std::string_view::npos) {
      name.has_directory = true;
      name.directory = std::string(token.substr(0, sep));
      file = token.substr(sep + 1);
    }
    if (i < tokens.size() && tokens[i].front() == '!')
      name.password = tokens[i++].substr(1);
    size_t bang = file.find('!');
    if (bang != std::string_view::npos) {
      name.password = file.substr(bang + 1);
      file = file.substr(0, bang);
    }
    name.file_name = std::string(file);
    names.push_back(std::move(name));
  }
  return names;
}

int write_requests(run_context& ctx, packet_notes& notes, pack_destination& dest,
                   platform::file& message, const msg_header& header,
                   const std::string& message_name, message_note* noted) {
  request_paths paths;
  paths.step_time = platform::now_seconds();
  const bool update = (header.attribute & ATTR_UPDATE_REQUEST) != 0;
  const net_address& a = dest.address;
  paths.request = node_files_base(ctx, a) + ".REQ";
  paths.log = outbound_dir(ctx, a.zone) + "requests.upd";
  const std::vector<request_name> names =
      split_request_subject(field_text(header.subject));

  // Whatever fails before the lines are written leaves the message for a later run.
  // The searches come before any file is touched, and the log (where an empty file
  // does no harm) before the request file (where an empty one would make the mailer
  // call), so that a failure leaves nothing behind.
  update_stamps stamps;
  platform::file log;
  if (!names_are_safe(ctx, names, message_name) ||
      (update && (find_update_stamps(ctx, names, stamps) != 0 ||
                  open_update_log(ctx, paths.log, log) != 0)) ||
      open_request_file(ctx, dest, paths.request) != 0) {
    message.close();
    return -1;
  }

  // Noted before the lines go, so that a stopped run's next run disposes of the
  // message instead of requesting its files again.
  message_note note;
  note.packed = false;
  note.list = dest.request_file.host_name();
  note.list_size = dest.request_file.size();
  note.destination = a;
  note.message = message.host_name();
  const bool is_noted = note.list_size >= 0 && note_message(ctx, notes, note) == 0;
  const long log_size = update ? log.size() : -1;
  const std::string log_host = update ? log.host_name() : std::string();

  const int written =
      write_request_lines(ctx, dest, names, update ? &stamps : nullptr, log, paths);
  message.close();
  if (written != 0) {
    // The message waits for a later run: lines of it that got through (or would with
    // the next message's) would ask for its files a second time then.
    if (take_back_lines(dest.request_file, note.list_size) != 0)
      report_error(ctx, paths.request.c_str());
    if (update) {
      log.close();
      if (take_back_lines(log_host, log_size) != 0) report_error(ctx, paths.log.c_str());
    }
    return -1;
  }
  if (noted) {
    *noted = std::move(note);
    if (!is_noted) noted->message.clear();
  }
  if (header.attribute & ATTR_FILE_REQUEST)
    platform::out(" ... To: %s (REQ)", address_text(a).c_str());
  if (update) platform::out(" ... To: %s (UPDATE)", address_text(a).c_str());
  return 0;
}

}  // namespace zarn
