// Fuzz target: the Velmo parameter file, from its bytes and through the file reader.
#include <cstddef>
#include <cstdint>

#include "core/context.h"
#include "fuzz_support.h"
#include "run/node_params.h"

using namespace zarn;

// Parses the same bytes twice, straight from memory and then through the file reader, and requires
// both routes to agree: the run stops exactly when the parser returned nonzero, and on success
// both count the same addresses.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  own_addresses own;
  int r = parse_node_params(data, size, 1, own);
  fuzz::check(r == 0 || r == NODE_PARAMS_EMPTY || r == NODE_PARAMS_OLD_VERSION,
              "an unknown result");
  if (r == 0) {
    fuzz::check(own.count >= 0 && own.count <= OWN_ADDRESS_MAX, "count out of range");
    for (int i = 0; i < own.count; ++i)
      fuzz::check(own.entries[size_t(i)].net != 0, "a counted entry with net 0");
  }

  fuzz::enter_scratch();
  fuzz::write_file("VELMO.PRM", data, size);
  run_context ctx;
  // Same value as the third argument to parse_node_params above, so both routes start alike.
  ctx.settings.zone = 1;
  read_node_params(ctx, "Velmo.Prm");
  fuzz::check(ctx.stopped == (r != 0), "the file reader and the parser disagree");
  if (r == 0) fuzz::check(ctx.own.count == own.count, "the file reader counts otherwise");
  return 0;
}
