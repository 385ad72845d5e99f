// The fault seam: counts calls by kind and fails the one a test plan names.
#include "platform/fault.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/last_error.h"

namespace zarn::platform {
namespace {

constexpr int KINDS = 12;

// Constant-initialised, as the counts below are, so a plan set by another file's static
// constructor is not wiped by this file's own start-up.
fault_plan g_plan;
long g_calls[KINDS] = {};  // index 0 (none): every kind together
// Set from another file's static object at start-up: constructed on first use.
std::string& boot_id_storage() {
  static std::string id;
  return id;
}

// In the order of fault_op; the counts file lists them so.
constexpr const char* KIND_NAMES[KINDS] = {"any",      "open",  "write", "rename",
                                           "delete",   "close", "read",  "stat",
                                           "truncate", "link",  "sync",  "lock"};

struct error_name {
  const char* name;
  int code;
};
constexpr error_name ERRORS[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO},
                                 {"EACCES", EACCES}, {"EROFS", EROFS},
                                 {"ENOENT", ENOENT}, {"EEXIST", EEXIST}};

}  // namespace

bool parse_fault_plan(std::string_view text, fault_plan& plan) {
  size_t a = text.find(':');
  size_t b = a == std::string_view::npos ? a : text.find(':', a + 1);
  if (b == std::string_view::npos) return false;
  std::string_view kind = text.substr(0, a), error = text.substr(b + 1);
  fault_plan p;
  int k = 0;
  while (k < KINDS && kind != KIND_NAMES[k]) ++k;
  if (k == KINDS) return false;
  p.op = fault_op(k);
  p.any = k == 0;
  char* end = nullptr;
  std::string number(text.substr(a + 1, b - a - 1));
  // "N+": the Nth call and every one after it.
  if (!number.empty() && number.back() == '+') {
    p.onward = true;
    number.pop_back();
  }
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

int write_fault_counts(const char* path) {
  // Plain stdio does not pass through fault_hit(), so writing the counts does not change them.
  std::FILE* f = std::fopen(path, "w");
  if (!f) return -1;
  for (int i = 0; i < KINDS; ++i) std::fprintf(f, "%s %ld\n", KIND_NAMES[i], g_calls[i]);
  return std::fclose(f) == 0 ? 0 : -1;
}

void set_boot_id(std::string_view id) { boot_id_storage() = std::string(id); }

std::string_view boot_id_set() { return boot_id_storage(); }

void set_fault_plan(const fault_plan& plan) {
  g_plan = plan;
  for (long& c : g_calls) c = 0;
}

long fault_calls(fault_op op) { return g_calls[int(op)]; }

bool fault_hit(fault_op op) {
  long n = ++g_calls[int(op)];
  // The run lock is taken outside every other count.
  long all = op == fault_op::lock ? 0 : ++g_calls[0];
  const long counted = g_plan.any ? all : (g_plan.op == op ? n : 0);
  if (counted == 0 || (g_plan.onward ? counted < g_plan.nth : counted != g_plan.nth))
    return false;
  if (g_plan.kill) ::raise(SIGKILL);
  set_last_error(g_plan.error);
  return true;
}

}  // namespace zarn::platform
