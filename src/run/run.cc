// STUB
#include "run/run.h"
namespace zarn {
int zarn_main(int, char**) { return 0; }
}  // namespace zarn
