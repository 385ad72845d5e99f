// The stored message (*.MSG): its 190-byte header, attribute bits and destination.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "platform/file.h"

namespace zarn {

constexpr size_t MSG_HEADER_SIZE = 190;
constexpr size_t MESSAGE_BUFFER_SIZE = 16000;
// Where the attribute word lies in the header.
constexpr long MSG_ATTRIBUTE_OFFSET = 186;

constexpr uint16_t ATTR_PRIVATE = 0x0001;
constexpr uint16_t ATTR_CRASH = 0x0002;
constexpr uint16_t ATTR_RECEIVED = 0x0004;
constexpr uint16_t ATTR_SENT = 0x0008;
constexpr uint16_t ATTR_FILE_ATTACHED = 0x0010;
constexpr uint16_t ATTR_IN_TRANSIT = 0x0020;
constexpr uint16_t ATTR_ORPHAN = 0x0040;
constexpr uint16_t ATTR_KILL_SENT = 0x0080;
constexpr uint16_t ATTR_LOCAL = 0x0100;
constexpr uint16_t ATTR_HOLD = 0x0200;
constexpr uint16_t ATTR_FILE_REQUEST = 0x0800;
constexpr uint16_t ATTR_RETURN_RECEIPT_REQUEST = 0x1000;
constexpr uint16_t ATTR_IS_RETURN_RECEIPT = 0x2000;
constexpr uint16_t ATTR_AUDIT_REQUEST = 0x4000;
constexpr uint16_t ATTR_UPDATE_REQUEST = 0x8000;

// The header as stored: text fields keep their raw bytes.
struct msg_header {
  std::array<char, 36> from_user{};
  std::array<char, 36> to_user{};
  std::array<char, 72> subject{};
  std::array<char, 20> date_time{};
  int16_t times_read = 0, dest_node = 0, orig_node = 0, cost = 0, orig_net = 0,
          dest_net = 0;
  std::array<uint8_t, 8> fill{};
  int16_t reply_to = 0;
  uint16_t attribute = 0;
  int16_t next_reply = 0;

  static msg_header decode(const uint8_t* bytes);  // 190 bytes
  std::array<uint8_t, MSG_HEADER_SIZE> encode() const;
};

// A text field up to its first NUL, or whole when it has none.
template <size_t N>
std::string_view field_text(const std::array<char, N>& field) {
  size_t n = 0;
  while (n < N && field[n] != 0) ++n;
  return std::string_view(field.data(), n);
}

// Reads up to `size` bytes of a message file into `buffer` and sets `got` to the bytes
// that hold message: what was read, and never less than the header, whose unread part is
// zero-filled like the byte after the message. Returns the bytes the file gave (fewer
// than MSG_HEADER_SIZE: too short to be a message), or -1 when it cannot be read.
// With `keep`, the file is opened for writing too where it may be, and kept open there.
long read_message(const std::string& path, uint8_t* buffer, size_t size, size_t& got,
                  platform::handle* keep = nullptr);

// Reads the open message file from where it stands to its end into `bytes` (grown as
// needed; most messages take one read); false on a read error.
bool read_open_message(platform::file& message, std::vector<uint8_t>& bytes);
// The bytes of the message file `path`, a regular file at least a header long; 0, or
// -1 when it is not one or cannot be read.
int read_stored_message(const std::string& path, std::vector<uint8_t>& bytes);

// A 64-bit hash of a message file's `size` bytes with its attribute word taken as 0:
// what tells, after a power cut, whether the file under a packed message's name is still
// that message (marking it sent changes only the attribute).
uint64_t message_hash(const uint8_t* bytes, size_t size);

// The destination of the message in `buffer` (header at 0, text from 190, `size`
// bytes in all), by its INTL line, gate routing and the zone-gate rule; its point is
// that of the first "\x01TOPT n" line (1 to 65535), else that of a 4D INTL address
// ("zone:net/node.point"), else 0, and 0 when the message goes to a zone gate.
net_address resolve_destination(const run_settings& settings, const uint8_t* buffer,
                                size_t size);

// The origin's point: that of the first FMPT line (the byte 01, "FMPT", blanks and the
// number), 0 when there is none.
uint16_t origin_point(const uint8_t* buffer, size_t size);

}  // namespace zarn
