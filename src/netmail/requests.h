// File and update requests: request-file lines, the update log, disposal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "netmail/destination.h"
#include "netmail/message.h"
#include "outbound/packet_journal.h"
#include "platform/file.h"

namespace zarn {

// The request step for one message with a request bit: notes it in `notes`, writes its
// request lines (and update-log lines) and closes `message`. 0 when the lines are with
// the system and the message is to be disposed of once they are on disk; -1 when it
// stays (a failure was reported). With `noted`, the note is given there (its message
// empty when it could not be written), to be noted again should the disposal fail.
int write_requests(run_context& ctx, packet_notes& notes, pack_destination& dest,
                   platform::file& message, const msg_header& header,
                   const std::string& message_name, message_note* noted = nullptr);

// One name requested by a request subject.
struct request_name {
  std::string file_name;       // without directory and password
  bool has_directory = false;  // the name carried a "\" or "/"
  std::string directory;       // the text before the last separator, when it has one
  std::string password;        // empty when none
};

// Cuts a request subject into its names: tokens separated by runs of blanks and commas;
// a token beginning with "!" right after a name is that name's password, and a "!" in
// the file name itself gives the password that wins.
std::vector<request_name> split_request_subject(std::string_view subject);

// The update log's lines of an update request whose request lines a power cut kept but
// not its log lines: its names' stamps taken afresh, now. 0, or -1 (reported).
int log_update_request(run_context& ctx, const net_address& a,
                       const std::vector<request_name>& names);

// The update log of the zone's outbound directory, as a host path.
std::string update_log_path(const run_context& ctx, int16_t zone);

}  // namespace zarn
