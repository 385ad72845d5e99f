// Benchmark yardstick: the least work packing a message directory needs, as bare system
// calls. Lists the directory with each file's size, reads every message, then reads it
// again, appends it to its destination's packet and marks it sent (writes its header
// back) or deletes it, as the packer does. No console output, no checks.
//
//   zarn_packfloor OUTDIR MSGDIR...     (run in a copy of the data: it changes it)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr uint16_t SENT = 0x0008;
constexpr uint16_t DISPOSE_BY_DELETE = 0xA8A0 | 0x0800 | 0x8000;

struct packet {
  int fd = -1;
  long end = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zarn_packfloor OUTDIR MSGDIR...\n");
    return 2;
  }
  std::string out = argv[1];
  std::map<uint32_t, packet> packets;
  std::vector<char> buf(65536);
  for (int a = 2; a < argc; ++a) {
    std::string dir = argv[a];
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 1;
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      struct stat st {};
      if (::fstatat(dirfd(d), e->d_name, &st, 0) == 0) names.push_back(e->d_name);
    }
    ::closedir(d);
    for (const std::string& n : names) {  // the scan
      int fd = ::open((dir + "/" + n).c_str(), O_RDONLY);
      struct stat st {};
      ::fstat(fd, &st);
      if (::pread(fd, buf.data(), 16000, 0) < 0) return 1;
      ::close(fd);
    }
    for (const std::string& n : names) {  // the packer
      std::string path = dir + "/" + n;
      int fd = ::open(path.c_str(), O_RDWR);
      struct stat st {};
      ::fstat(fd, &st);
      long got = ::pread(fd, buf.data(), buf.size(), 0);
      if (got < 190) return 1;
      auto* h = reinterpret_cast<uint8_t*>(buf.data());
      uint32_t dest =
          uint32_t(h[174] | h[175] << 8) << 16 | uint32_t(h[166] | h[167] << 8);
      uint16_t attr = uint16_t(h[186] | h[187] << 8);
      packet& p = packets[dest];
      if (p.fd < 0) {
        char name[32];
        std::snprintf(name, sizeof name, "/%08x.OUT", dest);
        p.fd = ::open((out + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
        if (p.fd < 0 || ::pwrite(p.fd, buf.data(), 58, 0) != 58) return 1;
        p.end = 58;
      }
      ::pwrite(p.fd, buf.data() + 190 - 14, size_t(got - 190 + 14 + 2), p.end);
      p.end += got - 190 + 14;
      if (attr & DISPOSE_BY_DELETE) {
        ::close(fd);
        ::unlink(path.c_str());
      } else {
        h[186] = uint8_t(h[186] | SENT);
        ::pwrite(fd, buf.data(), 190, 0);
        ::close(fd);
      }
    }
  }
  for (auto& [dest, p] : packets) ::close(p.fd);
  return 0;
}
