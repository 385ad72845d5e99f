// Fuzz target: the configuration file Zarn.CFG, read from the working directory as a
// run reads it (text mode, 127-character pieces, keywords and values).
#include <cstddef>
#include <cstdint>

#include "core/context.h"
#include "fuzz_support.h"
#include "run/config.h"

using namespace zarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::enter_scratch();
  fuzz::write_file("ZARN.CFG", data, size);
  run_context ctx;
  read_config(ctx);
  const run_settings& s = ctx.settings;
  for (const std::string* p :
       {&s.info_path, &s.message_path, &s.hold_path, &s.prescan_path, &s.route_file})
    fuzz::check(p->size() <= PATH_FIELD_MAX, "a path setting longer than its field");
  fuzz::check(!ctx.stopped || ctx.exit_status == 1, "a stop with a status other than 1");
  return 0;
}
