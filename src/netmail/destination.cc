// The packed-message list of a destination (kept messages, one "%d.MSG" line each).
#include "netmail/destination.h"

#include <string>

#include "core/failure.h"
#include "outbound/naming.h"
#include "platform/console.h"

namespace zarn {

int report_failure(run_context& ctx, const char* what, const std::string& name) {
  platform::direct(what);
  return report_error(ctx, name.c_str());
}

int list_packed_message(run_context& ctx, pack_destination& dest, int number) {
  std::string name = node_files_base(ctx, dest.address) + ".PMS";
  if (!dest.pms_file.is_open()) {
    if (check_path(ctx, name) != 0) return -1;
    // In the outbound: a symbolic link or a special file there is refused.
    if (dest.pms_file.open(name, platform::open_mode::append, platform::file_type::text,
                           platform::file_check::regular_only) != 0) {
      return report_error(ctx, name.c_str());
    }
  }
  // The line must be on disk before the caller counts the message as disposed of.
  if (dest.pms_file.print("%d.MSG\n", number) != 0 || dest.pms_file.flush() != 0)
    return report_error(ctx, name.c_str());
  return 0;
}

}  // namespace zarn
