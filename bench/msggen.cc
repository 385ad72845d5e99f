// Benchmark data: a message directory of stored netmail messages (*.MSG) of about 1 KB.
//
//   zarn_msggen DIR COUNT DESTINATIONS [--mix] [--first N] [--attach-dir DIR]
//
// Messages are numbered from --first (1) up and go to the destinations in turn, so every
// destination's messages are spread over the whole directory. Without --mix every
// message is plain local mail; with --mix one in ten is crash, one in ten hold, one in
// five kill-sent, one in twenty a local file attach (of a file in --attach-dir, which
// must exist) and one in twenty a file or update request.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint16_t ATTR_PRIVATE = 0x0001;
constexpr uint16_t ATTR_CRASH = 0x0002;
constexpr uint16_t ATTR_FILE_ATTACHED = 0x0010;
constexpr uint16_t ATTR_KILL_SENT = 0x0080;
constexpr uint16_t ATTR_LOCAL = 0x0100;
constexpr uint16_t ATTR_HOLD = 0x0200;
constexpr uint16_t ATTR_FILE_REQUEST = 0x0800;
constexpr uint16_t ATTR_UPDATE_REQUEST = 0x8000;

constexpr int OUR_NET = 100;
constexpr int OUR_NODE = 1;

void put16(uint8_t* p, int v) {
  p[0] = uint8_t(v & 0xff);
  p[1] = uint8_t((v >> 8) & 0xff);
}

void put_text(uint8_t* p, size_t field, const std::string& s) {
  std::memcpy(p, s.data(), s.size() < field ? s.size() : field - 1);
}

// Destination d of the run: nets 200 and up, twenty nodes each, never node 0.
void destination(int d, int& net, int& node) {
  net = 200 + d / 20;
  node = 1 + d % 20;
}

int usage() {
  std::fprintf(stderr,
               "usage: zarn_msggen DIR COUNT DESTINATIONS [--mix] [--first N] "
               "[--attach-dir DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  std::string dir = argv[1];
  long count = std::atol(argv[2]);
  int dests = std::atoi(argv[3]);
  bool mix = false;
  long first = 1;
  std::string attach_dir;
  for (int i = 4; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--mix") {
      mix = true;
    } else if (a == "--first" && i + 1 < argc) {
      first = std::atol(argv[++i]);
    } else if (a == "--attach-dir" && i + 1 < argc) {
      attach_dir = argv[++i];
    } else {
      return usage();
    }
  }
  if (count <= 0 || dests <= 0 || first <= 0 || first + count - 1 > 32767) {
    std::fprintf(stderr, "zarn_msggen: message numbers must lie in 1..32767\n");
    return 2;
  }
  if (mix && attach_dir.empty()) return usage();

  // About 1 KB a message: the header and a text of lines ending in CR.
  std::string body;
  static const char* const LINES[] = {
      "The quick brown fox jumps over the lazy dog near the river bank today.",
      "Netmail for the hub arrives every schedule and leaves again the same night.",
      "Please forward the nodelist difference to the other hubs of the region.",
  };
  for (int i = 0; body.size() < 780; ++i) {
    body += LINES[i % 3];
    body += '\r';
  }
  std::vector<uint8_t> msg(190 + body.size() + 1 + 40, 0);

  for (long i = 0; i < count; ++i) {
    long number = first + i;
    int net, node;
    destination(int(number % dests), net, node);
    uint16_t attr = ATTR_LOCAL | ATTR_PRIVATE;
    std::string subject = "Hub mail " + std::to_string(number);
    if (mix) {
      // Scattered, so that each destination gets a mix of its own.
      switch ((uint32_t(number) * 2654435761u >> 16) % 20) {
        case 1:
        case 2:
          attr |= ATTR_CRASH;
          break;
        case 3:
        case 4:
          attr |= ATTR_HOLD;
          break;
        case 5:
        case 6:
        case 7:
        case 8:
          attr |= ATTR_KILL_SENT;
          break;
        case 9:
          attr |= ATTR_FILE_ATTACHED | ATTR_KILL_SENT;
          subject = attach_dir + "\\NODEDIFF.A" + std::to_string(number % 100 / 10);
          break;
        case 10:
          attr |= (number % 40 == 10) ? ATTR_UPDATE_REQUEST : ATTR_FILE_REQUEST;
          subject = "FILES.LST NODELIST.ZIP";
          break;
        default:
          break;
      }
    }
    std::fill(msg.begin(), msg.end(), 0);
    uint8_t* h = msg.data();
    put_text(h + 0, 36, "Hub Sysop");
    put_text(h + 36, 36, "Sysop " + std::to_string(net) + "/" + std::to_string(node));
    put_text(h + 72, 72, subject);
    put_text(h + 144, 20, "22 Dec 26  15:40:00");
    put16(h + 166, node);
    put16(h + 168, OUR_NODE);
    put16(h + 172, OUR_NET);
    put16(h + 174, net);
    put16(h + 186, attr);
    // A touch of variety in the length, as real mail has.
    size_t text_len = body.size() - size_t(number % 37);
    std::memcpy(h + 190, body.data(), text_len);
    size_t total = 190 + text_len + 1;

    std::string path = dir + "/" + std::to_string(number) + ".MSG";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, msg.data(), total) != ssize_t(total) || ::close(fd) != 0) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
