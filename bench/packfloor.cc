// Benchmark yardstick: the least work packing a message directory needs, as bare system
// calls. Lists the directory, reads every message and keeps it open, then reads it again,
// appends it to its destination's packet (many messages a write) and marks it sent
// through the same descriptor or deletes it, as the packer does. No console output, no
// checks, no syncs.
//
//   zarn_packfloor OUTDIR MSGDIR...     (run in a copy of the data: it changes it)
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
  std::string held;  // messages not yet written
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zarn_packfloor OUTDIR MSGDIR...\n");
    return 2;
  }
  std::string out = argv[1];
  struct rlimit rl {};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur =
      rl.rlim_max == RLIM_INFINITY ? 65536 : std::min<rlim_t>(rl.rlim_max, 65536);
  ::setrlimit(RLIMIT_NOFILE, &rl);
  ::getrlimit(RLIMIT_NOFILE, &rl);
  const long keep_max = long(rl.rlim_cur) - 256;
  std::map<uint32_t, packet> packets;
  std::vector<char> buf(65536);
  for (int a = 2; a < argc; ++a) {
    std::string dir = argv[a];
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 1;
    while (dirent* e = ::readdir(d)) {  // names alone, as Zarn's search takes them
      if (e->d_name[0] != '.' && (e->d_type == DT_REG || e->d_type == DT_UNKNOWN))
        names.push_back(e->d_name);
    }
    ::closedir(d);
    // The scan reads every message and keeps it open; the packer reads it again there,
    // appends it to its destination's packet (one write for many messages) and marks it
    // sent through the same descriptor, or deletes it.
    std::vector<int> fds;
    fds.reserve(names.size());
    for (const std::string& n : names) {  // the scan
      int fd = ::open((dir + "/" + n).c_str(), O_RDWR | O_NOATIME);
      if (fd < 0 || ::pread(fd, buf.data(), 16000, 0) < 0) return 1;
      // As many as the process may hold open, as Zarn keeps them.
      if (long(fds.size()) >= keep_max) {
        ::close(fd);
        fd = -1;
      }
      fds.push_back(fd);
    }
    for (size_t i = 0; i < names.size(); ++i) {  // the packer
      int fd = fds[i] >= 0 ? fds[i]
                           : ::open((dir + "/" + names[i]).c_str(), O_RDWR | O_NOATIME);
      if (fd < 0) return 1;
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
      p.held.append(buf.data() + 190 - 14, size_t(got - 190 + 14));
      if (p.held.size() >= 60000) {
        p.held.append(2, '\0');
        ::pwrite(p.fd, p.held.data(), p.held.size(), p.end);
        p.end += long(p.held.size()) - 2;
        p.held.clear();
      }
      if (attr & DISPOSE_BY_DELETE) {
        ::unlink((dir + "/" + names[i]).c_str());
      } else {
        h[186] = uint8_t(h[186] | SENT);
        ::pwrite(fd, h + 186, 2, 186);
      }
      ::close(fd);
    }
  }
  for (auto& [dest, p] : packets) {
    p.held.append(2, '\0');
    ::pwrite(p.fd, p.held.data(), p.held.size(), p.end);
    ::close(p.fd);
  }
  return 0;
}
