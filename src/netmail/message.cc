// The stored message: header layout, reading a message, choosing its destination.
#include "netmail/message.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "platform/file.h"

namespace zarn {

namespace {

int16_t get16(const uint8_t* p) { return int16_t(uint16_t(p[0] | (p[1] << 8))); }

void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v & 0xff);
  p[1] = uint8_t(v >> 8);
}

template <size_t N>
void get_field(std::array<char, N>& field, const uint8_t* p) {
  std::memcpy(field.data(), p, N);
}

template <size_t N>
void put_field(uint8_t* p, const std::array<char, N>& field) {
  std::memcpy(p, field.data(), N);
}

// One "%d" conversion over [pos, end): white space, one sign, digits. The value is
// taken as a 16-bit int, as the message editors of the DOS days stored it.
bool scan_number(const char*& pos, const char* end, int16_t& value) {
  decimal_reading r =
      read_decimal(std::string_view(pos, size_t(end - pos)), 0, blanks::c_space, true);
  if (r.digits == 0) return false;
  value = r.as_int16();
  pos += r.end;
  return true;
}

bool scan_literal(const char*& pos, const char* end, char c) {
  if (pos >= end || *pos != c) return false;
  ++pos;
  return true;
}

// A point number (1 to 65535) of digits at `pos` that end the word there: the end of the
// text, a blank or a line end follows them. 0 when there is none.
uint16_t scan_point(const char* pos, const char* end) {
  decimal_reading r =
      read_decimal(std::string_view(pos, size_t(end - pos)), 0, blanks::none, false);
  if (r.digits == 0 || r.over_16 || r.value < 1 || r.value > 65535) return 0;
  if (pos + r.end < end && !is_c_space(pos[r.end])) return 0;
  return uint16_t(r.value);
}

// Reads "zone:net/node" from [pos, end), and ".point" after it; true only when the three
// numbers were read.
bool scan_address(const char* pos, const char* end, net_address& out) {
  net_address a;
  if (!scan_number(pos, end, a.zone) || !scan_literal(pos, end, ':') ||
      !scan_number(pos, end, a.net) || !scan_literal(pos, end, '/') ||
      !scan_number(pos, end, a.node))
    return false;
  if (scan_literal(pos, end, '.')) a.point = scan_point(pos, end);
  out = a;
  return true;
}

}  // namespace

msg_header msg_header::decode(const uint8_t* b) {
  msg_header h;
  get_field(h.from_user, b + 0);
  get_field(h.to_user, b + 36);
  get_field(h.subject, b + 72);
  get_field(h.date_time, b + 144);
  h.times_read = get16(b + 164);
  h.dest_node = get16(b + 166);
  h.orig_node = get16(b + 168);
  h.cost = get16(b + 170);
  h.orig_net = get16(b + 172);
  h.dest_net = get16(b + 174);
  std::memcpy(h.fill.data(), b + 176, h.fill.size());
  h.reply_to = get16(b + 184);
  h.attribute = uint16_t(get16(b + 186));
  h.next_reply = get16(b + 188);
  return h;
}

std::array<uint8_t, MSG_HEADER_SIZE> msg_header::encode() const {
  std::array<uint8_t, MSG_HEADER_SIZE> b{};
  put_field(b.data() + 0, from_user);
  put_field(b.data() + 36, to_user);
  put_field(b.data() + 72, subject);
  put_field(b.data() + 144, date_time);
  put16(b.data() + 164, uint16_t(times_read));
  put16(b.data() + 166, uint16_t(dest_node));
  put16(b.data() + 168, uint16_t(orig_node));
  put16(b.data() + 170, uint16_t(cost));
  put16(b.data() + 172, uint16_t(orig_net));
  put16(b.data() + 174, uint16_t(dest_net));
  std::memcpy(b.data() + 176, fill.data(), fill.size());
  put16(b.data() + 184, uint16_t(reply_to));
  put16(b.data() + 186, attribute);
  put16(b.data() + 188, uint16_t(next_reply));
  return b;
}

long read_message(const std::string& path, uint8_t* buffer, size_t size, size_t& got,
                  platform::handle* keep) {
  // One open, one read, one close for a message that fits the buffer.
  long n = platform::read_whole_into(path, buffer, size, keep);
  if (n < 0) return -1;
  got = size_t(n);
  // The text ends at its first zero byte or at the end of the file, whichever is first.
  size_t fill_end = std::min(size, std::max(got, MSG_HEADER_SIZE) + 1);
  if (fill_end > got) std::memset(buffer + got, 0, fill_end - got);
  got = std::min(size, std::max(got, MSG_HEADER_SIZE));
  return n;
}

namespace {

constexpr std::string_view INTL = "\x01INTL";
constexpr std::string_view TOPT = "\x01TOPT";
constexpr std::string_view FMPT =
    "\x01"
    "FMPT";  // apart: "\x01F" would be one byte

// The message text: from its header's end to its first NUL or the end of the bytes.
std::string_view message_text(const uint8_t* buffer, size_t size) {
  if (size <= MSG_HEADER_SIZE) return {};
  const char* text = reinterpret_cast<const char*>(buffer) + MSG_HEADER_SIZE;
  const char* end =
      static_cast<const char*>(std::memchr(text, 0, size - MSG_HEADER_SIZE));
  if (!end) end = reinterpret_cast<const char*>(buffer) + size;
  return std::string_view(text, size_t(end - text));
}

// The point the first `kludge` line names (blanks before the number); 0 when there is
// no such line or it names no point.
uint16_t kludge_point(std::string_view text, std::string_view kludge) {
  size_t at = text.find(kludge);
  if (at == std::string_view::npos) return 0;
  const char* pos = text.data() + at + kludge.size();
  const char* end = text.data() + text.size();
  while (pos < end && (*pos == ' ' || *pos == '\t')) ++pos;
  return scan_point(pos, end);
}

uint64_t mix(uint64_t h, uint64_t w) {
  h ^= w * 0x9E3779B97F4A7C15ull;
  h = (h << 29) | (h >> 35);
  return h * 0xBF58476D1CE4E5B9ull;
}

// Eight bytes at a time, the last word padded with zeros.
uint64_t hash_bytes(const uint8_t* p, size_t n, uint64_t h) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = mix(h, w);
  }
  if (i < n) {
    uint64_t w = 0;
    std::memcpy(&w, p + i, n - i);
    h = mix(h, w);
  }
  return h;
}

}  // namespace

bool read_open_message(platform::file& message, std::vector<uint8_t>& bytes) {
  // Appended piece by piece: sizing the buffer for a large message first would clear
  // that much memory for every message.
  bytes.clear();
  uint8_t piece[16384];
  while (true) {
    long n = message.read(piece, sizeof piece);
    if (n < 0) return false;
    if (n == 0) break;
    bytes.insert(bytes.end(), piece, piece + n);
  }
  return true;
}

uint64_t message_hash(const uint8_t* bytes, size_t size) {
  uint8_t header[MSG_HEADER_SIZE] = {};
  const size_t head = std::min(size, MSG_HEADER_SIZE);
  std::memcpy(header, bytes, head);
  if (head >= size_t(MSG_ATTRIBUTE_OFFSET) + 2)
    header[MSG_ATTRIBUTE_OFFSET] = header[MSG_ATTRIBUTE_OFFSET + 1] = 0;
  uint64_t h = hash_bytes(header, head, 0x243F6A8885A308D3ull ^ size);
  h = hash_bytes(bytes + head, size - head, h);
  h ^= h >> 31;
  h *= 0x94D049BB133111EBull;
  return h ^ (h >> 29);
}

net_address resolve_destination(const run_settings& settings, const uint8_t* buffer,
                                size_t size) {
  msg_header h = msg_header::decode(buffer);
  net_address dest{settings.zone, h.dest_net, h.dest_node};
  const std::string_view text = message_text(buffer, size);

  // The INTL line names the final destination; gate routing may send the message to
  // the header's address instead.
  net_address intl;
  bool have_intl = false;
  if (settings.zone != 0) {
    size_t at = text.find(INTL);
    // The address starts after the keyword and the one byte that follows it; a line
    // that does not give all three numbers counts as no INTL line.
    if (at != std::string_view::npos && text.size() - at > 6)
      have_intl = scan_address(text.data() + at + 6, text.data() + text.size(), intl);
    constexpr uint16_t DIRECT_BITS =
        ATTR_CRASH | ATTR_FILE_ATTACHED | ATTR_FILE_REQUEST | ATTR_UPDATE_REQUEST;
    if (have_intl && (!settings.gate_route || (h.attribute & DIRECT_BITS))) dest = intl;
  }

  // A message addressed to the gate of its INTL zone in our zone goes to that gate.
  if (h.dest_net == settings.zone && h.dest_node == dest.zone)
    dest = {settings.zone, h.dest_net, h.dest_node};

  // The point: TOPT's, else the 4D INTL's; none for a message sent on to a gate, which
  // is not the node the point belongs to.
  const bool final = !have_intl || dest.boss() == intl.boss();
  uint16_t point = kludge_point(text, TOPT);
  if (point == 0 && have_intl) point = intl.point;
  dest.point = final ? point : 0;
  return dest;
}

uint16_t origin_point(const uint8_t* buffer, size_t size) {
  return kludge_point(message_text(buffer, size), FMPT);
}

int read_stored_message(const std::string& path, std::vector<uint8_t>& bytes) {
  platform::file f;
  if (f.open(path, platform::open_mode::read, platform::file_type::binary,
             platform::file_check::regular_only) != 0 ||
      !read_open_message(f, bytes) || bytes.size() < MSG_HEADER_SIZE)
    return -1;
  return 0;
}

}  // namespace zarn
