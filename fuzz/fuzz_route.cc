// Fuzz target: a route file read as a run reads it (89-character pieces, comments,
// schedule sections, the keyword scan, password lines), with commands that read every
// address of their line through the address parser, as the real commands do.
#include <cstddef>
#include <cstdint>

#include "core/context.h"
#include "fuzz_support.h"
#include "route/address.h"
#include "route/password.h"
#include "route/route_file.h"

using namespace zarn;

namespace {

// Every address of the line, as the commands that refuse point specifiers read it and
// as those that take them do.
void read_addresses(const run_context& ctx, const route_line& r) {
  for (point_specifiers points : {point_specifiers::refused, point_specifiers::taken}) {
    size_t pos = r.cursor;
    while (pos < r.text.size()) {
      size_t next = parse_address(ctx, r, pos, points).end;
      fuzz::check(next > pos, "the address parser did not move on");
      fuzz::check(next <= r.text.size(), "the address parser ran off the line");
      pos = next;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::enter_scratch();
  fuzz::write_file("ROUTE.CTL", data, size);
  run_context ctx;
  ctx.settings.zone = 1;
  ctx.settings.hold_path = "Out\\";
  ctx.own.entries[0] = {1, 100, 1};
  ctx.own.count = 1;
  password_table passwords;
  route_commands c;
  c.flavour_change = c.leave = c.send = c.docm = c.poll = c.hostroute =
      c.archive_each_node =
          c.archive_to_target = [&](const route_line& l) { read_addresses(ctx, l); };
  c.password = [&](const route_line& l) { password_handler(ctx, passwords, l); };
  route_reader reader;
  int status = read_route_file(ctx, reader, "Route.Ctl", 'A', c);
  fuzz::check(status == 0 && !ctx.stopped, "a route file that was not read through");
  fuzz::check(passwords.entries.size() <= 100, "more than 100 passwords");
  for (const password_entry& p : passwords.entries)
    for (char ch : p.password)
      fuzz::check(!(ch >= 'a' && ch <= 'z'), "a password not in upper case");
  return 0;
}
