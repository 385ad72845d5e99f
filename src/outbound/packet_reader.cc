// Packets read back, never trusting more than the bytes show.
#include "outbound/packet_reader.h"

#include <cerrno>
#include <vector>

namespace zarn {

namespace {

constexpr size_t READ_BUFFER_SIZE = 2048;
constexpr long HEADER_END = static_cast<long>(PKT_HEADER_SIZE);

}  // namespace

// A byte-by-byte walk whose phase, count and position outlive each read, so a message may straddle
// two buffers. `good_end` moves only when a fifth string has closed, so a message cut anywhere
// leaves it at the end of the one before.
long end_of_whole_messages(platform::file& f) {
  if (f.seek(HEADER_END, platform::seek_from::start) != 0) return -1;
  std::vector<uint8_t> buf(READ_BUFFER_SIZE);
  enum class phase { type, header, strings };
  phase at = phase::type;
  long pos = HEADER_END;
  long good_end = HEADER_END;
  int count = 0;
  unsigned type = 0;
  while (true) {
    long n = f.read(buf.data(), buf.size());
    if (n < 0) return -1;
    if (n == 0) return good_end;
    for (long i = 0; i < n; ++i, ++pos) {
      uint8_t b = buf[static_cast<size_t>(i)];
      switch (at) {
        case phase::type:
          // The low byte comes first: 02 00 gives 2 and the walk goes on, while a terminator's 00
          // 00 gives 0 and ends it.
          type |= unsigned(b) << (8 * count);
          if (++count == 2) {
            if (type != 2) return good_end;
            at = phase::header;
            count = 0;
          }
          break;
        case phase::header:
          // These bytes are counted, not looked at: zeros are ordinary in a header and must not
          // pass for string ends.
          if (++count == static_cast<int>(PACKED_MSG_HEADER_SIZE) - 2) {
            at = phase::strings;
            count = 0;
          }
          break;
        case phase::strings:
          // `count` rises on NULs only, as the left side is tested first.
          if (b == 0 && ++count == 5) {
            good_end = pos + 1;
            at = phase::type;
            count = 0;
            type = 0;
          }
          break;
      }
    }
  }
}

int ends_in_terminator(platform::file& f, long size) {
  // A bare 58-byte header may itself end in two zeros; the size test keeps them from being taken
  // for a terminator.
  if (size < HEADER_END + 2) return 0;
  uint8_t tail[2] = {1, 1};
  // The read moves the file position, so a caller that goes on reading or writing must seek first.
  if (f.seek(size - 2, platform::seek_from::start) != 0 || f.read(tail, 2) != 2)
    return -1;
  return tail[0] == 0 && tail[1] == 0 ? 1 : 0;
}

int has_written_header(platform::file& f) {
  uint8_t header[PKT_HEADER_SIZE];
  if (f.seek(0, platform::seek_from::start) != 0) return -1;
  long n = f.read(header, sizeof header);
  if (n < 0) return -1;
  return n == long(sizeof header) && is_written_header(header) ? 1 : 0;
}

int packet_parses(const std::string& name) {
  platform::file f;
  if (f.open(name, platform::open_mode::read, platform::file_type::binary,
             platform::file_check::regular_only) != 0)
    return platform::last_error() == ENOENT ? 0 : -1;
  const long size = f.size();
  if (size < 0) return -1;
  if (size < HEADER_END + 2) return 0;
  const int header = has_written_header(f);
  if (header <= 0) return header;
  const long end = end_of_whole_messages(f);
  if (end < 0) return -1;
  // Stops short of the file's end when anything but two bytes follows the last whole message, junk
  // behind a terminator included.
  if (end + 2 != size) return 0;
  return ends_in_terminator(f, size);
}

int read_packed_message(const std::string& name, long offset, packed_message& out) {
  // Cleared first, so after a failure `end` is still -1, though some of the strings may be filled.
  out = packed_message{};
  platform::file f;
  if (offset < HEADER_END || f.open(name, platform::open_mode::read) != 0) return -1;
  long size = f.size();
  if (size < offset + long(PACKED_MSG_HEADER_SIZE) ||
      f.seek(offset, platform::seek_from::start) != 0)
    return -1;
  uint8_t raw[PACKED_MSG_HEADER_SIZE];
  if (f.read(raw, sizeof raw) != long(sizeof raw)) return -1;
  out.header = packed_msg_header::decode(raw);
  if (out.header.message_type != 2) return -1;
  std::string* fields[5] = {&out.date_time, &out.to_user, &out.from_user, &out.subject,
                            &out.text};
  std::vector<char> buf(READ_BUFFER_SIZE);
  long pos = offset + long(sizeof raw);
  size_t field = 0;
  while (field < 5) {
    long n = f.read(buf.data(), buf.size());
    if (n <= 0) return -1;  // the message ends before its last string
    for (long i = 0; i < n && field < 5; ++i, ++pos) {
      if (buf[size_t(i)] == 0)
        ++field;
      else
        fields[field]->push_back(buf[size_t(i)]);
    }
  }
  // The loop steps `pos` once more after the fifth NUL, so it is already just past the message.
  out.end = pos;
  out.last = pos + 2 == size && ends_in_terminator(f, size) == 1;
  return 0;
}

}  // namespace zarn
