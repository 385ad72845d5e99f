// File and update requests: request-file lines, the update log, disposal.
#pragma once

#include <string>

#include "netmail/destination.h"
#include "netmail/message.h"
#include "platform/file.h"
#include "run/context.h"

namespace zarn {

// The request step for one message with a request bit: writes its request lines (and
// update-log lines), closes `message` and disposes of it. 0, or -1 when nothing was
// disposed of (a failure was reported).
int write_requests(run_context& ctx, pack_destination& dest, platform::file& message,
                   const msg_header& header, int number, const std::string& message_name);

}  // namespace zarn
