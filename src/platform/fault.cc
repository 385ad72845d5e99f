// The fault seam: counts calls by kind and fails the one a test plan names.
#include "platform/fault.h"

#include "platform/file.h"

namespace zarn::platform {
namespace {

constexpr int KINDS = 6;

fault_plan g_plan;
long g_calls[KINDS] = {};

}  // namespace

void set_fault_plan(const fault_plan& plan) {
  g_plan = plan;
  for (long& c : g_calls) c = 0;
}

long fault_calls(fault_op op) { return g_calls[int(op)]; }

bool fault_hit(fault_op op) {
  long n = ++g_calls[int(op)];
  if (g_plan.op != op || n != g_plan.nth) return false;
  set_last_error(g_plan.error);
  return true;
}

}  // namespace zarn::platform
