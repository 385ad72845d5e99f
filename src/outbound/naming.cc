// Outbound naming: zone directories, node base names, extensions, found-name addresses.
#include "outbound/naming.h"

#include <cstdio>

#include "core/failure.h"
#include "core/text.h"
#include "platform/console.h"
#include "platform/file.h"

namespace zarn {

std::string outbound_dir(const run_context& ctx, int16_t zone) {
  const std::string& hold = ctx.settings.hold_path;
  if (zone <= 0 || ctx.settings.zone == 0 || zone == ctx.settings.zone) return hold;
  std::string dir = hold;
  // The hold path ends in a backslash; the zone's directory is its sibling.
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  char ext[16];
  std::snprintf(ext, sizeof ext, ".%03x\\", static_cast<unsigned>(zone));
  return dir + ext;
}

std::string node_pattern(const run_context& ctx, const net_address& a,
                         std::string_view tail) {
  std::string pattern;
  if (a.net == ADDR_OURNET)
    pattern = hex4(ctx.own.primary().net) + '*';
  else if (is_group(a.net))
    pattern.push_back('*');
  else if (a.node == ADDR_ALL)
    pattern = hex4(a.net) + '*';
  else
    pattern = node_base_name(a.net, a.node);
  pattern.append(tail);
  return pattern;
}

std::string node_base_name(int16_t net, int16_t node) {
  char name[9];
  std::snprintf(name, sizeof name, "%04x%04x", static_cast<unsigned>(uint16_t(net)),
                static_cast<unsigned>(uint16_t(node)));
  return name;
}

std::string node_dir(const run_context& ctx, const net_address& a) {
  std::string dir = outbound_dir(ctx, a.zone);
  if (a.is_point()) dir += node_base_name(a.net, a.node) + ".pnt\\";
  return dir;
}

std::string node_files_base(const run_context& ctx, const net_address& a) {
  if (!a.is_point()) return outbound_dir(ctx, a.zone) + node_base_name(a.net, a.node);
  return node_dir(ctx, a) + node_base_name(0, int16_t(a.point));
}

int make_node_dirs(run_context& ctx, const net_address& a) {
  const std::string& hold = ctx.settings.hold_path;
  const std::string zone_dir = outbound_dir(ctx, a.zone);
  if (zone_dir != hold && platform::make_directory(zone_dir, hold) != 0)
    return report_error(ctx, zone_dir.c_str());
  if (a.is_point()) {
    const std::string dir = node_dir(ctx, a);
    if (check_path(ctx, dir) != 0) return -1;
    if (platform::make_directory(dir, hold) != 0) return report_error(ctx, dir.c_str());
  }
  return 0;
}

std::string replace_ext(std::string_view path, std::string_view ext) {
  std::string out(path);
  size_t i = out.size();
  while (i > 0) {
    char c = out[i - 1];
    if (c == '.' || c == '/' || c == '\\' || c == ':') break;
    --i;
  }
  if (i > 0 && out[i - 1] == '.') out.resize(i - 1);
  out += '.';
  out += ext;
  return out;
}

int address_from_name(std::string_view name, int16_t& net, int16_t& node) {
  // Read as the C library reads "%4s%4s" and then "%x" from each text; a text that
  // starts with no hex digit gives no number and so no address.
  std::string text(name);
  char first[5] = {}, second[5] = {};
  if (std::sscanf(text.c_str(), "%4s%4s", first, second) != 2) return -1;
  unsigned net_value = 0, node_value = 0;
  if (std::sscanf(first, "%4x", &net_value) != 1) return -1;
  if (std::sscanf(second, "%4x", &node_value) != 1) return -1;
  net = static_cast<int16_t>(uint16_t(net_value));
  node = static_cast<int16_t>(uint16_t(node_value));
  return 0;
}

int check_path(run_context& ctx, const std::string& path) {
  if (path.size() <= PATH_FIELD_MAX) return 0;
  fail(ctx, "\nPath too long: %s\n", path.c_str());
  return -1;
}

}  // namespace zarn
