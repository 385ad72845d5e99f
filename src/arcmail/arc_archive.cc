// Reading an ARC archive's directory.
#include "arcmail/arc_archive.h"

#include <vector>

#include "core/text.h"
#include "platform/file.h"

namespace zarn {

namespace {

constexpr uint8_t ARC_MARK = 0x1a;
constexpr size_t NAME_SIZE = 13;
constexpr size_t OLD_HEADER = 25;  // method 1: no original size of its own
constexpr size_t HEADER = 29;

uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
         uint32_t(p[3]) << 24;
}

// The size and CRC of a regular file; -1 when it cannot be read.
int size_and_crc(const std::string& path, long& size, uint16_t& crc) {
  platform::file f;
  if (f.open(path, platform::open_mode::read, platform::file_type::binary,
             platform::file_check::regular_only) != 0)
    return -1;
  std::vector<uint8_t> buf(16384);
  size = 0;
  crc = 0;
  while (true) {
    long n = f.read(buf.data(), buf.size());
    if (n < 0) return -1;
    if (n == 0) return 0;
    crc = arc_crc(buf.data(), size_t(n), crc);
    size += n;
  }
}

}  // namespace

uint16_t arc_crc(const uint8_t* data, size_t size, uint16_t crc) {
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

bool arc_holds_file(const std::string& bundle, const std::string& file) {
  size_t sep = file.find_last_of("\\/");
  const std::string_view name =
      std::string_view(file).substr(sep == std::string::npos ? 0 : sep + 1);
  platform::file f;
  if (f.open(bundle, platform::open_mode::read, platform::file_type::binary,
             platform::file_check::regular_only) != 0)
    return false;
  long archive_size = f.size();
  long pos = 0;
  uint8_t h[HEADER];
  while (pos + 2 <= archive_size) {
    if (f.seek(pos, platform::seek_from::start) != 0 || f.read(h, 2) != 2 ||
        h[0] != ARC_MARK)
      return false;
    const uint8_t method = h[1];
    if (method == 0) return false;  // the end of the archive
    const size_t header = method == 1 ? OLD_HEADER : HEADER;
    if (f.read(h + 2, header - 2) != long(header - 2)) return false;
    const uint32_t stored = get32(h + 15);
    const uint32_t original = method == 1 ? stored : get32(h + 25);
    const uint16_t crc = uint16_t(h[23] | h[24] << 8);
    size_t length = 0;
    while (length < NAME_SIZE && h[2 + length] != 0) ++length;
    std::string_view entry(reinterpret_cast<const char*>(h + 2), length);
    const long next = pos + long(header) + long(stored);
    if (next > archive_size) return false;  // an entry cut short holds nothing whole
    if (equal_ignoring_case(entry, name)) {
      // What follows must be the next entry or the archive's end: an archiver stopped
      // while writing leaves neither.
      uint8_t mark = 0;
      if (next < archive_size && (f.seek(next, platform::seek_from::start) != 0 ||
                                  f.read(&mark, 1) != 1 || mark != ARC_MARK))
        return false;
      long size = 0;
      uint16_t file_crc = 0;
      return size_and_crc(file, size, file_crc) == 0 && uint32_t(size) == original &&
             file_crc == crc;
    }
    pos = next;
  }
  return false;
}

}  // namespace zarn
