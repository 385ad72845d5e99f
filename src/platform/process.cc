// Starting an outside program: looked up by name, run without a shell, waited for.
#include "platform/process.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/ascii.h"
#include "platform/console.h"
#include "platform/file.h"

// Resolves a program name to a host path and runs it as a child process, blocking until it ends.
// run_program gets the path from find_program and hands that path, not the name, to posix_spawn,
// so the system makes no PATH search of its own. Its failures give -1 with the last error set.
extern char** environ;

// Where the archiver adapters are installed, set by the build; none without it.
#ifndef ZARN_OWN_PROGRAM_DIR
#define ZARN_OWN_PROGRAM_DIR ""
#endif

namespace zarn::platform {
namespace {

// stat follows symbolic links, so a link to an executable file counts. The regular-file test is
// needed because directories usually pass X_OK too.
bool is_program(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

const std::string& own_program_dir() {
  static const std::string dir = ZARN_OWN_PROGRAM_DIR;
  return dir;
}

std::string find_program(const std::string& name, const std::string& own_dir) {
  std::vector<std::string> names{name};
  if (lower_cased(name) != name) names.push_back(lower_cased(name));
  if (name.find_first_of("/\\") != std::string::npos) {
    for (const auto& n : names) {
      std::string path = host_path(n);
      if (is_program(path)) return path;
    }
    return {};
  }
  std::string cwd;
  std::vector<std::string> dirs;
  if (current_dir(cwd) == 0) dirs.push_back(cwd);
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (true) {
      size_t colon = rest.find(':');
      std::string dir(rest.substr(0, colon));
      // An empty PATH entry means the working directory: "/a::/b" gives /a, cwd, /b. When cwd
      // could not be read, the entry stays empty and is skipped below.
      dirs.push_back(dir.empty() ? cwd : dir);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // Last, so that a program of the same name in the working directory or on PATH wins.
  if (!own_dir.empty()) dirs.push_back(own_dir);
  for (const auto& dir : dirs) {
    if (dir.empty()) continue;
    for (const auto& n : names) {
      std::string path = dir.back() == '/' ? dir + n : dir + "/" + n;
      if (is_program(path)) return path;
    }
  }
  return {};
}

int run_program(const std::string& name, const std::vector<std::string>& args) {
  std::string path = name.empty() ? std::string{} : find_program(name, own_program_dir());
  if (path.empty()) {
    set_last_error(ENOENT);
    return -1;
  }
  std::vector<char*> argv;
  argv.push_back(path.data());
  // argv points into these copies, so the vector must not be resized afterwards and must outlive
  // the spawn.
  std::vector<std::string> words = args;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  flush_console();
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    set_last_error(rc);
    return -1;
  }
  int status = 0;
  // A signal handler can interrupt the wait while the child still runs, so EINTR waits again.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      set_last_error(errno);
      return -1;
    }
  }
  if (!WIFEXITED(status)) {
    set_last_error(EINTR);
    return -1;
  }
  return WEXITSTATUS(status);
}

}  // namespace zarn::platform
