// Route commands that change flavours and the send state of outbound files.
#include "route/flavour_commands.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/failure.h"
#include "outbound/busy.h"
#include "outbound/naming.h"
#include "outbound/normalizer.h"
#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/file.h"
#include "route/address.h"

namespace zarn {

namespace {

// The sending forms and their no-send forms, pair by pair.
struct send_form {
  const char* sending;
  const char* no_send;
};
constexpr std::array<send_form, 9> SEND_FORMS{{{"OUT", "NOT"},
                                               {"CUT", "NCT"},
                                               {"HUT", "NHT"},
                                               {"DUT", "NDT"},
                                               {"FLO", "NFO"},
                                               {"CLO", "NCO"},
                                               {"HLO", "NHO"},
                                               {"DLO", "NDO"},
                                               {"REQ", "NRQ"}}};

// The extension of a found name (upper case), or "" when it has none.
std::string_view extension_of(std::string_view name) {
  size_t dot = name.find('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

// Reads the specifiers of the rest of the line, calling `act` for each that names
// systems.
template <typename Act>
void for_each_specifier(run_context& ctx, route_line& r, Act act) {
  while (r.cursor < r.text.size() && !ctx.stopped) {
    size_t before = r.cursor;
    r.cursor = parse_address(ctx, r, r.cursor);
    if (r.current.net != ADDR_NONE) act();
    if (r.cursor <= before) break;  // a parser that stands still would never end
  }
}

// "leave" and "send": renames each found file of the specifier's systems whose
// extension `rename_ext` maps ("" passes it over), printing `word` for it.
void walk_and_rename(run_context& ctx, outbound_state& ob, route_line& r,
                     const char* word, const std::string& tail,
                     std::string (*rename_ext)(std::string_view)) {
  busy_command command(ob.busy);
  for_each_specifier(ctx, r, [&] {
    bool others_only = r.current.net == ADDR_OTHERS;
    std::string dir = outbound_dir(ctx, r.current.zone);
    std::string pattern = dir + node_pattern(ctx, r.current, tail);
    if (check_path(ctx, pattern) != 0) return;
    // The search keeps the matches it found at its start, so renaming during the walk
    // neither hides nor repeats a file.
    platform::dir_search search;
    platform::find_entry entry;
    for (int found = platform::find_first(search, pattern, entry); found == 0;
         found = platform::find_next(search, entry)) {
      int16_t net = 0, node = 0;
      if (address_from_name(entry.name, net, node) != 0) continue;
      r.current.net = net;
      r.current.node = node;
      if (others_only && net == ctx.own.primary().net) continue;
      std::string ext = rename_ext(extension_of(entry.name));
      if (ext.empty()) continue;
      std::string from = dir + entry.name;
      std::string to = replace_ext(from, ext);
      if (check_path(ctx, from) != 0 || check_path(ctx, to) != 0) continue;
      // The mailer may be sending the node's files now: they keep their names.
      busy_lock lock(ctx, ob.busy, r.current.zone, net, node);
      if (lock.busy()) continue;
      platform::out("%s %d:%d/%d\n", word, r.current.zone, net, node);
      // The platform never renames onto an existing name (in any case). A file of the
      // new name is joined as the normalizer joins one: mail that arrived after an
      // earlier "leave" is held back with it, and "send" releases both.
      if (platform::rename(from, to, platform::file_check::regular_only) == 0) {
        ++ctx.totals.files_renamed;
        continue;
      }
      if (platform::last_error() != EEXIST || !platform::exists(to)) {
        report_error(ctx, "can't rename");
        continue;
      }
      if (can_join(from, to, ext) && join_into(ctx, ob, from, to, ext, false) == 0)
        continue;
      // What cannot be joined (a damaged packet, say) keeps its name.
      platform::set_last_error(EEXIST);
      report_error(ctx, "can't rename");
    }
  });
}

std::string leave_ext(std::string_view ext) {
  for (const send_form& f : SEND_FORMS)
    if (ext == f.sending) return f.no_send;
  return "";
}

std::string send_ext(std::string_view ext) {
  for (const send_form& f : SEND_FORMS)
    if (ext == f.no_send) return f.sending;
  return "";
}

}  // namespace

void flavour_change_command(run_context& ctx, outbound_state& ob, route_line& r) {
  busy_command command(ob.busy);
  for_each_specifier(ctx, r, [&] {
    net_address a = r.current;
    for (const std::string& ext : r.extensions) {
      if (ext.empty()) continue;
      normalize_flavour(ctx, ob, a.zone, node_pattern(ctx, a, "." + ext), r.flavour,
                        false);
      if (ctx.stopped) return;
    }
  });
}

void leave_command(run_context& ctx, outbound_state& ob, route_line& line) {
  walk_and_rename(ctx, ob, line, "LEAVE", ".*", leave_ext);
}

void send_command(run_context& ctx, outbound_state& ob, route_line& line) {
  walk_and_rename(ctx, ob, line, "SEND", ".N*", send_ext);
}

void docm_command(run_context& ctx, outbound_state& ob) {
  normalize_flavour(ctx, ob, ctx.settings.zone, "*.NC?", flavour_change::send, false);
}

}  // namespace zarn
