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

std::string point_pattern(const address_reading& specifier, std::string_view tail) {
  std::string pattern = specifier.every_point
                            ? std::string("*")
                            : node_base_name(0, int16_t(specifier.address.point));
  pattern.append(tail);
  return pattern;
}

// The directory of the point specifier's files: the node's point directory.
std::string point_dir(const run_context& ctx, const address_reading& specifier) {
  net_address boss = specifier.address;
  boss.point = 1;  // any point: the directory is the node's
  return node_dir(ctx, boss);
}

// Renames the found file `name` of the system `node` to the extension
// `rename_ext` maps its own to ("" passes it over), printing `word` for it.
void rename_found(run_context& ctx, outbound_state& ob, const std::string& dir,
                  const net_address& node, const std::string& name, const char* word,
                  std::string (*rename_ext)(std::string_view)) {
  std::string ext = rename_ext(extension_of(name));
  if (ext.empty()) return;
  std::string from = dir + name;
  std::string to = replace_ext(from, ext);
  if (check_path(ctx, from) != 0 || check_path(ctx, to) != 0) return;
  // The mailer may be sending the node's files now: they keep their names.
  busy_lock lock(ctx, ob.busy, node);
  if (lock.busy()) return;
  platform::out("%s %s\n", word, address_text(node).c_str());
  // The platform never renames onto an existing name (in any case). A file of the new
  // name is joined as the normalizer joins one: mail that arrived after an earlier
  // "leave" is held back with it, and "send" releases both.
  if (platform::rename(from, to, platform::file_check::regular_only) == 0) {
    ++ctx.totals.files_renamed;
    return;
  }
  if (platform::last_error() != EEXIST || !platform::exists(to)) {
    report_error(ctx, "can't rename");
    return;
  }
  if (can_join(from, to, ext) && join_into(ctx, ob, from, to, ext, false) == 0) return;
  // What cannot be joined (a damaged packet, say) keeps its name.
  platform::set_last_error(EEXIST);
  report_error(ctx, "can't rename");
}

// "leave" and "send": renames each found file of the specifier's systems whose
// extension `rename_ext` maps ("" passes it over), printing `word` for it.
void walk_and_rename(run_context& ctx, outbound_state& ob, const route_line& r,
                     const char* word, const std::string& tail,
                     std::string (*rename_ext)(std::string_view)) {
  busy_command command(ob.busy);
  for_each_specifier(
      ctx, r, point_specifiers::taken, [&](const address_reading& reading) {
        const net_address& specifier = reading.address;
        const bool points = reading.names_points();
        std::string dir =
            points ? point_dir(ctx, reading) : outbound_dir(ctx, specifier.zone);
        std::string pattern = dir + (points ? point_pattern(reading, tail)
                                            : node_pattern(ctx, specifier, tail));
        if (check_path(ctx, pattern) != 0) return;
        // The search keeps the matches it found at its start, so renaming during the walk
        // neither hides nor repeats a file.
        platform::dir_search search;
        platform::find_entry entry;
        for (int found = platform::find_first(search, pattern, entry); found == 0;
             found = platform::find_next(search, entry)) {
          net_address node{specifier.zone, 0, 0};
          if (address_from_name(entry.name, node.net, node.node) != 0) continue;
          if (points) {
            // A point's files are named by the point.
            if (node.net != 0 || node.node == 0) continue;
            node = {specifier.zone, specifier.net, specifier.node, uint16_t(node.node)};
          }
          if (specifier.net == ADDR_OTHERS && node.net == ctx.own.primary().net) continue;
          rename_found(ctx, ob, dir, node, entry.name, word, rename_ext);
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

void flavour_change_command(run_context& ctx, outbound_state& ob, const route_line& r) {
  busy_command command(ob.busy);
  for_each_specifier(
      ctx, r, point_specifiers::taken, [&](const address_reading& reading) {
        const net_address& a = reading.address;
        for (const std::string& ext : r.extensions) {
          if (ext.empty()) continue;
          if (reading.names_points())
            normalize_point_flavour(ctx, ob, a.boss(), point_pattern(reading, "." + ext),
                                    r.flavour);
          else
            normalize_flavour(ctx, ob, a.zone, node_pattern(ctx, a, "." + ext), r.flavour,
                              false);
          if (ctx.stopped) return;
        }
      });
}

void leave_command(run_context& ctx, outbound_state& ob, const route_line& line) {
  walk_and_rename(ctx, ob, line, "LEAVE", ".*", leave_ext);
}

void send_command(run_context& ctx, outbound_state& ob, const route_line& line) {
  walk_and_rename(ctx, ob, line, "SEND", ".N*", send_ext);
}

void docm_command(run_context& ctx, outbound_state& ob) {
  normalize_flavour(ctx, ob, ctx.settings.zone, "*.NC?", flavour_change::send, false);
}

}  // namespace zarn
