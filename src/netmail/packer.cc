// STUB
#include "netmail/packer.h"
namespace zarn {
void pack_messages(run_context&) {}
int copy_text(platform::file&, platform::file&, char*, size_t) { return -1; }
}  // namespace zarn
