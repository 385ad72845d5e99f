// STUB
#include "route/password.h"
namespace zarn {
void password_handler(run_context&) {}
const password_entry* find_password(const password_table&, int16_t, int16_t, int16_t) {
  return nullptr;
}
}  // namespace zarn
