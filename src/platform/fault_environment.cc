// The fault plan, the boot and the counts file from the environment (ZARN_TEST_FAULT,
// ZARN_TEST_BOOT_ID and ZARN_TEST_FAULT_COUNTS, see fault.h), taken at the start, and
// ZARN_TEST_TERMINAL: standard output taken for a terminal, so that the end-to-end
// tests, which read it from a file, see the console as a person at a terminal does.
//
// Linked only into the test build of the program (zarn_testable), never into the
// installed zarn: a stray variable must not make a production run fail its own calls,
// kill itself or write a counts file. Nothing refers to this file; its one object
// reads the environment as it is constructed.
#include <cstdlib>

#include "platform/console.h"
#include "platform/fault.h"

namespace zarn::platform {
namespace {

const char* g_counts_path = nullptr;

void write_counts_at_exit() { write_fault_counts(g_counts_path); }

struct plan_from_environment {
  plan_from_environment() {
    fault_plan plan;
    if (const char* text = std::getenv("ZARN_TEST_FAULT");
        text && parse_fault_plan(text, plan))
      set_fault_plan(plan);
    if (const char* id = std::getenv("ZARN_TEST_BOOT_ID")) set_boot_id(id);
    if (const char* terminal = std::getenv("ZARN_TEST_TERMINAL"); terminal && *terminal)
      pretend_terminal();
    if (const char* path = std::getenv("ZARN_TEST_FAULT_COUNTS")) {
      g_counts_path = path;
      std::atexit(write_counts_at_exit);
    }
  }
};

plan_from_environment g_plan_from_environment;

}  // namespace
}  // namespace zarn::platform
