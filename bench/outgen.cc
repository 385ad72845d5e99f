// Benchmark data: an outbound directory of node files.
//
//   zarn_outgen DIR COUNT EXTS [--per-net M] [--flo-every K]
//
// Makes COUNT node files, node i being net 200 + i / M, node 1 + i % M (M = 50). EXTS is
// a comma-separated list of extensions taken in turn ("OUT", "NOT,NFO,NHT"). Packets
// (extensions ending in T) hold their 58-byte header, one packed message and the
// terminator; flow files (ending in O) one line; requests (ending in Q) one name. With
// --flo-every K every K-th node also gets a normal flow file (.FLO).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int OUR_NET = 100;
constexpr int OUR_NODE = 1;

void put16(std::string& out, int v) {
  out.push_back(char(v & 0xff));
  out.push_back(char((v >> 8) & 0xff));
}

std::string packet(int net, int node) {
  std::string p;
  put16(p, OUR_NODE);
  put16(p, node);
  for (int v : {126, 11, 22, 15, 40, 0, 0, 2}) put16(p, v);
  put16(p, OUR_NET);
  put16(p, net);
  p.push_back(5);
  p.resize(58, '\0');
  put16(p, 2);
  put16(p, OUR_NODE);
  put16(p, node);
  put16(p, OUR_NET);
  put16(p, net);
  put16(p, 0x0101);
  put16(p, 0);
  for (const char* s : {"22 Dec 26  15:40:00", "Sysop", "Hub Sysop", "Routed mail"}) {
    p += s;
    p.push_back('\0');
  }
  for (int i = 0; i < 3; ++i)
    p += "A line of routed netmail for the benchmark outbound.\r";
  p.push_back('\0');
  put16(p, 0);
  return p;
}

bool write_file(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) ||
      ::close(fd) != 0) {
    std::perror(path.c_str());
    return false;
  }
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: zarn_outgen DIR COUNT EXTS [--per-net M] [--flo-every K]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  std::string dir = argv[1];
  long count = std::atol(argv[2]);
  std::vector<std::string> exts;
  for (std::string rest = argv[3]; !rest.empty();) {
    size_t comma = rest.find(',');
    exts.push_back(rest.substr(0, comma));
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
  }
  long per_net = 50, flo_every = 0;
  for (int i = 4; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--per-net" && i + 1 < argc)
      per_net = std::atol(argv[++i]);
    else if (a == "--flo-every" && i + 1 < argc)
      flo_every = std::atol(argv[++i]);
    else
      return usage();
  }
  if (count <= 0 || exts.empty() || per_net <= 0 || per_net > 4000 ||
      200 + count / per_net > 0x7fff)
    return usage();

  for (long i = 0; i < count; ++i) {
    int net = int(200 + i / per_net), node = int(1 + i % per_net);
    const std::string& ext = exts[size_t(i) % exts.size()];
    char base[16];
    std::snprintf(base, sizeof base, "%04x%04x.", unsigned(net), unsigned(node));
    std::string content;
    switch (ext.empty() ? 'T' : ext.back()) {
      case 'O':
        content = "C:\\FILES\\NODEDIFF.A22\r\n";
        break;
      case 'Q':
        content = "FILES.LST\r\n";
        break;
      default:
        content = packet(net, node);
        break;
    }
    if (!write_file(dir + "/" + base + ext, content)) return 1;
    if (flo_every > 0 && i % flo_every == 0 &&
        !write_file(dir + "/" + base + "FLO", "C:\\FILES\\NODEDIFF.A22\r\n"))
      return 1;
  }
  return 0;
}
