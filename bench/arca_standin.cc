// A fast stand-in for the archivers ARCA, PKARC and zoo in the benchmark: moves the
// listed files into the bundle by appending them to it, and exits 0.
//
//   ARCA bundle file... /D        PKARC -OCT M bundle file...        zoo -move bundle
//   file...
//
// Paths may be DOS-style ("Out\0064fffe.MO1"): backslashes become slashes and a drive is
// dropped. Bundle names are matched in the case given; a missing bundle is created.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string host(std::string p) {
  for (char& c : p)
    if (c == '\\') c = '/';
  if (p.size() >= 2 && p[1] == ':') p.erase(0, 2);
  return p;
}

bool append_file(int to, const std::string& path) {
  int from = ::open(path.c_str(), O_RDONLY);
  if (from < 0) return false;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(from, buf, sizeof buf)) > 0)
    if (::write(to, buf, size_t(n)) != n) {
      ::close(from);
      return false;
    }
  ::close(from);
  return n == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  size_t first = 0;
  if (!words.empty() && words[0] == "-move") first = 1;                       // zoo
  if (words.size() >= 2 && words[0] == "-OCT" && words[1] == "M") first = 2;  // PKARC
  if (!words.empty() && words.back() == "/D") words.pop_back();               // ARCA
  if (words.size() < first + 2) return 1;
  std::string bundle = host(words[first]);
  int to = ::open(bundle.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (to < 0) return 2;
  int rc = 0;
  for (size_t i = first + 1; i < words.size(); ++i) {
    std::string path = host(words[i]);
    if (!append_file(to, path) || ::unlink(path.c_str()) != 0) rc = 3;
  }
  if (::close(to) != 0) rc = 2;
  return rc;
}
