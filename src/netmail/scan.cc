// The mail-area scan: reads every stored message once and queues those that leave.
#include "netmail/scan.h"

#include <algorithm>
#include <array>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.h"
#include "core/text.h"
#include "netmail/message.h"
#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/file.h"

namespace zarn {

namespace {

// The message number of a file name: its leading decimal digits (blanks, tabs and one
// sign allowed before them). False when the number does not fit 16 bits, so that such
// a file is never taken for the message its wrapped number would name.
bool message_number(std::string_view name, int16_t& number) {
  decimal_reading r = read_decimal(name, 0, blanks::space_tab, true);
  if (r.over_16 || r.value > 32767) return false;
  number = int16_t(r.value);
  return true;
}

// True when the message was written here: at one of our addresses, or at a point of
// one of our nodes (net, node and point compared; zones are not).
bool written_here(const own_addresses& own, int16_t net, int16_t node, uint16_t point) {
  for (int i = 0; i < own.count && i < OWN_ADDRESS_MAX; ++i) {
    const net_address& a = own.entries[size_t(i)];
    if (a.net == net && a.node == node && (a.point == point || a.point == 0)) return true;
  }
  return false;
}

}  // namespace

bool route_destination(const run_context& ctx, net_address& dest) {
  const own_addresses& own = ctx.own;
  bool our_node = false;
  for (int i = 0; i < own.count && i < OWN_ADDRESS_MAX; ++i) {
    const net_address& a = own.entries[size_t(i)];
    if (a.net != dest.net || a.node != dest.node) continue;
    if (a.point == dest.point) return false;  // addressed to us
    if (a.point == 0) our_node = true;
  }
  // A point sends everything through its boss.
  if (own.count > 0 && own.primary().is_point()) {
    dest = net_address{ctx.settings.zone, own.primary().net, own.primary().node};
    return true;
  }
  // Our own points get their mail from us; another node's points from their boss.
  if (!our_node) dest.point = 0;
  return true;
}

int queue_message(dest_queue& queue, const net_address& destination, int16_t number) {
  // Growing the queue is the one place where the standard library may run out of
  // memory; the run then packs what was queued and leaves the rest for the next run.
  try {
    uint64_t key = address_key(destination);
    auto it = queue.index.find(key);
    if (it == queue.index.end()) {
      queue.entries.push_back(dest_entry{destination, {number}});
      try {
        queue.index.emplace(key, queue.entries.size() - 1);
      } catch (const std::bad_alloc&) {
        queue.entries.pop_back();
        throw;
      }
      return 0;
    }
    auto& numbers = queue.entries[it->second].message_numbers;
    // The packer opens a message by its number: the same number twice would pack the
    // one file twice.
    auto at = std::lower_bound(numbers.begin(), numbers.end(), number);
    if (at == numbers.end() || *at != number) numbers.insert(at, number);
    return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int scan_mail_area(run_context& ctx, dest_queue& queue) {
  const run_settings& s = ctx.settings;
  std::string pattern = s.message_path + "*.MSG";
  platform::dir_search search;
  platform::find_entry entry;
  // Names alone: the read of each message tells whether it holds a whole header.
  if (platform::find_first(search, pattern, entry, platform::find_detail::names) != 0) {
    platform::out("\nNo messages (%s)\n", s.message_path.c_str());
    return 0;
  }
  platform::out("Scanning mail area...\n");

  std::array<uint8_t, MESSAGE_BUFFER_SIZE> buffer;
  // The numbers queued so far. The packer opens a message as "<number>.MSG", so two
  // names that give one number (5.MSG and 05.MSG) are one message to it: the number is
  // queued once, for one destination, and the file read for it is the one packed.
  std::vector<bool> queued(32768, false);
  do {
    int16_t number = 0;
    if (!message_number(entry.name, number) || number <= 0) continue;
    if (queued[size_t(number)]) continue;
    std::string packed_name = std::to_string(number) + ".MSG";
    // 05.MSG beside 5.MSG: its header would send 5.MSG to 05.MSG's destination. The
    // scan takes the number up when it comes to 5.MSG itself.
    if (entry.name != packed_name && platform::exists(s.message_path + packed_name))
      continue;
    std::string path = s.message_path + entry.name;
    size_t got = 0;
    // Kept open, the file is read again and marked sent without another open.
    platform::handle file;
    const bool keep = entry.name == packed_name && platform::may_keep_open();
    long length =
        read_message(path, buffer.data(), buffer.size(), got, keep ? &file : nullptr);
    if (length < 0) {
      fail(ctx, "Can't read %s\n", path.c_str());
      continue;
    }
    if (size_t(length) < MSG_HEADER_SIZE) continue;
    msg_header h = msg_header::decode(buffer.data());
    if (s.no_forward &&
        !written_here(ctx.own, h.orig_net, h.orig_node, origin_point(buffer.data(), got)))
      continue;
    if (h.attribute & (ATTR_SENT | ATTR_ORPHAN)) continue;
    net_address dest = resolve_destination(s, buffer.data(), got);
    if (!route_destination(ctx, dest)) continue;
    if (queue_message(queue, dest, number) != 0) {
      fail(ctx, "\nOut of memory while queueing messages\n");
      break;
    }
    queued[size_t(number)] = true;
    if (file.is_open()) {
      if (queue.files.empty()) queue.files.resize(32768);
      queue.files[size_t(number)] = std::move(file);
    }
  } while (platform::find_next(search, entry) == 0);
  return 1;
}

}  // namespace zarn
