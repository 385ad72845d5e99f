// The fault seam: counts calls by kind and fails the one a test plan names.
#include "platform/fault.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/file.h"

namespace zarn::platform {
namespace {

constexpr int KINDS = 6;

fault_plan g_plan;
long g_calls[KINDS] = {};  // index 0 (none): every kind together
bool g_env_read = false;
const char* g_counts_path = nullptr;

constexpr const char* KIND_NAMES[KINDS] = {"any",    "open",   "write",
                                           "rename", "delete", "close"};

struct error_name {
  const char* name;
  int code;
};
constexpr error_name ERRORS[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO},
                                 {"EACCES", EACCES}, {"EROFS", EROFS},
                                 {"ENOENT", ENOENT}, {"EEXIST", EEXIST}};

void write_counts() {
  if (!g_counts_path) return;
  std::FILE* f = std::fopen(g_counts_path, "w");
  if (!f) return;
  for (int i = 0; i < KINDS; ++i) std::fprintf(f, "%s %ld\n", KIND_NAMES[i], g_calls[i]);
  std::fclose(f);
}

// "KIND:N:ERROR"; false when it does not read so.
bool parse_plan(const std::string& text, fault_plan& plan) {
  size_t a = text.find(':');
  size_t b = a == std::string::npos ? a : text.find(':', a + 1);
  if (b == std::string::npos) return false;
  std::string kind = text.substr(0, a), error = text.substr(b + 1);
  fault_plan p;
  int k = 0;
  while (k < KINDS && kind != KIND_NAMES[k]) ++k;
  if (k == KINDS) return false;
  p.op = fault_op(k);
  p.any = k == 0;
  char* end = nullptr;
  std::string number = text.substr(a + 1, b - a - 1);
  p.nth = std::strtol(number.c_str(), &end, 10);
  if (number.empty() || *end != 0 || p.nth < 1) return false;
  if (error == "KILL") {
    p.kill = true;
  } else {
    bool known = false;
    for (const error_name& e : ERRORS)
      if (error == e.name) p.error = e.code, known = true;
    if (!known) return false;
  }
  plan = p;
  return true;
}

void read_environment() {
  g_env_read = true;
  if (const char* text = std::getenv("ZARN_TEST_FAULT")) parse_plan(text, g_plan);
  if (const char* path = std::getenv("ZARN_TEST_FAULT_COUNTS")) {
    g_counts_path = path;
    std::atexit(write_counts);
  }
}

}  // namespace

void set_fault_plan(const fault_plan& plan) {
  g_env_read = true;
  g_plan = plan;
  for (long& c : g_calls) c = 0;
}

long fault_calls(fault_op op) { return g_calls[int(op)]; }

bool fault_hit(fault_op op) {
  if (!g_env_read) read_environment();
  long n = ++g_calls[int(op)];
  long all = ++g_calls[0];
  if (g_plan.any ? all != g_plan.nth : (g_plan.op != op || n != g_plan.nth)) return false;
  if (g_plan.kill) ::raise(SIGKILL);
  set_last_error(g_plan.error);
  return true;
}

}  // namespace zarn::platform
