// The packed-message list of a destination (kept messages, one "%d.MSG" line each).
#include "netmail/destination.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "core/failure.h"
#include "core/text.h"
#include "outbound/naming.h"
#include "platform/console.h"

namespace zarn {

namespace {

std::string packed_list_name(run_context& ctx, const net_address& a) {
  return node_files_base(ctx, a) + ".PMS";
}

// The number of a line "<number>.MSG", or -1.
int listed_number(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  decimal_reading r = read_decimal(line, 0, blanks::none, false);
  if (r.digits == 0 || r.digits > 5 || r.value > 32767 ||
      !equal_ignoring_case(line.substr(r.end), ".MSG"))
    return -1;
  return int(r.value);
}

}  // namespace

int report_failure(run_context& ctx, const char* what, const std::string& name) {
  platform::direct(what);
  return report_error(ctx, name.c_str());
}

int list_packed_message(run_context& ctx, pack_destination& dest, int number) {
  std::string name = packed_list_name(ctx, dest.address);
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

void read_packed_list(run_context& ctx, pack_destination& dest) {
  dest.listed.clear();
  dest.listed_unknown = false;
  const std::string name = packed_list_name(ctx, dest.address);
  platform::file f;
  if (f.open(name, platform::open_mode::read, platform::file_type::text,
             platform::file_check::regular_only) != 0) {
    if (platform::last_error() == ENOENT) return;
    dest.listed_unknown = true;
    report_error(ctx, name.c_str());
    return;
  }
  std::string line;
  while (f.read_line(line, 256) == 0) {
    const int number = listed_number(line);
    if (number >= 0) dest.listed.push_back(number);
  }
  if (f.error()) {
    dest.listed_unknown = true;
    report_error(ctx, name.c_str());
  }
  std::sort(dest.listed.begin(), dest.listed.end());
}

bool packed_and_listed(const pack_destination& dest, int number, bool listed_kind) {
  if (!listed_kind) return false;
  return dest.listed_unknown ||
         std::binary_search(dest.listed.begin(), dest.listed.end(), number);
}

}  // namespace zarn
