// Fuzz support (POSIX: the targets set up the world the code under test runs in).
#include "fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/fault.h"
#include "platform/path.h"

namespace zarn::fuzz {

namespace fs = std::filesystem;

namespace {

std::string g_dir;

}  // namespace

void enter_scratch() {
  if (g_dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zarn-fuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    g_dir = fs::canonical(tmpl).string();
    // The directory goes with the process.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(g_dir, ec);
    });
  }
  if (::chdir(g_dir.c_str()) != 0) std::abort();
  std::error_code ec;
  for (auto& e : fs::directory_iterator(g_dir, ec)) {
    fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(e.path(), ec);
  }
  platform::detail::clear_index();
  platform::set_fault_plan({});
}

void write_file(const std::string& rel, const uint8_t* data, size_t size) {
  std::ofstream f(rel, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

void write_file(const std::string& rel, const std::string& bytes) {
  write_file(rel, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string read_file(const std::string& rel) {
  std::ifstream f(rel, std::ios::binary);
  if (!f) return "";
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool file_exists(const std::string& rel) {
  struct stat st {};
  return ::lstat(rel.c_str(), &st) == 0;
}

void make_dir(const std::string& rel) { fs::create_directories(rel); }

packet_view read_packet(const std::string& b) {
  packet_view v;
  if (b.size() < 60) return v;
  size_t pos = 58;
  while (pos + 2 <= b.size()) {
    unsigned type = uint8_t(b[pos]) | (uint8_t(b[pos + 1]) << 8);
    if (type == 0) {
      v.whole = pos + 2 == b.size();
      return v;
    }
    if (type != 2 || pos + 14 > b.size()) return v;
    pos += 14;
    std::string subject;
    for (int s = 0; s < 5; ++s) {
      size_t end = b.find('\0', pos);
      if (end == std::string::npos) return v;
      if (s == 3) subject = b.substr(pos, end - pos);
      pos = end + 1;
    }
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
