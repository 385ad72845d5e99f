// Packets mended where a kill or a power cut left them ending in part of a message.
#include "outbound/packet_repair.h"

#include <algorithm>

#include "outbound/packet.h"
#include "outbound/packet_reader.h"
#include "platform/console.h"
#include "platform/file_truncate.h"

namespace zarn {

namespace {

constexpr long HEADER_END = static_cast<long>(PKT_HEADER_SIZE);
// Packets lie in the outbound, which other programs share: a symbolic link or a special
// file under a packet's name is refused rather than followed.
constexpr platform::file_check OUTBOUND = platform::file_check::regular_only;

}  // namespace

int cut_packet_at(const std::string& name, long at) {
  platform::file f;
  if (platform::truncate_file(name, at, OUTBOUND) != 0 ||
      f.open(name, platform::open_mode::update, platform::file_type::binary, OUTBOUND) !=
          0 ||
      f.seek(at, platform::seek_from::start) != 0 || f.write(PKT_TERMINATOR, 2) != 2 ||
      f.sync() != 0 || f.close() != 0) {
    platform::print_error(name.c_str());
    return -1;
  }
  return 0;
}

int repair_packet(const std::string& name) {
  platform::file f;
  if (f.open(name, platform::open_mode::update, platform::file_type::binary, OUTBOUND) !=
      0) {
    platform::print_error(name.c_str());
    return -1;
  }
  long size = f.size();
  if (size >= 0 && size < HEADER_END) return 0;
  long end = size < 0 ? -1 : end_of_whole_messages(f);
  if (end < 0) {
    platform::print_error(name.c_str());
    return -1;
  }
  if (end + 2 == size && ends_in_terminator(f, size) == 1) return 0;
  f.close();
  return cut_packet_at(name, end) == 0 ? 1 : -1;
}

append_result open_for_append(const std::string& name, platform::file& f,
                              bool& repaired) {
  repaired = false;
  if (f.open(name, platform::open_mode::update, platform::file_type::binary, OUTBOUND) !=
      0)
    return append_result::cannot_open;
  long size = f.size();
  if (size < 0) {
    f.close();
    return append_result::failed;
  }
  // Nor one whose header reads as zeros (what a power cut leaves of a header not yet
  // on disk): what is appended there would go out in a packet the tosser refuses.
  uint8_t header[PKT_HEADER_SIZE] = {};
  if (size >= HEADER_END && (f.seek(0, platform::seek_from::start) != 0 ||
                             f.read(header, sizeof header) != long(sizeof header))) {
    f.close();
    return append_result::failed;
  }
  if (size < HEADER_END ||
      std::all_of(header, header + sizeof header, [](uint8_t b) { return b == 0; })) {
    f.close();
    return append_result::not_a_packet;
  }
  int whole = ends_in_terminator(f, size);
  if (whole == 1) {
    if (f.seek(size - 2, platform::seek_from::start) != 0) {
      f.close();
      return append_result::failed;
    }
    return append_result::ok;
  }
  long end = whole < 0 ? -1 : end_of_whole_messages(f);
  if (end < 0) {
    f.close();
    return append_result::failed;
  }
  if (end < size) {
    // The partial message must go: anything left behind the new terminator would be
    // taken for the end of the packet by the next append.
    f.close();
    if (platform::truncate_file(name, end, OUTBOUND) != 0) return append_result::failed;
    if (f.open(name, platform::open_mode::update, platform::file_type::binary,
               OUTBOUND) != 0)
      return append_result::cannot_open;
  }
  if (f.seek(end, platform::seek_from::start) != 0) {
    f.close();
    return append_result::failed;
  }
  repaired = true;
  return append_result::ok;
}

}  // namespace zarn
