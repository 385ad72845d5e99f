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

}  // namespace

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
                   const std::string& message_name) {
  const int64_t step_time = platform::now_seconds();
  const bool update = (header.attribute & ATTR_UPDATE_REQUEST) != 0;
  const net_address& a = dest.address;
  const std::string out_dir = outbound_dir(ctx, a.zone);
  const std::string req_path = node_files_base(ctx, a) + ".REQ";
  const std::string log_path = out_dir + "requests.upd";

  // Whatever fails before the lines are written leaves the message for a later run.
  auto give_up = [&] {
    message.close();
    return -1;
  };

  const std::vector<request_name> names =
      split_request_subject(field_text(header.subject));
  // A line end in a name would put a line of its own into the request file (or the
  // log); such a message waits, reported.
  for (const request_name& n : names) {
    if (has_control_char(n.file_name) || has_control_char(n.password) ||
        has_control_char(n.directory)) {
      fail(ctx, "\nControl character in a requested file's name in %s: message left\n",
           message_name.c_str());
      return give_up();
    }
  }

  // The searches come before any file is touched, and the log (where an empty file
  // does no harm) before the request file (where an empty one would make the mailer
  // call), so that a failure leaves nothing behind.
  std::string cwd;
  std::vector<int32_t> update_times(names.size(), 0);
  std::vector<int32_t> largest_sizes(names.size(), 0);
  platform::file log;
  if (update) {
    bool need_cwd = std::any_of(names.begin(), names.end(),
                                [](const request_name& n) { return !n.has_directory; });
    if (need_cwd && platform::current_dir(cwd) != 0) {
      report_failure(ctx, "\nCan't read ", "current directory");
      return give_up();
    }
    int32_t largest = 0;  // over the whole message
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string& dir = names[i].has_directory ? names[i].directory : cwd;
      if (find_update_time(ctx, names[i], dir, largest, update_times[i]) != 0)
        return give_up();
      largest_sizes[i] = largest;
    }
    if (check_path(ctx, log_path) != 0) return give_up();
    if (log.open(log_path, platform::open_mode::append, platform::file_type::text,
                 platform::file_check::regular_only) != 0) {
      report_failure(ctx, "\nCan't open ", log_path);
      return give_up();
    }
  }
  if (!dest.request_file.is_open()) {
    if (check_path(ctx, req_path) != 0) return give_up();
    if (open_list_end(req_path, dest.request_file) != 0) {
      report_failure(ctx, "\nCan't open ", req_path);
      return give_up();
    }
  }

  // Noted before the lines go, so that a stopped run's next run disposes of the
  // message instead of requesting its files again.
  message_note note;
  note.packed = false;
  note.list = dest.request_file.host_name();
  note.list_size = dest.request_file.size();
  note.destination = a;
  note.message = message.host_name();
  if (note.list_size >= 0) note_message(ctx, notes, note);

  for (size_t i = 0; i < names.size(); ++i) {
    const request_name& n = names[i];
    std::string line = n.file_name;
    if (!n.password.empty()) line += " !" + n.password;
    if (update) line += " +" + std::to_string(long(update_times[i]));
    line += "\n";
    if (dest.request_file.write_text(line) != 0) {
      report_failure(ctx, "\nError writing ", req_path);
      return give_up();
    }
    if (update) {
      const std::string& dir = n.has_directory ? n.directory : cwd;
      if (log.print("%s %s %+ld %d:%d/%d %ld %ld %ld\n", n.file_name.c_str(), dir.c_str(),
                    long(update_times[i]), a.zone, a.net, a.node, long(update_times[i]),
                    long(largest_sizes[i]), long(step_time)) != 0) {
        report_failure(ctx, "\nError writing ", log_path);
        return give_up();
      }
    }
  }
  // The lines must be with the operating system before the message goes; the log's
  // first, so that request lines a stopped run handed over, which the next run takes
  // for the message's, always have theirs.
  if (update && log.close() != 0) {
    report_failure(ctx, "\nError writing ", log_path);
    return give_up();
  }
  if (dest.request_file.flush() != 0) {
    report_failure(ctx, "\nError writing ", req_path);
    return give_up();
  }
  message.close();

  if (header.attribute & ATTR_FILE_REQUEST)
    platform::out(" ... To: %d:%d/%d (REQ)", a.zone, a.net, a.node);
  if (update) platform::out(" ... To: %d:%d/%d (UPDATE)", a.zone, a.net, a.node);
  return 0;
}

}  // namespace zarn
