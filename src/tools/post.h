// zarn-post: one netmail message written into the message directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/net_address.h"
#include "platform/clock.h"

namespace zarn {

// A 4D address: a node and a point of it (0 for the node itself).
struct address_4d {
  net_address node;
  int point = 0;
};

// "z:n/f", "z:n/f.p", "n/f" or "n/f.p" (zone `zone` then): zone and net from 1, node
// from 0, each at most 32767, point from 0 to 65535. 0, or -1 with `out` unchanged.
int parse_address_4d(std::string_view text, int16_t zone, address_4d& out);
std::string format_address_4d(const address_4d& a);

// What the sysop asked for.
struct post_request {
  std::string from, to, subject;
  address_4d origin, destination;
  uint16_t attributes = 0;  // ATTR_* of netmail/message.h; ATTR_LOCAL is added
  bool always_intl = false;
  bool direct = false;  // ^AFLAGS DIR: the stored header has no bit for it
  std::string text;     // any line ends
};

// The stored message: its 190-byte header (dated `when`) and the text, the kludges
// first (INTL when the zones differ or `always_intl`, FMPT and TOPT for points, MSGID
// with `serial`, PID, FLAGS DIR), every line ending in CR, then a NUL. 0, or -1 with
// `error` naming the field that does not fit.
int build_post(const post_request& request, const platform::local_time& when,
               uint32_t serial, std::vector<uint8_t>& out, std::string& error);

// The highest number of a *.MSG in `message_dir` (0 when none).
int highest_message_number(const std::string& message_dir);

// The temporary files of write_new_message, in the message directory.
constexpr const char* POST_TEMP_PATTERN = "ZP*.TMP";

// Writes `bytes` as a new message of `message_dir`: under a temporary name, synced,
// then renamed to the next free number, never over an existing message (a number taken
// meanwhile is passed over), and the directory synced. 0 with `number` set, or -1 with
// `error` (nothing left behind).
int write_new_message(const std::string& message_dir, const std::vector<uint8_t>& bytes,
                      int& number, std::string& error);

}  // namespace zarn
