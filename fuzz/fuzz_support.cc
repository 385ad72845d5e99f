// Fuzz support (POSIX: the targets set up the world the code under test runs in).
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/fault.h"
#include "platform/path.h"
#include "platform/scratch_dir.h"

namespace zarn::fuzz {

namespace {

// Made at the first input; it goes with the process.
const platform::testing::scratch_dir& scratch() {
  static const platform::testing::scratch_dir dir("zarn-fuzz");
  return dir;
}

}  // namespace

void enter_scratch() {
  // The targets use relative names, so going on after a failed chdir would touch whatever
  // directory the process was in.
  if (::chdir(scratch().path().c_str()) != 0) std::abort();
  scratch().clear();
  platform::detail::clear_index();
  platform::set_fault_plan({});
}

void write_file(const std::string& rel, const uint8_t* data, size_t size) {
  scratch().write(rel, std::string(reinterpret_cast<const char*>(data), size));
}

void write_file(const std::string& rel, const std::string& bytes) {
  scratch().write(rel, bytes);
}

std::string read_file(const std::string& rel) { return scratch().read(rel); }

bool file_exists(const std::string& rel) { return scratch().exists(rel); }

void make_dir(const std::string& rel) { scratch().mkdir(rel); }

packet_view read_packet(const std::string& b) {
  packet_view v;
  // 58 header bytes plus the two-byte terminator: nothing shorter can be whole.
  if (b.size() < 60) return v;
  size_t pos = 58;
  while (pos + 2 <= b.size()) {
    unsigned type = uint8_t(b[pos]) | (uint8_t(b[pos + 1]) << 8);
    if (type == 0) {
      // A zero type ends the walk, but the packet is whole only if nothing follows: with no
      // messages pos is 58, so 60 bytes pass and 61 do not.
      v.whole = pos + 2 == b.size();
      return v;
    }
    if (type != 2 || pos + 14 > b.size()) return v;
    pos += 14;
    std::string subject;
    for (int s = 0; s < 5; ++s) {
      size_t end = b.find('\0', pos);
      if (end == std::string::npos) return v;
      // The strings run date, to, from, subject, text, so index 3 is the subject.
      if (s == 3) subject = b.substr(pos, end - pos);
      pos = end + 1;
    }
    // Reached only once all five strings have ended, so a message cut short leaves the count and
    // last subject at the one before.
    ++v.messages;
    v.last_subject = subject;
  }
  return v;
}

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "\nfuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace zarn::fuzz
